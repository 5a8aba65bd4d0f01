#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/PumpedMainThreadDispatcher.h"
#include "core/QueuedMainThreadDispatcher.h"
#include "core/Thread.h"

using namespace pelorin;

namespace {

class CountingThread : public TKvThread {
 public:
  explicit CountingThread(std::atomic<int>& ticks, std::atomic<bool>* freed = nullptr)
      : ticks_(ticks), freed_(freed) {}
  ~CountingThread() override {
    if (freed_) freed_->store(true);
    WaitFor();
  }

 protected:
  void Execute() override {
    while (!Terminated()) {
      ++ticks_;
      WaitForTermination(5);
    }
  }

 private:
  std::atomic<int>& ticks_;
  std::atomic<bool>* freed_;
};

// A back end of the shared queue whose wake-up is counted and waited for, as an event
// loop would be woken.
class WokenDispatcher final : public TQueuedMainThreadDispatcher {
 public:
  // Waits (generously) for a wake-up not yet consumed; false when none came.
  bool WaitForWake() {
    std::unique_lock lock(mutex_);
    const bool woken =
        cv_.wait_for(lock, std::chrono::seconds(60), [this] { return pending_ > 0; });
    if (woken) --pending_;
    return woken;
  }
  int Wakes() {
    std::lock_guard lock(mutex_);
    return wakes_;
  }

 protected:
  void Wake() override {
    std::lock_guard lock(mutex_);
    ++wakes_;
    ++pending_;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int wakes_ = 0;
  int pending_ = 0;
};

}  // namespace

TEST(Thread, CreatedSuspendedRunsAfterStartStopsOnTerminate) {
  std::atomic<int> ticks{0};
  CountingThread thread(ticks);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ticks.load(), 0);
  thread.Start();
  while (ticks.load() < 3) std::this_thread::yield();
  thread.Terminate();
  thread.WaitFor();
  EXPECT_TRUE(thread.Finished());
  EXPECT_TRUE(thread.Terminated());
}

TEST(Thread, FreeOnTerminateDeletesItself) {
  std::atomic<int> ticks{0};
  std::atomic<bool> freed{false};
  auto* thread = new CountingThread(ticks, &freed);
  thread->SetFreeOnTerminate(true);
  thread->Start();
  while (ticks.load() < 1) std::this_thread::yield();
  thread->Terminate();
  // Nobody joins or deletes it: the object is gone once its destructor has run by itself.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!freed.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(freed.load()) << "the thread did not free itself";
}

TEST(MainThread, WorkerCallsRunOnPumpingThreadAndErrorsReturn) {
  TPumpedMainThreadDispatcher dispatcher;
  const auto mainId = std::this_thread::get_id();
  std::atomic<bool> ranOnMain{false};
  std::atomic<bool> sawError{false};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    dispatcher.RunOnMainThread([&] { ranOnMain = std::this_thread::get_id() == mainId; });
    try {
      dispatcher.RunOnMainThread([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error& e) {
      sawError = std::string(e.what()) == "boom";
    }
    done = true;
  });
  int ran = 0;
  while (!done) ran += dispatcher.Pump(10);
  worker.join();
  EXPECT_EQ(ran, 2);
  EXPECT_TRUE(ranOnMain);
  EXPECT_TRUE(sawError);
  bool direct = false;
  dispatcher.RunOnMainThread([&] { direct = true; });  // on the main thread: runs at once
  EXPECT_TRUE(direct);
}

TEST(MainThread, BackEndIsWokenOncePerQueuedCallAndItsLoopRunsThem) {
  WokenDispatcher dispatcher;
  const auto mainId = std::this_thread::get_id();
  int calls = 0;  // counted by the calls, on the main thread
  int ranOnMain = 0;
  std::string error;
  std::thread worker([&] {
    for (int i = 0; i < 2; ++i)
      dispatcher.RunOnMainThread([&] {
        ++calls;
        ranOnMain += std::this_thread::get_id() == mainId ? 1 : 0;
      });
    try {
      dispatcher.RunOnMainThread([&] {
        ++calls;
        throw std::runtime_error("boom");
      });
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
  });
  // The "event loop": each wake-up runs what is queued. A missing wake-up fails after the
  // wait and the queue is run anyway, so the worker always ends.
  while (calls < 3) {
    EXPECT_TRUE(dispatcher.WaitForWake()) << "no wake-up after " << calls << " calls";
    dispatcher.RunPendingCalls();
  }
  worker.join();
  EXPECT_EQ(dispatcher.Wakes(), 3);
  EXPECT_EQ(ranOnMain, 2);
  EXPECT_EQ(error, "boom");
  bool direct = false;
  dispatcher.RunOnMainThread(
      [&] { direct = true; });  // on the main thread: runs at once, no wake-up
  EXPECT_TRUE(direct);
  EXPECT_EQ(dispatcher.Wakes(), 3);
}
