#include "tests/support/AllocationCounter.h"

#include <malloc.h>  // malloc_usable_size, or _msize on Windows

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> gAllocations{0};
std::atomic<pelorin::testing::FreeObserver> gFreeObserver{nullptr};

std::size_t UsableSize(void* p) noexcept {
#ifdef _WIN32
  return _msize(p);
#else
  return malloc_usable_size(p);
#endif
}

void Free(void* p) noexcept {
  if (auto observer = gFreeObserver.load(); observer != nullptr && p != nullptr)
    observer(p, UsableSize(p));
  std::free(p);
}
}  // namespace

// The replacements allocate with malloc and free with free, which is matched even where the
// compiler sees an inlined new/delete pair and would otherwise warn about a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }

namespace pelorin::testing {

long AllocationCount() { return gAllocations.load(std::memory_order_relaxed); }

void ObserveFrees(FreeObserver observer) { gFreeObserver.store(observer); }

}  // namespace pelorin::testing
