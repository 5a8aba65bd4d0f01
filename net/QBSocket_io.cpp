// TKvSocket: readiness waits, buffered receive, send, speed limits.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/Tick.h"
#include "net/QBSocket.h"

namespace pelorin {

namespace {
constexpr std::uint32_t kSpeedWindowMs = 1000;
constexpr auto kSpeedLimitPause = std::chrono::milliseconds(100);
}  // namespace

int TKvSocket::WaitFor(short events, int ms) const {
  pollfd entry{Handle(), events, 0};
  const std::uint32_t start = GetTickCount();
  for (;;) {
    int wait = -1;
    if (ms >= 0) {
      const std::uint32_t elapsed = TickDiff(start, GetTickCount());
      wait = elapsed >= static_cast<std::uint32_t>(ms) ? 0 : ms - static_cast<int>(elapsed);
    }
    entry.revents = 0;
    const int result = sockets::Poll(&entry, 1, wait);
    if (result < 0) return -1;
    if (result > 0) {
      if (entry.revents & POLLNVAL) {
        sockets::SetLastError(winsock::kBadHandle);
        return -1;
      }
      return entry.revents;
    }
    // Zero is a time-out, or an interrupted wait that goes on with the time left.
    if (ms >= 0 && TickDiff(start, GetTickCount()) >= static_cast<std::uint32_t>(ms)) return 0;
  }
}

bool TKvSocket::CanReceive(int ms) {
  if (BufferedBytes() > 0) return true;
  if (State() != ssConnected && socketType_ != kSocketTypeDatagram)
    RaiseWrongSocketState(State(), "CanReceive");
  if (incomingSpeedLimit_ > 0 && ms == 0 &&
      TickDiff(receiveWindowStart_, GetTickCount()) < kSpeedWindowMs &&
      receiveWindowCount_ >= static_cast<std::size_t>(incomingSpeedLimit_))
    return false;
  // A closed or reset connection reads as ready, so that the following Receive reports it.
  return WaitFor(POLLIN, ms) > 0;
}

bool TKvSocket::CanSend(int ms) {
  if (State() != ssConnected && socketType_ != kSocketTypeDatagram)
    RaiseWrongSocketState(State(), "CanSend");
  if (outgoingSpeedLimit_ > 0 && ms == 0 &&
      TickDiff(sendWindowStart_, GetTickCount()) < kSpeedWindowMs &&
      sendWindowCount_ >= static_cast<std::size_t>(outgoingSpeedLimit_))
    return false;
  // A failed wait reads as ready, so that the following Send reports the error.
  return WaitFor(POLLOUT, ms) != 0;
}

std::size_t TKvSocket::SpeedAllowance(int limit, std::uint32_t& windowStart,
                                      std::size_t& windowCount, std::size_t wanted) {
  const auto budget = static_cast<std::size_t>(limit);
  for (;;) {
    const std::uint32_t now = GetTickCount();
    std::size_t allowed;
    if (TickDiff(windowStart, now) >= kSpeedWindowMs) {
      windowStart = now;
      windowCount = 0;
      allowed = std::min(wanted, budget);
    } else {
      allowed = windowCount >= budget ? 0 : std::min(wanted, budget - windowCount);
    }
    if (allowed > 0) return allowed;
    std::this_thread::sleep_for(kSpeedLimitPause);
  }
}

std::size_t TKvSocket::TakeBuffered(std::span<std::uint8_t> buffer) {
  const std::size_t count = std::min(buffer.size(), BufferedBytes());
  std::memcpy(buffer.data(), receiveBuffer_.data() + readPosition_, count);
  readPosition_ += count;
  if (readPosition_ == fillLength_) EmptyReceiveBuffer();
  return count;
}

int TKvSocket::Receive(std::span<std::uint8_t> buffer, std::size_t& received) {
  received = 0;
  RequireState({ssConnected}, "Receive");
  if (buffer.empty()) return 0;
  if (BufferedBytes() > 0) {
    received = TakeBuffered(buffer);
    return 0;
  }
  std::size_t allowance = buffer.size();
  if (incomingSpeedLimit_ > 0)
    allowance = SpeedAllowance(incomingSpeedLimit_, receiveWindowStart_, receiveWindowCount_,
                               buffer.size());

  // Requests of a buffer's worth or more go straight to the caller (no copy); smaller ones
  // read a whole buffer at once to save system calls and are served from it.
  const bool direct = allowance >= kReceiveBufferSize;
  std::uint8_t* target = direct ? buffer.data() : receiveBuffer_.data();
  if (!direct && incomingSpeedLimit_ <= 0) allowance = kReceiveBufferSize;
  const long count = sockets::Receive(Handle(), target, allowance);
  if (count < 0) return winsock::LastError();
  receiveWindowCount_ += static_cast<std::size_t>(count);
  if (direct) {
    received = static_cast<std::size_t>(count);
  } else {
    readPosition_ = 0;
    fillLength_ = static_cast<std::size_t>(count);
    received = TakeBuffered(buffer);
  }
  return 0;
}

int TKvSocket::Send(std::span<const std::uint8_t> data, std::size_t& sent) {
  sent = 0;
  RequireState({ssConnected}, "Send");
  if (data.empty()) return 0;
  std::size_t size = data.size();
  if (outgoingSpeedLimit_ > 0)
    size = SpeedAllowance(outgoingSpeedLimit_, sendWindowStart_, sendWindowCount_, size);
  const long count = sockets::Send(Handle(), data.data(), size);
  if (count < 0) return winsock::LastError();
  sent = static_cast<std::size_t>(count);
  sendWindowCount_ += sent;
  return 0;
}

void TKvSocket::ReturnData(std::span<const std::uint8_t> data) {
  if (data.empty()) return;
  const std::size_t unread = BufferedBytes();
  if (data.size() <= readPosition_) {
    readPosition_ -= data.size();
  } else {
    if (data.size() + unread > receiveBuffer_.size()) receiveBuffer_.resize(data.size() + unread);
    std::memmove(receiveBuffer_.data() + data.size(), receiveBuffer_.data() + readPosition_,
                 unread);
    readPosition_ = 0;
    fillLength_ = data.size() + unread;
  }
  std::memcpy(receiveBuffer_.data() + readPosition_, data.data(), data.size());
}

}  // namespace pelorin
