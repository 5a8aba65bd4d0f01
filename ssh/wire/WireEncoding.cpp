/*
 * Builds SSH fields as owned byte strings and reads them back from the front of a message view.
 * The readers check sizes through StringContent and throw through InvalidSize. TSSHWireReader
 * calls these readers on its remaining bytes and then drops exactly the bytes each field took.
 */
#include "ssh/wire/WireEncoding.h"

#include "core/ByteOrder.h"
#include "ssh/SSHError.h"

namespace pelorin {

namespace {

[[noreturn]] void InvalidSize() { throw EKvSSHError("Invalid size"); }

// The content of a string field after checking the length against the cap and the rest.
std::string_view StringContent(std::string_view buffer, std::size_t minimum) {
  if (buffer.size() < minimum) InvalidSize();
  std::uint32_t length = LoadBe32(buffer.data());
  // The subtraction cannot underflow because the minimum checked above is at least 4. With 12
  // bytes in the buffer, a length of 8 passes and a length of 9 throws.
  if (length > kMaxWireStringLength || length > buffer.size() - 4) InvalidSize();
  return buffer.substr(4, length);
}

}  // namespace

ByteString WriteUINT32(std::uint32_t value) {
  // Most significant byte first, so 0x01020304 gives the bytes 01 02 03 04.
  return ByteString{char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

ByteString WriteString(std::string_view bytes) {
  ByteString out = WriteUINT32(static_cast<std::uint32_t>(bytes.size()));
  out.append(bytes);
  return out;
}

ByteString WriteBoolean(bool flag) { return ByteString(1, flag ? '\x01' : '\x00'); }

ByteString WriteMPInt(std::string_view magnitude) {
  std::size_t first = 0;
  while (first < magnitude.size() && magnitude[first] == 0) ++first;
  magnitude.remove_prefix(first);
  const bool pad = !magnitude.empty() && (std::uint8_t(magnitude[0]) & 0x80);
  ByteString out = WriteUINT32(static_cast<std::uint32_t>(magnitude.size() + (pad ? 1 : 0)));
  if (pad) out.push_back('\0');
  out.append(magnitude);
  return out;
}

std::uint32_t ReadUINT32(std::string_view buffer) {
  if (buffer.size() < 4) InvalidSize();
  return LoadBe32(buffer.data());
}

ByteString ReadString(std::string_view buffer) { return ByteString(StringContent(buffer, 4)); }

bool ReadBoolean(std::string_view buffer) { return !buffer.empty() && buffer[0] != 0; }

ByteString ReadMPInt(std::string_view buffer, int& headerLength) {
  std::string_view content = StringContent(buffer, 5);
  headerLength = 4;
  // Only one leading zero is removed, the one a writer puts before a top-bit byte. headerLength
  // counts that zero so the caller can skip exactly the bytes the field took.
  if (!content.empty() && content[0] == 0) {
    content.remove_prefix(1);
    headerLength = 5;
  }
  return ByteString(content);
}

std::uint32_t TSSHWireReader::UINT32() {
  std::uint32_t value = ReadUINT32(rest_);
  rest_.remove_prefix(4);
  return value;
}

ByteString TSSHWireReader::String() {
  ByteString value = ReadString(rest_);
  // StringContent has already confirmed that the 4-byte length and the content both lie within
  // rest_.
  rest_.remove_prefix(4 + value.size());
  return value;
}

bool TSSHWireReader::Boolean() {
  bool value = ReadBoolean(rest_);
  // An empty rest_ reads as false and advances nothing, whereas Byte throws in that case.
  if (!rest_.empty()) rest_.remove_prefix(1);
  return value;
}

std::uint8_t TSSHWireReader::Byte() {
  if (rest_.empty()) InvalidSize();
  std::uint8_t value = std::uint8_t(rest_[0]);
  rest_.remove_prefix(1);
  return value;
}

ByteString TSSHWireReader::MPInt() {
  int header = 0;
  ByteString value = ReadMPInt(rest_, header);
  // The skip always equals 4 plus the length field. For length 3 with content 00 80 01, header is
  // 5 and the value is 2 bytes, so 7 bytes are skipped.
  rest_.remove_prefix(static_cast<std::size_t>(header) + value.size());
  return value;
}

}  // namespace pelorin
