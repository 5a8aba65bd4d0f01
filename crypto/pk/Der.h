#pragma once
// Minimal DER (ASN.1 distinguished encoding) reading and writing, the one codec of the system:
// the public-key code's PKCS#1 keys, DSA signatures and DigestInfo, and the key formats SSH
// meets (X.509 certificates up to the subject public key, PKCS#1, PKCS#8 and DSA key
// structures). Definite lengths only; every read is bounds-checked. A malformed input raises
// EDerError from TDerReader (callers turn it into their own failure result), or makes DerRead
// return false.
#include <cstdint>
#include <string_view>

#include "core/ByteString.h"
#include "core/Error.h"

namespace pelorin {

class EDerError : public EHalvorkitError {
 public:
  EDerError() : EHalvorkitError("Malformed DER data") {}
};

enum : std::uint8_t {
  kDerInteger = 0x02,
  kDerBitString = 0x03,
  kDerOctetString = 0x04,
  kDerNull = 0x05,
  kDerObjectIdentifier = 0x06,
  kDerSequence = 0x30,
  kDerContext0 = 0xA0,  // [0] constructed, explicit
};

struct TDerElement {
  std::uint8_t Tag = 0;
  std::string_view Content;
};

// Reads consecutive elements of one level; Enter a constructed element with a new reader
// over its content.
class TDerReader {
 public:
  explicit TDerReader(std::string_view data) : rest_(data) {}

  bool AtEnd() const { return rest_.empty(); }
  // What follows the elements read so far.
  std::string_view Rest() const { return rest_; }
  std::uint8_t PeekTag() const;  // raises when at the end
  TDerElement Next();
  // Next without raising: false, with nothing consumed, when the input is malformed.
  bool TryNext(TDerElement& element);
  // The next element, which must carry `tag`.
  std::string_view Expect(std::uint8_t tag);
  // An INTEGER as its unsigned big-endian magnitude (leading zero bytes removed; a negative
  // integer is refused because no key value is negative).
  ByteString Unsigned();
  // A BIT STRING without unused bits, as its bytes.
  std::string_view BitStringBytes();

 private:
  std::string_view rest_;
};

// Encoding: one element from tag and content, and an INTEGER from a big-endian magnitude.
ByteString DerElement(std::uint8_t tag, std::string_view content);
ByteString DerUnsigned(std::string_view magnitude);

// Takes one element with `tag` off the front of `in`. False, with `in` unchanged, when the
// input is malformed or the element carries another tag.
bool DerRead(std::string_view& in, std::uint8_t tag, std::string_view& contents);

}  // namespace pelorin
