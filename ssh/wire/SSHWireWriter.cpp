/*
 * Appends SSH fields in wire order to a fixed buffer supplied by the caller. Every field goes
 * through Reserve, which either moves the write position forward or throws EKvSSHError, so the
 * fields written before a failure stay in place.
 */
#include "ssh/wire/SSHWireWriter.h"

#include <cstring>

#include "core/ByteOrder.h"
#include "ssh/SSHError.h"

namespace pelorin {

std::uint8_t* TSSHWireWriter::Reserve(std::size_t length) {
  // The request is compared with the room left (capacity_ minus length_, which stays non-negative
  // because length_ never exceeds capacity_), so the sum length_ + length is never formed and
  // cannot wrap. With capacity 10 and 6 bytes already used, Reserve(5) throws.
  if (length > capacity_ - length_) throw EKvSSHError("Message too long for the packet buffer");
  std::uint8_t* at = buffer_ + length_;
  length_ += length;
  return at;
}

TSSHWireWriter& TSSHWireWriter::Byte(std::uint8_t value) {
  *Reserve(1) = value;
  return *this;
}

TSSHWireWriter& TSSHWireWriter::UINT32(std::uint32_t value) {
  StoreBe32(Reserve(4), value);
  return *this;
}

TSSHWireWriter& TSSHWireWriter::String(std::string_view bytes) {
  UINT32(static_cast<std::uint32_t>(bytes.size()));
  return Raw(bytes.data(), bytes.size());
}

TSSHWireWriter& TSSHWireWriter::MPInt(std::string_view magnitude) {
  std::size_t first = 0;
  while (first < magnitude.size() && magnitude[first] == 0) ++first;
  magnitude.remove_prefix(first);
  // {0x00, 0x80} loses its leading zero and then gets one back, giving 00 00 00 02 00 80. All-zero
  // or empty input writes only 00 00 00 00.
  const bool pad = !magnitude.empty() && (std::uint8_t(magnitude[0]) & 0x80);
  UINT32(static_cast<std::uint32_t>(magnitude.size() + (pad ? 1 : 0)));
  if (pad) Byte(0);
  return Raw(magnitude.data(), magnitude.size());
}

TSSHWireWriter& TSSHWireWriter::Raw(const void* data, std::size_t length) {
  // An empty field never reaches memcpy, so an empty view with a null data() is not passed to it.
  if (length != 0) std::memcpy(Reserve(length), data, length);
  return *this;
}

}  // namespace pelorin
