#pragma once
// One deadline over every step of a connection through a proxy (TCP connect, greeting,
// login, connect request), so that a proxy answering each step just in time still cannot
// stretch the caller's timeout to a multiple of itself.
#include <cstdint>

#include "core/Tick.h"

namespace pelorin {

class TConnectDeadline {
 public:
  // timeoutMs <= 0: no limit.
  explicit TConnectDeadline(int timeoutMs) : timeoutMs_(timeoutMs), start_(GetTickCount()) {}

  // Milliseconds left for the next wait: -1 without a limit, 0 once the time is up.
  int Remaining() const {
    if (timeoutMs_ <= 0) return -1;
    const std::uint32_t elapsed = TickDiff(start_, GetTickCount());
    return elapsed >= static_cast<std::uint32_t>(timeoutMs_)
               ? 0
               : timeoutMs_ - static_cast<int>(elapsed);
  }
  bool Expired() const { return Remaining() == 0; }

 private:
  int timeoutMs_;
  std::uint32_t start_;
};

}  // namespace pelorin
