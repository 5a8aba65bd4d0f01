/*
 * Implements Ed25519 key derivation, signing and verification on top of the curve and scalar
 * layers. Expand hashes the 32-byte seed with SHA-512 into a clamped scalar and a nonce prefix,
 * held in ExpandedKey, which wipes both when it goes out of scope. Both Ed25519Sign overloads
 * expand the seed and hand the key to SignExpanded, so the public key must be known before signing
 * because it is hashed together with R. Verify decodes A and R strictly, recomputes k with the
 * same HashToScalar, and compares points.
 */
#include "crypto/curve25519/Ed25519.h"

#include <string.h>
#include <cstring>

#include "crypto/curve25519/Edwards25519.h"
#include "crypto/curve25519/Scalar25519.h"
#include "crypto/hash/Digest.h"

namespace pelorin::curve25519 {

namespace {

struct ExpandedKey {
  std::uint8_t scalar[32];  // clamped
  std::uint8_t prefix[32];
  ~ExpandedKey() {
    explicit_bzero(scalar, sizeof scalar);
    explicit_bzero(prefix, sizeof prefix);
  }
};

void Expand(std::span<const std::uint8_t, 32> seed, ExpandedKey& key) {
  std::uint8_t h[64];
  TDigest sha(TDigest::kSHA512);
  sha.Update(seed.data(), seed.size());
  sha.Final(h);
  std::memcpy(key.scalar, h, 32);
  std::memcpy(key.prefix, h + 32, 32);
  explicit_bzero(h, sizeof h);
  // Clamping clears the low three bits, so 0xFF becomes 0xF8 and the scalar is a multiple of 8.
  // The next two lines clear bit 255 and set bit 254.
  key.scalar[0] &= 248;
  key.scalar[31] &= 127;
  key.scalar[31] |= 64;
}

// SHA-512(first | second | message) mod L.
void HashToScalar(const std::uint8_t* first, const std::uint8_t* second,
                  std::span<const std::uint8_t> message, std::uint8_t* out) {
  std::uint8_t h[64];
  TDigest sha(TDigest::kSHA512);
  sha.Update(first, 32);
  sha.Update(second, 32);
  sha.Update(message.data(), message.size());
  sha.Final(h);
  ScalarReduce64(h, out);
  explicit_bzero(h, sizeof h);
}

}  // namespace

std::array<std::uint8_t, 32> Ed25519PublicKey(std::span<const std::uint8_t, 32> seed) {
  ExpandedKey key;
  Expand(seed, key);
  std::array<std::uint8_t, 32> out;
  EdEncode(out.data(), EdScalarMultBase(key.scalar));
  return out;
}

namespace {

std::array<std::uint8_t, 64> SignExpanded(const ExpandedKey& key, const std::uint8_t* publicKey,
                                          std::span<const std::uint8_t> message) {
  // r = SHA-512(prefix | M) mod L; R = [r]B.
  std::uint8_t h[64], r[32];
  TDigest sha(TDigest::kSHA512);
  sha.Update(key.prefix, 32);
  sha.Update(message.data(), message.size());
  sha.Final(h);
  // r depends only on the prefix and the message, so signing the same message with the same key
  // always gives the same signature.
  ScalarReduce64(h, r);
  explicit_bzero(h, sizeof h);
  std::array<std::uint8_t, 64> signature;
  EdEncode(signature.data(), EdScalarMultBase(r));

  // k = SHA-512(R | A | M) mod L; S = (r + k a) mod L.
  std::uint8_t k[32];
  // R's encoding already sits in the first 32 bytes of signature and is hashed from there, so it
  // must be written before this call. S then fills bytes 32 to 63.
  HashToScalar(signature.data(), publicKey, message, k);
  ScalarMulAdd(k, key.scalar, r, signature.data() + 32);
  explicit_bzero(r, sizeof r);
  return signature;
}

}  // namespace

std::array<std::uint8_t, 64> Ed25519Sign(std::span<const std::uint8_t, 32> seed,
                                         std::span<const std::uint8_t> message) {
  ExpandedKey key;
  Expand(seed, key);
  std::uint8_t publicKey[32];
  EdEncode(publicKey, EdScalarMultBase(key.scalar));
  return SignExpanded(key, publicKey, message);
}

std::array<std::uint8_t, 64> Ed25519Sign(std::span<const std::uint8_t, 32> seed,
                                         std::span<const std::uint8_t, 32> publicKey,
                                         std::span<const std::uint8_t> message) {
  ExpandedKey key;
  Expand(seed, key);
  return SignExpanded(key, publicKey.data(), message);
}

bool Ed25519Verify(std::span<const std::uint8_t, 32> publicKey,
                   std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t, 64> signature) {
  const std::uint8_t* s = signature.data() + 32;
  // Rejects S at or above L, so S and S + L are not both accepted.
  if (!ScalarIsCanonical(s)) return false;
  EdPoint a;
  if (!EdDecode(a, publicKey.data())) return false;
  EdPoint r;
  if (!EdDecode(r, signature.data())) return false;
  std::uint8_t k[32];
  // k is hashed from R's bytes as received, not from a re-encoding of the decoded point.
  HashToScalar(signature.data(), publicKey.data(), message, k);
  // [S]B - [k]A must be R; compared as points, R having been decoded strictly.
  const EdPoint check = EdDoubleScalarMultVartime(k, EdNegate(a), s);
  return EdEqual(check, r);
}

}  // namespace pelorin::curve25519
