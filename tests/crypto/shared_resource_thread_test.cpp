#include "core/QBSharedResource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace pelorin;
using namespace std::chrono_literals;

namespace {

// Waits until `condition` holds; the deadline only ends a broken run, it is never the
// event waited for.
template <class F>
bool Eventually(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace

TEST(SharedResource, ReadInsideWriteOnOneThreadDoesNotBlock) {
  TKvSharedResource lock;
  lock.WaitToWrite();
  lock.WaitToRead();
  lock.WaitToWrite();
  lock.Done();
  lock.Done();
  lock.Done();
  // Released: another thread can now write.
  std::atomic<bool> wrote{false};
  std::thread other([&] {
    lock.WaitToWrite();
    wrote = true;
    lock.Done();
  });
  other.join();
  EXPECT_TRUE(wrote);
}

TEST(SharedResource, DisabledLetsTwoWritersThrough) {
  TKvSharedResource lock;
  lock.SetEnabled(false);
  lock.WaitToWrite();
  std::atomic<bool> inside{false};
  std::thread other([&] {
    lock.WaitToWrite();
    inside = true;
    lock.Done();
  });
  other.join();  // would hang if the second writer were blocked
  EXPECT_TRUE(inside);
  lock.Done();
}

TEST(SharedResource, WaitingWriterBlocksNewReadersThenAllWaitingReadersEnterTogether) {
  TKvSharedResource lock;
  std::atomic<int> readersIn{0};
  std::atomic<bool> writerIn{false};
  std::atomic<int> release{0};  // how many of the first three readers may leave
  std::atomic<bool> writerMayLeave{false};
  std::atomic<int> lateIn{0};
  std::atomic<int> lateMaxTogether{0};
  std::atomic<bool> lateMayLeave{false};
  std::vector<std::jthread> threads;
  // Declared after the threads, so it runs first: whatever check failed, every thread is let
  // go before the threads are joined.
  struct LetGo {
    std::atomic<int>& release;
    std::atomic<bool>& writer;
    std::atomic<bool>& late;
    ~LetGo() {
      release = 3;
      writer = true;
      late = true;
    }
  } letGo{release, writerMayLeave, lateMayLeave};

  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&, i] {
      lock.WaitToRead();
      ++readersIn;
      while (release.load() <= i) std::this_thread::sleep_for(1ms);
      --readersIn;
      lock.Done();
    });
  ASSERT_TRUE(Eventually([&] { return readersIn == 3; }));

  threads.emplace_back([&] {
    lock.WaitToWrite();
    writerIn = true;
    EXPECT_EQ(readersIn.load(), 0);
    while (!writerMayLeave) std::this_thread::sleep_for(1ms);
    writerIn = false;
    lock.Done();
  });
  ASSERT_TRUE(Eventually([&] { return lock.WaitingWriters() == 1; }));
  EXPECT_FALSE(writerIn);

  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&] {
      lock.WaitToRead();
      EXPECT_FALSE(writerIn);
      int now = ++lateIn;
      int seen = lateMaxTogether.load();
      while (now > seen && !lateMaxTogether.compare_exchange_weak(seen, now)) {
      }
      while (!lateMayLeave) std::this_thread::sleep_for(1ms);
      lock.Done();
    });
  // Both new readers queue behind the waiting writer although readers hold the lock.
  ASSERT_TRUE(Eventually([&] { return lock.WaitingReaders() == 2; }));
  EXPECT_EQ(lateIn.load(), 0) << "a new reader got past a waiting writer";

  release = 3;
  ASSERT_TRUE(Eventually([&] { return writerIn.load(); }));
  EXPECT_EQ(lock.WaitingReaders(), 2);
  EXPECT_EQ(lateIn.load(), 0);
  writerMayLeave = true;
  ASSERT_TRUE(Eventually([&] { return lateIn == 2; }));  // both admitted at once
  EXPECT_EQ(lateMaxTogether.load(), 2);
}

// Enough rounds that a lost wake-up (a waiter left asleep while the lock is free, as GCC 12's
// std::counting_semaphore allowed) shows as a hang within one run.
TEST(SharedResource, WritersExcludeEachOtherAndReadersUnderLoad) {
  constexpr int kRounds = 20000;
  TKvSharedResource lock;
  long counter = 0;  // guarded by the lock; TSan reports any race
  std::atomic<int> writersInside{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if ((i + t) % 3 == 0) {
          lock.WaitToWrite();
          EXPECT_EQ(++writersInside, 1);
          ++counter;
          if (i % 7 == 0) {  // re-entry while holding it for writing
            lock.WaitToRead();
            lock.Done();
          }
          --writersInside;
          lock.Done();
        } else {
          lock.WaitToRead();
          EXPECT_EQ(writersInside.load(), 0);
          volatile long seen = counter;
          (void)seen;
          lock.Done();
        }
      }
    });
  for (auto& t : threads) t.join();
  long expected = 0;
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < kRounds; ++i) expected += (i + t) % 3 == 0;
  EXPECT_EQ(counter, expected);
}
