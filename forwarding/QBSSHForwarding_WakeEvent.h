#pragma once
// A handle a worker's poll watches next to its sockets: Signal from any thread ends the
// worker's current or next wait at once; Clear consumes the signal after the wait.
// An eventfd on Linux; on Windows, where WSAPoll watches only sockets, a loopback socket pair.
#ifndef _WIN32
#include <sys/eventfd.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "net/SocketPlatform.h"

namespace pelorin {

#ifndef _WIN32
class TWakeEvent {
 public:
  TWakeEvent() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  ~TWakeEvent() { ::close(fd_); }
  TWakeEvent(const TWakeEvent&) = delete;
  TWakeEvent& operator=(const TWakeEvent&) = delete;

  int Fd() const { return fd_; }
  void Signal() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written =
        ::write(fd_, &one, sizeof one);  // only fails when the counter is huge
  }
  void Clear() const {
    std::uint64_t value;
    [[maybe_unused]] const auto read = ::read(fd_, &value, sizeof value);
  }

 private:
  int fd_;
};
#else
class TWakeEvent {
 public:
  TWakeEvent() {
    if (!sockets::OpenWakePair(pair_))
      throw std::system_error(sockets::LastError(), std::system_category(), "wake pair");
  }
  ~TWakeEvent() {
    sockets::Close(pair_[0]);
    sockets::Close(pair_[1]);
  }
  TWakeEvent(const TWakeEvent&) = delete;
  TWakeEvent& operator=(const TWakeEvent&) = delete;

  TSocketHandle Fd() const { return pair_[0]; }
  void Signal() const {
    const char one = 1;
    sockets::SendNow(pair_[1], &one, 1);  // a full pipe is already signalled
  }
  void Clear() const {
    char drain[64];
    while (sockets::ReceiveNow(pair_[0], drain, sizeof drain) == static_cast<long>(sizeof drain)) {
    }
  }

 private:
  TSocketHandle pair_[2];
};
#endif

}  // namespace pelorin
