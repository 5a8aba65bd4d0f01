#include "gui/QtMainThreadDispatcher.h"

#include <QMetaObject>

namespace pelorin {

TQtMainThreadDispatcher::TQtMainThreadDispatcher() : mainThread_(std::this_thread::get_id()) {}

TQtMainThreadDispatcher::~TQtMainThreadDispatcher() { RunPendingCalls(); }

void TQtMainThreadDispatcher::RunOnMainThread(const std::function<void()>& call) {
  if (IsMainThread()) {
    call();
    return;
  }
  Request request{&call};
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(&request);
  }
  QMetaObject::invokeMethod(&context_, [this] { RunPendingCalls(); }, Qt::QueuedConnection);
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&request] { return request.done; });
  if (request.error) std::rethrow_exception(request.error);
}

void TQtMainThreadDispatcher::RunPendingCalls() {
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
