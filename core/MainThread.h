#pragma once
// "Run this on the main thread and wait": how worker threads deliver events to the
// window's thread. Every implementation is a TQueuedMainThreadDispatcher: the GUIs wake
// their event loop, tests and headless tools use TPumpedMainThreadDispatcher and pump it
// from the thread that created it.
#include <functional>

namespace pelorin {

class IMainThreadDispatcher {
 public:
  virtual ~IMainThreadDispatcher() = default;
  // Runs `call` on the main thread and returns when it has run. On the main thread
  // itself the call runs at once. An exception thrown by the call reaches the caller.
  virtual void RunOnMainThread(const std::function<void()>& call) = 0;
  virtual bool IsMainThread() const = 0;
  // Runs, on the main thread, the calls already waiting for it. A main thread that blocks
  // outside its event loop (waiting for a worker that may itself be waiting in
  // RunOnMainThread) calls this so that neither waits for the other forever.
  virtual void RunPendingCalls() {}
};

}  // namespace pelorin
