#pragma once
// Base class of every exception of the library (sockets, SSH, forwarding, crypto framework).
#include <stdexcept>
#include <string>

namespace pelorin {

class EHalvorkitError : public std::runtime_error {
 public:
  explicit EHalvorkitError(const std::string& message) : std::runtime_error(message) {}
  // The message gets " (error code is N)" appended.
  EHalvorkitError(const std::string& message, int code)
      : std::runtime_error(message + " (error code is " + std::to_string(code) + ")"),
        code_(code) {}

  int Code() const noexcept { return code_; }

 private:
  int code_ = 0;
};

// printf-style formatting for the library's fixed message texts ("Unsupported algorithm (%d)").
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace pelorin
