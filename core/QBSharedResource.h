#pragma once
// TKvSharedResource: the re-entrant reader/writer lock shared by the SSH components, the
// forwarding engine and the crypto framework. Writers are preferred over new readers; a
// thread that holds the lock may take it again (for reading or writing) without blocking;
// `Enabled` false turns it into a no-op. Every WaitToRead/WaitToWrite is ended by one Done.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace pelorin {

class TKvSharedResource {
 public:
  TKvSharedResource() = default;
  TKvSharedResource(const TKvSharedResource&) = delete;
  TKvSharedResource& operator=(const TKvSharedResource&) = delete;
  ~TKvSharedResource();

  void WaitToRead();
  // A thread that holds the only read shares is upgraded in place; taking it for writing
  // while other threads also read would wait for itself, and raises std::logic_error.
  void WaitToWrite();
  void Done();

  bool Enabled() const { return enabled_.load(std::memory_order_acquire); }
  // How many threads are blocked waiting for it now (a snapshot, for diagnostics and tests).
  int WaitingReaders() const;
  int WaitingWriters() const;
  void SetEnabled(bool value) { enabled_.store(value, std::memory_order_release); }

 private:
  int& ReadShares(std::thread::id thread);  // entry of the holder list (created at 0)
  int ReadSharesOf(std::thread::id thread) const;
  void ForgetReader(std::thread::id thread);

  std::int32_t active_ = 0;  // read shares held (>0), -1 while a writer holds it, 0 free
  std::int32_t waitingReaders_ = 0;
  std::int32_t waitingWriters_ = 0;
  // Entries Done has granted to waiting readers and writers, not yet taken up. (Counted here
  // under inner_, not with std::counting_semaphore: GCC 12's can miss a wake-up and leave a
  // thread asleep beside a free permit.)
  std::int32_t readerGrants_ = 0;
  std::int32_t writerGrants_ = 0;
  std::condition_variable readerGranted_;
  std::condition_variable writerGranted_;
  std::thread::id writer_{};  // the writing thread; none until a woken writer records itself
  std::int32_t writeDepth_ = 0;
  // Which threads hold read shares and how many: re-entrance is by thread identity, and
  // "last thread that took the lock" alone cannot tell whether that thread still holds it.
  std::vector<std::pair<std::thread::id, int>> readHolders_;
  mutable std::mutex inner_;
  std::atomic<bool> enabled_{true};
};

// Holds a TKvSharedResource for writing (or reading) for one scope.
class TKvWriteLock {
 public:
  explicit TKvWriteLock(TKvSharedResource& lock) : lock_(lock) { lock_.WaitToWrite(); }
  ~TKvWriteLock() { lock_.Done(); }
  TKvWriteLock(const TKvWriteLock&) = delete;
  TKvWriteLock& operator=(const TKvWriteLock&) = delete;

 private:
  TKvSharedResource& lock_;
};

class TKvReadLock {
 public:
  explicit TKvReadLock(TKvSharedResource& lock) : lock_(lock) { lock_.WaitToRead(); }
  ~TKvReadLock() { lock_.Done(); }
  TKvReadLock(const TKvReadLock&) = delete;
  TKvReadLock& operator=(const TKvReadLock&) = delete;

 private:
  TKvSharedResource& lock_;
};

}  // namespace pelorin
