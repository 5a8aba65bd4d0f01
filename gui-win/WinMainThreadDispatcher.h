#pragma once
// "Run this on the main thread and wait" over the Win32 message loop: a worker queues the
// call, posts a wake-up message to a window of the main thread and waits until the call has
// run. The window's procedure runs the queue (RunPendingCalls); so does a main thread that
// blocks outside the loop, as the forwarding component's Close does.
#include <windows.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "core/MainThread.h"

namespace pelorin {

class TWinMainThreadDispatcher final : public IMainThreadDispatcher {
 public:
  // The message posted to the window when calls are waiting.
  static constexpr UINT kWakeMessage = WM_APP + 1;

  TWinMainThreadDispatcher();  // on the main thread
  ~TWinMainThreadDispatcher() override;

  // The window whose procedure answers kWakeMessage with RunPendingCalls.
  void SetWindow(HWND window) { window_ = window; }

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
  HWND window_ = nullptr;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::deque<Request*> queue_;
};

}  // namespace pelorin
