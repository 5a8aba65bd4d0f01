/*
 * Derives the DSA per-signature k with the HMAC-DRBG of RFC 6979, built on ComputeDigest so any
 * hash the framework can compute can drive it. DsaNonce seeds K and V from x, the reduced digest
 * and the optional extra bytes. It then draws qBits-long candidates until one falls in 1..q−1. The
 * HMAC key block, the seed and K are wiped once used.
 */
#include "crypto/pk/DsaNonce.h"

#include "crypto/bigint/BigInt.h"
#include "crypto/pk/BigBytes.h"
#include "crypto/pk/DigestInfo.h"

namespace pelorin::pk {

namespace {

// Digest lengths above 32 bytes, such as 48 or 64, select a 128-byte HMAC block; shorter ones
// select 64 bytes.
std::size_t HmacBlockSize(int hashAlgorithm) { return DigestLength(hashAlgorithm) > 32 ? 128 : 64; }

// Computes HMAC as H((K ⊕ opad) ‖ H((K ⊕ ipad) ‖ message)). A key longer than the block is hashed
// first, then zero-padded to the block length.
ByteString Hmac(int hashAlgorithm, std::string_view key, std::string_view message) {
  const std::size_t block = HmacBlockSize(hashAlgorithm);
  ByteString k = key.size() > block ? ComputeDigest(hashAlgorithm, key) : ByteString(key);
  k.resize(block, '\0');
  ByteString inner(k), outer(k);
  for (std::size_t i = 0; i < block; ++i) {
    inner[i] ^= 0x36;
    outer[i] ^= 0x5c;
  }
  inner.append(message);
  outer += ComputeDigest(hashAlgorithm, inner);
  SecureWipe(k);
  SecureWipe(inner);
  return ComputeDigest(hashAlgorithm, outer);
}

// The leftmost qlen bits of `bytes` as a number.
PBigInt BitsToInt(std::string_view bytes, int qBits) {
  PBigInt n = BigFromByteString(bytes);
  // For example, a 32-byte digest with a 160-bit q has an excess of 96, so it is shifted right by
  // 96 bits. A shorter input is left as it is.
  const int excess = static_cast<int>(8 * bytes.size()) - qBits;
  if (excess > 0) BigShr(*n, excess);
  return n;
}

}  // namespace

ByteString DsaNonce(std::string_view qBytes, std::string_view xBytes, std::string_view digest,
                    int hashAlgorithm, std::string_view extra) {
  PBigInt q = BigFromByteString(qBytes);
  const int qBits = BigBitCount(*q);
  const std::size_t rLength = (static_cast<std::size_t>(qBits) + 7) / 8;
  // int2octets(x) ‖ bits2octets(h1), the seed material.
  PBigInt h = BitsToInt(digest, qBits);
  // Since h < 2^qBits ≤ 2q, one subtraction yields h mod q.
  if (!BigGreater(*q, *h)) BigSub(*h, *q, *h);
  // x and h are each padded to rLength bytes (20 for a 160-bit q); the extra bytes follow as
  // given.
  ByteString seed = BigToFixedBytes(*BigFromByteString(xBytes), rLength) +
                    BigToFixedBytes(*h, rLength) + ByteString(extra);

  const std::size_t hLength = DigestLength(hashAlgorithm);
  // V starts as hLength bytes of 0x01 and K as zeros. The two K/V rounds that follow mix in the
  // seed, behind separator byte 0x00 and then 0x01.
  ByteString v(hLength, '\x01'), k(hLength, '\0');
  k = Hmac(hashAlgorithm, k, v + ByteString(1, '\0') + seed);
  v = Hmac(hashAlgorithm, k, v);
  k = Hmac(hashAlgorithm, k, v + ByteString(1, '\x01') + seed);
  v = Hmac(hashAlgorithm, k, v);
  SecureWipe(seed);
  for (;;) {
    ByteString t;
    // V blocks are concatenated until T holds at least qBits bits; e.g. one 32-byte block suffices
    // for a 160-bit q.
    while (8 * t.size() < static_cast<std::size_t>(qBits)) {
      v = Hmac(hashAlgorithm, k, v);
      t += v;
    }
    PBigInt candidate = BitsToInt(t, qBits);
    // Only a candidate in 1..q−1 is returned. Otherwise K and V are refreshed without the seed,
    // and the loop draws again.
    if (!BigIsZero(*candidate) && BigGreater(*q, *candidate)) {
      ByteString nonce = BigToMinimalBytes(*candidate);
      SecureWipe(k);
      return nonce;
    }
    k = Hmac(hashAlgorithm, k, v + ByteString(1, '\0'));
    v = Hmac(hashAlgorithm, k, v);
  }
}

}  // namespace pelorin::pk
