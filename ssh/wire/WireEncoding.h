#pragma once
// SSH field encodings (RFC 4251 section 5): uint32, string, boolean, mpint, name-list.
// Every reader failure raises EKvSSHError "Invalid size"; message handlers treat that as a
// malformed message. Received strings and mpints are capped at 32768 bytes.
#include <cstdint>
#include <string_view>

#include "core/ByteString.h"

namespace pelorin {

inline constexpr std::uint32_t kMaxWireStringLength = 32768;

ByteString WriteUINT32(std::uint32_t value);
ByteString WriteString(std::string_view bytes);
ByteString WriteBoolean(bool flag);
// `magnitude` is big-endian and non-negative; leading zero bytes are dropped and a 0x00 is
// put in front when the first remaining byte has its top bit set. Zero is an empty string.
ByteString WriteMPInt(std::string_view magnitude);

// Readers take the bytes that remain of the message (the "available" count is its size).
std::uint32_t ReadUINT32(std::string_view buffer);
ByteString ReadString(std::string_view buffer);
// True when a byte remains and it is not 0; no byte left reads as False without error.
bool ReadBoolean(std::string_view buffer);
// `headerLength` is told how many bytes preceded the returned content: 4, or 5 when the
// mpint's leading zero byte was dropped.
ByteString ReadMPInt(std::string_view buffer, int& headerLength);

// A cursor over one message that advances field by field with the readers above.
class TSSHWireReader {
 public:
  explicit TSSHWireReader(std::string_view message) : rest_(message) {}

  std::uint32_t UINT32();
  ByteString String();
  bool Boolean();
  std::uint8_t Byte();
  ByteString MPInt();

  std::string_view Rest() const { return rest_; }
  std::size_t Remaining() const { return rest_.size(); }

 private:
  std::string_view rest_;
};

}  // namespace pelorin
