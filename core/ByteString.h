#pragma once
// The system's 8-bit string type: every protocol field, key, digest and buffer is one.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pelorin {

using ByteString = std::string;

inline std::span<const std::uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::span<std::uint8_t> AsWritableBytes(ByteString& s) {
  return {reinterpret_cast<std::uint8_t*>(s.data()), s.size()};
}
inline ByteString ToByteString(std::span<const std::uint8_t> bytes) {
  return ByteString(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Lower-case hexadecimal of the bytes, two digits each.
ByteString ToHex(std::string_view bytes);
// Bytes of a hexadecimal text (either case, whitespace ignored); throws
// EHalvorkitError "Invalid hexadecimal string" for odd length or a non-hex character.
ByteString FromHex(std::string_view hex);

// Overwrites the bytes with zeros in a way the optimiser keeps (key material).
void SecureWipe(ByteString& s);

// Wipes the string when the scope ends, however it ends, so that an exception does not leave
// key material in freed memory.
class TWipeOnExit {
 public:
  explicit TWipeOnExit(ByteString& s) : s_(s) {}
  ~TWipeOnExit() { SecureWipe(s_); }
  TWipeOnExit(const TWipeOnExit&) = delete;
  TWipeOnExit& operator=(const TWipeOnExit&) = delete;

 private:
  ByteString& s_;
};

}  // namespace pelorin
