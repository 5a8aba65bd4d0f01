#pragma once
// The public-key operations the SSH layer needs, in one small adapter over the crypto facades
// (TKvRSAPublicKeyCrypto / TKvDSAPublicKeyCrypto with their key materials): RSASSA-PKCS1-v1_5
// verification (the "ssh-rsa" signature), DSA verification with SHA-1 ("ssh-dss"), RSAES-OAEP
// encryption (RSA key exchange); and the conversions between unsigned big-endian byte
// strings and TBigInt that Diffie-Hellman uses. Failures of the key material (an even
// modulus, say) raise the crypto layer's exceptions; callers map them to their own results.
#include <cstddef>
#include <string_view>

#include "core/ByteString.h"
#include "crypto/bigint/BigInt.h"
#include "crypto/hash/Digest.h"

namespace pelorin {

PBigInt BigFromMagnitude(std::string_view magnitude);
// The value as an unsigned big-endian magnitude without leading zero bytes ("" for zero).
ByteString BigToMagnitude(const TBigInt& n);
// Number of significant bits of an unsigned big-endian magnitude.
int MagnitudeBits(std::string_view magnitude);

// RSASSA-PKCS1-v1_5 over `message` with `hash`: the signature must be at most the modulus
// length, below the modulus, and open to exactly the EMSA-PKCS1-v1_5 encoding of that digest
// (a DigestInfo of another hash is invalid).
bool VerifyRsaPkcs1(std::string_view modulus, std::string_view exponent, std::string_view message,
                    std::string_view signature, TDigest::Kind hash = TDigest::kSHA1);

// DSA over SHA-1(`message`) with r and s as big-endian magnitudes; r and s outside 1 .. q-1
// are invalid (not an error).
bool VerifyDsaSha1(std::string_view p, std::string_view q, std::string_view g, std::string_view y,
                   std::string_view message, std::string_view r, std::string_view s);

// RSAES-OAEP (PKCS #1 v2.1) with `hash` for the label hash and MGF1, empty label. Returns the
// ciphertext as modulus-length bytes. Raises when the
// message exceeds k - 2·hLen - 2 bytes (the facade's "Input too long").
ByteString EncryptRsaOaep(std::string_view modulus, std::string_view exponent,
                          std::string_view message, TDigest::Kind hash);

}  // namespace pelorin
