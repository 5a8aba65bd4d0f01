#include "core/QBSharedResource.h"

#include <algorithm>
#include <stdexcept>

namespace pelorin {

TKvSharedResource::~TKvSharedResource() {
  std::lock_guard lock(inner_);
  active_ = waitingReaders_ = waitingWriters_ = 0;
}

int& TKvSharedResource::ReadShares(std::thread::id thread) {
  for (auto& [id, count] : readHolders_)
    if (id == thread) return count;
  return readHolders_.emplace_back(thread, 0).second;
}

int TKvSharedResource::ReadSharesOf(std::thread::id thread) const {
  for (const auto& [id, count] : readHolders_)
    if (id == thread) return count;
  return 0;
}

void TKvSharedResource::ForgetReader(std::thread::id thread) {
  std::erase_if(readHolders_, [thread](const auto& entry) { return entry.first == thread; });
}

void TKvSharedResource::WaitToRead() {
  if (!Enabled()) return;
  const auto self = std::this_thread::get_id();
  std::unique_lock lock(inner_);
  if (active_ < 0 && writer_ == self) {
    ++writeDepth_;  // read inside the caller's own write
    return;
  }
  // A thread that already reads gets in even past a waiting writer (it would otherwise wait
  // for itself); everyone else queues behind a writer that holds or waits.
  const bool mustWait = (active_ < 0 || waitingWriters_ > 0) && ReadSharesOf(self) == 0;
  if (!mustWait) {
    ++active_;
    ++ReadShares(self);
    return;
  }
  ++waitingReaders_;
  readerGranted_.wait(lock, [this] { return readerGrants_ > 0; });
  --readerGrants_;  // Done has counted this reader in
  ++ReadShares(self);
}

void TKvSharedResource::WaitToWrite() {
  if (!Enabled()) return;
  const auto self = std::this_thread::get_id();
  std::unique_lock lock(inner_);
  if (active_ == 0) {
    writer_ = self;
    active_ = -1;
    writeDepth_ = 1;
    return;
  }
  if (active_ < 0 && writer_ == self) {
    ++writeDepth_;
    return;
  }
  if (const int shares = ReadSharesOf(self); shares > 0) {
    if (shares != active_)
      throw std::logic_error("TKvSharedResource: write requested while other threads read");
    // Sole reader: its read shares become write depth, ended by the same Done calls.
    ForgetReader(self);
    writer_ = self;
    active_ = -1;
    writeDepth_ = shares + 1;
    return;
  }
  ++waitingWriters_;
  writerGranted_.wait(lock, [this] { return writerGrants_ > 0; });
  --writerGrants_;  // Done has already set active -1 and depth 1
  writer_ = self;
}

void TKvSharedResource::Done() {
  if (!Enabled()) return;
  const auto self = std::this_thread::get_id();
  bool wakeWriter = false, wakeReaders = false;
  {
    std::lock_guard lock(inner_);
    if (active_ < 0) {
      if (--writeDepth_ == 0) {
        active_ = 0;
        writer_ = std::thread::id{};
      }
    } else if (active_ > 0) {
      --active_;
      if (int& shares = ReadShares(self); --shares <= 0) ForgetReader(self);
    }
    if (active_ == 0) {
      if (waitingWriters_ > 0) {
        active_ = -1;
        writeDepth_ = 1;
        --waitingWriters_;
        ++writerGrants_;
        wakeWriter = true;
      } else if (waitingReaders_ > 0) {
        active_ = waitingReaders_;
        readerGrants_ += waitingReaders_;
        waitingReaders_ = 0;
        wakeReaders = true;
      }
    }
  }
  if (wakeWriter) writerGranted_.notify_one();
  if (wakeReaders) readerGranted_.notify_all();
}

int TKvSharedResource::WaitingReaders() const {
  std::lock_guard guard(inner_);
  return waitingReaders_;
}

int TKvSharedResource::WaitingWriters() const {
  std::lock_guard guard(inner_);
  return waitingWriters_;
}

}  // namespace pelorin
