#pragma once
// The test program's global operator new and delete: they count every allocation, so tests can
// show that a hot path allocates nothing once set up, and let a test look at each block before
// it is freed. Linking a test that calls either function below pulls in the replacement
// operators (they live in the same object file).
#include <cstddef>

namespace pelorin::testing {

// Global operator new calls so far (all threads). Tests compare two readings.
long AllocationCount();

// Called with each block and its usable size just before operator delete frees it (any thread);
// nullptr stops it. Tests use it to show what freed memory still held.
using FreeObserver = void (*)(const void* block, std::size_t size);
void ObserveFrees(FreeObserver observer);

}  // namespace pelorin::testing
