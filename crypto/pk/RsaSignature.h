#pragma once
// RSA PKCS #1 v1.5 signatures (EMSA-PKCS1-v1_5 with DigestInfo) on top of Rsa.h.
//
// Verification checks the whole recovered block: 00 01, at least eight FF, 00, then exactly
// one DigestInfo that ends the block and names the hash. Anything looser would let anyone
// forge signatures for keys with a small public exponent (garbage hidden in the padding or
// after the digest), so every other block, block type 2 included, is invalid.
#include <string_view>

#include "core/ByteString.h"
#include "crypto/pk/Rsa.h"

namespace pelorin::pk {

struct TRsaSignatureOptions {
  bool useAlgorithmPrefix = true;  // DigestInfo around the digest (off: the bare digest)
  bool inputIsHash = false;        // the data given is already the digest
  int hashAlgorithm = 0x7101;      // hashing without a DigestInfo, and for signing
  bool combinedMd5Sha1 = false;    // the SSL scheme: a bare 36-byte MD5+SHA-1 digest
};

// 0 valid, 1 invalid. A DigestInfo naming a hash the engines lack raises
// "Unsupported algorithm (%d)"; a malformed block is merely invalid.
int RsaVerifyPkcs1(const TRsaNumbers& key, std::string_view data, std::string_view signature,
                   const TRsaSignatureOptions& options = {});
// The k-byte signature; "Input too long" when the encoded digest does not fit the key.
ByteString RsaSignPkcs1(const TRsaNumbers& key, std::string_view data,
                        const TRsaSignatureOptions& options = {});

}  // namespace pelorin::pk
