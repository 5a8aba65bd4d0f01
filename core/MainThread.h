#pragma once
// "Run this on the main thread and wait": how worker threads deliver events to the
// window's thread. The GUI implements it with its event loop; tests and headless tools
// use TPumpedMainThreadDispatcher and pump it from the thread that created it.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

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

class TPumpedMainThreadDispatcher final : public IMainThreadDispatcher {
 public:
  TPumpedMainThreadDispatcher();  // the constructing thread is the main thread

  void RunOnMainThread(const std::function<void()>& call) override;
  bool IsMainThread() const override { return std::this_thread::get_id() == mainThread_; }
  void RunPendingCalls() override { Pump(0); }

  // Runs every queued call; when none is queued waits up to `timeoutMs` for one.
  // Returns the number of calls run. Only on the main thread.
  int Pump(std::uint32_t timeoutMs = 0);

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
