#pragma once
// Digests by framework algorithm id, and the PKCS #1 DigestInfo structure that names the
// hash inside an RSA signature: SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING digest }.
#include <optional>
#include <string_view>

#include "core/ByteString.h"

namespace pelorin::pk {

// True for the hash ids the built-in engines can compute (MD5, SHA-1, SHA-2, RIPEMD-160 and
// the combined MD5+SHA-1 of 36 bytes).
bool IsSupportedHash(int algorithm);
// The digest of `data`; raises EKvBuiltInCryptoProviderError "Unsupported algorithm (%d)".
ByteString ComputeDigest(int algorithm, std::string_view data);
std::size_t DigestLength(int algorithm);

// DigestInfo with NULL parameters (or without parameters when `withNullParameters` is false).
// Raises "Unsupported algorithm (%d)" for a hash without an object identifier.
ByteString EncodeDigestInfo(int hashAlgorithm, std::string_view digest,
                            bool withNullParameters = true);

// Reads a DigestInfo that fills `der` exactly; nullopt when it is not one. The algorithm of an
// identifier outside the table is the unknown id 0x7FFF.
struct TDigestInfo {
  int hashAlgorithm;
  ByteString digest;
};
std::optional<TDigestInfo> DecodeDigestInfo(std::string_view der);

}  // namespace pelorin::pk
