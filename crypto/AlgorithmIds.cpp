#include "crypto/AlgorithmIds.h"

#include <array>
#include <utility>

#include "crypto/MacAlgorithms.h"

namespace pelorin {

int AlgorithmClassCode(int algorithm) {
  switch (AlgorithmIdClass(algorithm)) {
    case kAlgClassSymmetric:
      return algorithm == kAlgRC4 || algorithm == kAlgIdentity ? kClassStreamCipher
                                                               : kClassBlockCipher;
    case kAlgClassHash:
    case kAlgClassMAC:
      return kClassHash;
    case kAlgClassPublicKey:
      return kClassPublicKey;
    default:
      return kClassUnknown;
  }
}

std::optional<int> DigestSizeBits(int algorithm) {
  if (const TKvMacAlgorithm* mac = FindMacAlgorithm(algorithm))
    return static_cast<int>(mac->outputSize * 8);
  switch (algorithm) {
    case kAlgSHA1:
    case kAlgRIPEMD160:
      return 160;
    case kAlgMD5:
    case kAlgMD2:
      return 128;
    case kAlgSHA256:
    case kAlgGOSTR3411:
      return 256;
    case kAlgSHA384:
      return 384;
    case kAlgSHA512:
      return 512;
    case kAlgSHA224:
      return 224;
    case kAlgCRC32:
      return 32;
    case kAlgGOST28147MAC:  // described, never built
      return 64;
    case kAlgMD5SHA1:
      return 288;
    default:
      return std::nullopt;
  }
}

namespace {

// Object identifiers as DER contents bytes, and the UMAC pseudo-identifiers.
const std::array<std::pair<std::string_view, int>, 23> kIdentifiers = {{
    {std::string_view("\x2B\x0E\x03\x02\x1A", 5), kAlgSHA1},
    {std::string_view("\x2A\x86\x48\x86\xF7\x0D\x02\x05", 8), kAlgMD5},
    {std::string_view("\x2A\x86\x48\x86\xF7\x0D\x02\x02", 8), kAlgMD2},
    {std::string_view("\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9), kAlgSHA256},
    {std::string_view("\x60\x86\x48\x01\x65\x03\x04\x02\x02", 9), kAlgSHA384},
    {std::string_view("\x60\x86\x48\x01\x65\x03\x04\x02\x03", 9), kAlgSHA512},
    {std::string_view("\x60\x86\x48\x01\x65\x03\x04\x02\x04", 9), kAlgSHA224},
    {std::string_view("\x2B\x24\x03\x02\x01", 5), kAlgRIPEMD160},
    {std::string_view("\x2A\x86\x48\x86\xF7\x0D\x02\x07", 8), kAlgHMACSHA1},
    {std::string_view("\x2A\x86\x48\x86\xF7\x0D\x02\x09", 8), kAlgHMACSHA256},
    {std::string_view("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01", 9), kAlgRSA},
    {std::string_view("\x2A\x86\x48\xCE\x38\x04\x01", 7), kAlgDSA},
    {std::string_view("\x60\x86\x48\x01\x65\x03\x04\x01\x02", 9), kAlgAES128},
    {std::string_view("\x60\x86\x48\x01\x65\x03\x04\x01\x16", 9), kAlgAES192},
    {std::string_view("\x60\x86\x48\x01\x65\x03\x04\x01\x2A", 9), kAlgAES256},
    {std::string_view("\x2A\x86\x48\x86\xF7\x0D\x03\x07", 8), kAlg3DES},
    {"umac32@pelorin.dev", kAlgUMAC32},
    {"umac64@pelorin.dev", kAlgUMAC64},
    {"umac96@pelorin.dev", kAlgUMAC96},
    {"umac128@pelorin.dev", kAlgUMAC128},
    {std::string_view("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x03\x12", 11), kAlgChaCha20Poly1305},
    {std::string_view("\x2B\x65\x6E", 3), kAlgX25519},
    {std::string_view("\x2B\x65\x70", 3), kAlgEd25519},
}};

}  // namespace

int AlgorithmIdByName(std::string_view oid) {
  for (const auto& [name, id] : kIdentifiers)
    if (name == oid) return id;
  return kAlgUnknown;
}

ByteString AlgorithmNameById(int algorithm) {
  for (const auto& [name, id] : kIdentifiers)
    if (id == algorithm) return ByteString(name);
  return {};
}

}  // namespace pelorin
