#include "core/PumpedMainThreadDispatcher.h"

namespace pelorin {

int TPumpedMainThreadDispatcher::Pump(std::uint32_t timeoutMs) {
  if (timeoutMs > 0) WaitForCalls(std::chrono::milliseconds(timeoutMs));
  return RunQueuedCalls();
}

}  // namespace pelorin
