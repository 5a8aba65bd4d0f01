#pragma once
// DSA (FIPS 186-2): signing and verification over a given digest, and the DER form of the
// (r, s) pair next to the 40-byte form of SSH "ssh-dss" blobs.
#include <optional>
#include <string_view>
#include <utility>

#include "core/ByteString.h"

namespace pelorin::pk {

struct TDsaNumbers {
  ByteString p, q, g, y, x;  // big-endian; x empty for a public key

  bool HasPublic() const;  // p, q, g and y present
  bool HasSecret() const;
  int Bits() const;  // of p
};

// 0 valid, 1 invalid. Out-of-range r or s (not 0 < r, s < q) is invalid, never an error; a
// digest longer than q keeps its leftmost q-length bytes. Raises "Bad key material" when the
// key lacks a public part.
int DsaVerify(const TDsaNumbers& key, std::string_view digest, std::string_view r,
              std::string_view s);
// (r, s) as minimal big-endian bytes. The per-signature k comes from DsaNonce (RFC 6979 over
// `hashAlgorithm`, a framework id) hedged with random bytes.
std::pair<ByteString, ByteString> DsaSign(const TDsaNumbers& key, std::string_view digest,
                                          int hashAlgorithm = 0x7101);
// The same with a given per-signature secret k (1 ≤ k < q); nullopt when r or s is zero.
std::optional<std::pair<ByteString, ByteString>> DsaSignWithK(const TDsaNumbers& key,
                                                              std::string_view digest,
                                                              std::string_view k);

// SEQUENCE { INTEGER r, INTEGER s }: values as given (leading zeros kept), a 0x00 put in
// front of a value whose top bit is set.
ByteString DsaSignatureToDer(std::string_view r, std::string_view s);
// The contents of the two INTEGERs as they stand; nullopt unless the input is exactly a
// SEQUENCE of two INTEGERs.
std::optional<std::pair<ByteString, ByteString>> DsaSignatureFromDer(std::string_view der);

}  // namespace pelorin::pk
