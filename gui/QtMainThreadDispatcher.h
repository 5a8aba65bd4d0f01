#pragma once
// "Run this on the main thread and wait" over Qt's event loop: a worker queues the call,
// posts a wake-up to the main thread's loop and waits until the call has run. A main
// thread blocked outside the loop drains the queue itself through RunPendingCalls.
#include <QObject>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "core/MainThread.h"

namespace pelorin {

class TQtMainThreadDispatcher final : public IMainThreadDispatcher {
 public:
  TQtMainThreadDispatcher();  // on the main thread, after the QApplication exists
  ~TQtMainThreadDispatcher() override;

  void RunOnMainThread(const std::function<void()>& call) override;
  bool IsMainThread() const override { return std::this_thread::get_id() == mainThread_; }
  void RunPendingCalls() override;

 private:
  struct Request {
    const std::function<void()>* call;
    bool done = false;
    std::exception_ptr error;
  };

  std::thread::id mainThread_;
  QObject context_;  // lives on the main thread; posted wake-ups run there
  std::mutex mutex_;
  std::condition_variable finished_;
  std::deque<Request*> queue_;
};

}  // namespace pelorin
