#include "core/Tick.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <chrono>
#endif

namespace pelorin {

#ifdef _WIN32
std::uint32_t GetTickCount() { return ::GetTickCount(); }
#else
std::uint32_t GetTickCount() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<std::uint32_t>(ms.count());
}
#endif

}  // namespace pelorin
