#include "gui-win/WinMainThreadDispatcher.h"

namespace pelorin {

TWinMainThreadDispatcher::TWinMainThreadDispatcher() : mainThread_(std::this_thread::get_id()) {}

TWinMainThreadDispatcher::~TWinMainThreadDispatcher() { RunPendingCalls(); }

void TWinMainThreadDispatcher::RunOnMainThread(const std::function<void()>& call) {
  if (IsMainThread()) {
    call();
    return;
  }
  Request request{&call};
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(&request);
  }
  // A failed post (the window is gone) leaves the call to the main thread's next
  // RunPendingCalls, which the component's Close and this object's destruction both run.
  PostMessageA(window_, kWakeMessage, 0, 0);
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&request] { return request.done; });
  if (request.error) std::rethrow_exception(request.error);
}

void TWinMainThreadDispatcher::RunPendingCalls() {
  while (true) {
    Request* request = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      request = queue_.front();
      queue_.pop_front();
    }
    std::exception_ptr error;
    try {
      (*request->call)();
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      request->error = error;
      request->done = true;
    }
    finished_.notify_all();
  }
}

}  // namespace pelorin
