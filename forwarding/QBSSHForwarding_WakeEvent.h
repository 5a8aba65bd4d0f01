#pragma once
// An eventfd a worker's poll watches next to its sockets: Signal from any thread ends the
// worker's current or next wait at once; Clear consumes the signal after the wait.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>

namespace pelorin {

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
    [[maybe_unused]] const auto written = ::write(fd_, &one, sizeof one);  // only fails when the counter is huge
  }
  void Clear() const {
    std::uint64_t value;
    [[maybe_unused]] const auto read = ::read(fd_, &value, sizeof value);
  }

 private:
  int fd_;
};

}  // namespace pelorin
