#pragma once
// Writes SSH fields straight into a caller-owned buffer (the engine's packet buffer), so
// that building a message allocates nothing. Overrunning the room raises EKvSSHError.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pelorin {

class TSSHWireWriter {
 public:
  TSSHWireWriter(std::uint8_t* buffer, std::size_t capacity)
      : buffer_(buffer), capacity_(capacity) {}

  TSSHWireWriter& Byte(std::uint8_t value);
  TSSHWireWriter& UINT32(std::uint32_t value);
  TSSHWireWriter& Boolean(bool value) { return Byte(value ? 1 : 0); }
  TSSHWireWriter& String(std::string_view bytes);
  // `magnitude` big-endian, non-negative (leading zeros dropped, 0x00 put before a top bit).
  TSSHWireWriter& MPInt(std::string_view magnitude);
  TSSHWireWriter& Raw(const void* data, std::size_t length);
  TSSHWireWriter& Raw(std::string_view bytes) { return Raw(bytes.data(), bytes.size()); }

  std::size_t Length() const { return length_; }
  std::uint8_t* Data() const { return buffer_; }
  std::string_view View() const { return {reinterpret_cast<const char*>(buffer_), length_}; }

 private:
  std::uint8_t* Reserve(std::size_t length);

  std::uint8_t* buffer_;
  std::size_t capacity_;
  std::size_t length_ = 0;
};

}  // namespace pelorin
