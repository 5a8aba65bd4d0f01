#pragma once
// The one queue behind every main-thread dispatcher: a worker queues its call (a slot on
// its own stack), wakes the main thread through the back end's Wake and waits until the
// call has run there; the main thread runs the queue from its event loop or, when it blocks
// outside the loop, through RunPendingCalls. A back end only says how to wake its loop.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "core/MainThread.h"

namespace pelorin {

class TQueuedMainThreadDispatcher : public IMainThreadDispatcher {
 public:
  TQueuedMainThreadDispatcher(const TQueuedMainThreadDispatcher&) = delete;
  TQueuedMainThreadDispatcher& operator=(const TQueuedMainThreadDispatcher&) = delete;
  // Runs what is still queued, so that no worker waits on a dispatcher that is gone.
  ~TQueuedMainThreadDispatcher() override;

  void RunOnMainThread(const std::function<void()>& call) final;
  bool IsMainThread() const final { return std::this_thread::get_id() == mainThread_; }
  void RunPendingCalls() final { RunQueuedCalls(); }

 protected:
  TQueuedMainThreadDispatcher();  // the constructing thread is the main thread

  // Called on a worker thread, without the queue's lock, after it queued a call: make the
  // main thread's loop call RunPendingCalls soon. A wake-up that cannot be delivered leaves
  // the call to the main thread's next RunPendingCalls.
  virtual void Wake() = 0;

  // Runs every queued call, in order, on the main thread; returns how many ran.
  int RunQueuedCalls();
  // Waits up to `timeout` until a call is queued; true when one is.
  bool WaitForCalls(std::chrono::milliseconds timeout);

 private:
  struct Request {
    const std::function<void()>* call;
    bool done = false;
    std::exception_ptr error;
  };

  std::thread::id mainThread_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable finished_;
  std::deque<Request*> queue_;
};

}  // namespace pelorin
