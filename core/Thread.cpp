#include "core/Thread.h"

#include <chrono>

namespace pelorin {

TKvThread::~TKvThread() {
  if (thread_.joinable()) {
    Terminate();
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();  // deleted from its own Execute
    else
      thread_.join();
  }
}

void TKvThread::Start() {
  if (freeOnTerminate_) {
    // The thread may end and delete this object before std::thread's constructor has even
    // returned: nothing of it may be stored in the object.
    std::thread([this] { Run(); }).detach();
    return;
  }
  thread_ = std::thread([this] { Run(); });
}

void TKvThread::Terminate() {
  // Notify while holding the lock: a free-on-terminate thread takes the same lock before
  // deleting itself, so it cannot vanish while this call still uses its members.
  std::lock_guard lock(wakeMutex_);
  terminated_.store(true, std::memory_order_release);
  wake_.notify_all();
}

void TKvThread::WaitFor() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool TKvThread::WaitForTermination(std::uint32_t ms) {
  std::unique_lock lock(wakeMutex_);
  return wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Terminated(); });
}

void TKvThread::Run() {
  try {
    Execute();
  } catch (...) {
    // Failures are reported through the owner's events, never by an escaping exception.
  }
  finished_.store(true, std::memory_order_release);
  if (freeOnTerminate_) {
    { std::lock_guard lock(wakeMutex_); }  // let a concurrent Terminate finish first
    delete this;
  }
}

}  // namespace pelorin
