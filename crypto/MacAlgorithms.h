#pragma once
// One descriptor per message authentication code: its name, identifier, construction, the
// digest an HMAC runs over (and that digest's block), the key length it is keyed with and the
// length of its full output. The hash engine of the built-in provider, the size table of the
// identifiers, the SSH MAC table and the tests read these rows; nothing else repeats a MAC's
// key or output length. Truncation ("-96") and encrypt-then-MAC are facts of an SSH name and
// live in the SSH table.
#include <array>
#include <cstddef>
#include <string_view>

#include "crypto/AlgorithmIds.h"

namespace pelorin {

enum class TKvMacConstruction {
  kHMAC,  // keyed hash over a digest (RFC 2104)
  kUMAC,  // universal hash with an AES-derived key and a per-message nonce (RFC 4418)
};

struct TKvMacAlgorithm {
  std::string_view name;
  int id;  // crypto algorithm identifier
  TKvMacConstruction construction;
  int digest;              // HMAC: the hash identifier; UMAC: 0
  std::size_t blockSize;   // HMAC: the digest's block B, the longest key used as is; UMAC: 0
  std::size_t keySize;     // bytes it is keyed with: an HMAC's digest length L, UMAC's AES key
  std::size_t outputSize;  // bytes of the full MAC (the UMAC tag)
};

// clang-format off
inline constexpr auto kMacAlgorithms = [] {
  using C = TKvMacConstruction;
  return std::array<TKvMacAlgorithm, 11>{{
      // name, id, construction, digest, block, key, output
      {"HMAC-MD5", kAlgHMACMD5, C::kHMAC, kAlgMD5, 64, 16, 16},
      {"HMAC-SHA1", kAlgHMACSHA1, C::kHMAC, kAlgSHA1, 64, 20, 20},
      {"HMAC-SHA224", kAlgHMACSHA224, C::kHMAC, kAlgSHA224, 64, 28, 28},
      {"HMAC-SHA256", kAlgHMACSHA256, C::kHMAC, kAlgSHA256, 64, 32, 32},
      {"HMAC-SHA384", kAlgHMACSHA384, C::kHMAC, kAlgSHA384, 128, 48, 48},
      {"HMAC-SHA512", kAlgHMACSHA512, C::kHMAC, kAlgSHA512, 128, 64, 64},
      {"HMAC-RIPEMD160", kAlgHMACRIPEMD160, C::kHMAC, kAlgRIPEMD160, 64, 20, 20},
      {"UMAC-32", kAlgUMAC32, C::kUMAC, 0, 0, 16, 4},
      {"UMAC-64", kAlgUMAC64, C::kUMAC, 0, 0, 16, 8},
      {"UMAC-96", kAlgUMAC96, C::kUMAC, 0, 0, 16, 12},
      {"UMAC-128", kAlgUMAC128, C::kUMAC, 0, 0, 16, 16},
  }};
}();
// clang-format on

// The descriptor of `id`, or null.
constexpr const TKvMacAlgorithm* FindMacAlgorithm(int id) {
  for (const TKvMacAlgorithm& m : kMacAlgorithms)
    if (m.id == id) return &m;
  return nullptr;
}

}  // namespace pelorin
