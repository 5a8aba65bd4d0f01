#include "core/QueuedMainThreadDispatcher.h"

#include <utility>

namespace pelorin {

TQueuedMainThreadDispatcher::TQueuedMainThreadDispatcher()
    : mainThread_(std::this_thread::get_id()) {}

TQueuedMainThreadDispatcher::~TQueuedMainThreadDispatcher() { RunQueuedCalls(); }

void TQueuedMainThreadDispatcher::RunOnMainThread(const std::function<void()>& call) {
  if (IsMainThread()) {
    call();
    return;
  }
  Request request{&call};
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(&request);
  }
  queued_.notify_one();
  Wake();
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&request] { return request.done; });
  if (request.error) std::rethrow_exception(request.error);
}

int TQueuedMainThreadDispatcher::RunQueuedCalls() {
  int ran = 0;
  while (true) {
    Request* request = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return ran;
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
      request->error = std::move(error);  // the worker holds the only reference from here
      request->done = true;
    }
    finished_.notify_all();
    ++ran;
  }
}

bool TQueuedMainThreadDispatcher::WaitForCalls(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return queued_.wait_for(lock, timeout, [this] { return !queue_.empty(); });
}

}  // namespace pelorin
