#pragma once
// The main-thread dispatcher of tests and headless tools: no event loop, the thread that
// created it runs the queued calls by calling Pump.
#include <cstdint>

#include "core/QueuedMainThreadDispatcher.h"

namespace pelorin {

class TPumpedMainThreadDispatcher final : public TQueuedMainThreadDispatcher {
 public:
  TPumpedMainThreadDispatcher() = default;  // the constructing thread is the main thread

  // Runs every queued call; when none is queued waits up to `timeoutMs` for one.
  // Returns the number of calls run. Only on the main thread.
  int Pump(std::uint32_t timeoutMs = 0);

 protected:
  void Wake() override {}  // Pump waits on the queue itself
};

}  // namespace pelorin
