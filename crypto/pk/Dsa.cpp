/*
 * Implements DSA signing and verification on big integers built from the big-endian fields of
 * TDsaNumbers, plus the DER form of (r, s). DsaSign draws a hedged k from DsaNonce and hands it to
 * DsaSignWithK, retrying with new random input until r and s are both nonzero. DsaVerify turns
 * out-of-range values into the result 1 instead of an error, and raises only when the key lacks
 * its public part. Every number is rebuilt from bytes on each call, and no state is kept between
 * calls.
 */
#include "crypto/pk/Dsa.h"

#include "crypto/CryptoErrors.h"
#include "crypto/bigint/BigInt.h"
#include "crypto/pk/BigBytes.h"
#include "crypto/pk/Der.h"
#include "crypto/pk/DsaNonce.h"
#include "crypto/pk/PublicKeyMessages.h"
#include "crypto/random/Random.h"

namespace pelorin::pk {

namespace {

// A field counts as present when SignificantLength reports a nonzero length.
bool Present(std::string_view bytes) { return SignificantLength(bytes) != 0; }

// The digest as a number, cut to q's byte length from the left.
PBigInt DigestNumber(std::string_view digest, std::size_t qLength) {
  // For example, a 32-byte SHA-256 digest with a 20-byte q keeps only its first 20 bytes.
  if (digest.size() > qLength) digest = digest.substr(0, qLength);
  return BigFromByteString(digest);
}

// (a · b) mod m
void MulMod(const TBigInt& a, const TBigInt& b, const TBigInt& m, TBigInt& out) {
  BigMul(a, b, out);
  BigMod(out, m, out);
}

// Prepends 0x00 when the top bit is set so the INTEGER stays non-negative: 8F 12 becomes 00 8F 12.
// An empty value becomes the single byte 00, the INTEGER zero.
ByteString DerInteger(std::string_view value) {
  ByteString contents(value);
  if (contents.empty() || (static_cast<std::uint8_t>(contents[0]) & 0x80))
    contents.insert(0, 1, '\0');
  return DerElement(kDerInteger, contents);
}

}  // namespace

bool TDsaNumbers::HasPublic() const { return Present(p) && Present(q) && Present(g) && Present(y); }
bool TDsaNumbers::HasSecret() const { return HasPublic() && Present(x); }
// Bit length of p as a number, e.g. 1024 for a 128-byte p whose top bit is set.
int TDsaNumbers::Bits() const { return BigBitCount(*BigFromByteString(p)); }

int DsaVerify(const TDsaNumbers& key, std::string_view digest, std::string_view rBytes,
              std::string_view sBytes) {
  if (!key.HasPublic()) throw EKvBuiltInCryptoProviderError(msg::kBadKeyMaterial);
  PBigInt p = BigFromByteString(key.p), q = BigFromByteString(key.q), g = BigFromByteString(key.g);
  PBigInt y = BigFromByteString(key.y), r = BigFromByteString(rBytes),
          s = BigFromByteString(sBytes);
  // 0 < r < q and 0 < s < q, else the signature is simply invalid.
  if (BigIsZero(*r) || BigIsZero(*s) || !BigGreater(*q, *r) || !BigGreater(*q, *s)) return 1;
  // Domain values that cannot belong to a valid key (q, g or y above p, or an even p) also count
  // as invalid rather than raising.
  if (BigGreater(*q, *p) || BigGreater(*g, *p) || BigGreater(*y, *p) || BigIsEven(*p)) return 1;
  PBigInt h = DigestNumber(digest, SignificantLength(key.q));
  PBigInt w = BigNew(), gcd = BigNew(), u1 = BigNew(), u2 = BigNew(), v1 = BigNew(), v2 = BigNew();
  // Computes w = s⁻¹ mod q with the extended GCD. Then u1 = H·w mod q and u2 = r·w mod q, and v =
  // (g^u1 · y^u2 mod p) mod q must equal r.
  BigExtGcd(*s, *q, *gcd, *w);
  if (!BigEqual(*gcd, *BigNew())) return 1;  // s has no inverse: q is not prime
  MulMod(*h, *w, *q, *u1);
  MulMod(*r, *w, *q, *u2);
  BigModPow(*g, *u1, *p, *v1);
  BigModPow(*y, *u2, *p, *v2);
  MulMod(*v1, *v2, *p, *v1);
  BigMod(*v1, *q, *v1);
  return BigEqual(*v1, *r) ? 0 : 1;
}

namespace {

void CheckSigningKey(const TDsaNumbers& key) {
  if (!key.HasSecret()) throw EKvBuiltInCryptoProviderError(msg::kBadKeyMaterial);
  PBigInt p = BigFromByteString(key.p), q = BigFromByteString(key.q), x = BigFromByteString(key.x);
  // Refuses an even p or q, and an x not below q, before any secret arithmetic runs.
  if (BigIsEven(*p) || BigIsEven(*q) || !BigGreater(*q, *x))
    throw EKvBuiltInCryptoProviderError(msg::kBadKeyMaterial);
}

}  // namespace

std::optional<std::pair<ByteString, ByteString>> DsaSignWithK(const TDsaNumbers& key,
                                                              std::string_view digest,
                                                              std::string_view kBytes) {
  CheckSigningKey(key);
  PBigInt p = BigFromByteString(key.p), q = BigFromByteString(key.q), g = BigFromByteString(key.g);
  PBigInt x = BigFromByteString(key.x), k = BigFromByteString(kBytes);
  // A k outside 1..q−1 is rejected rather than reduced.
  if (BigIsZero(*k) || !BigGreater(*q, *k)) return std::nullopt;
  PBigInt h = DigestNumber(digest, SignificantLength(key.q));
  PBigInt kInverse = BigNew(), gcd = BigNew(), r = BigNew(), s = BigNew();
  // r = (g^k mod p) mod q, s = k⁻¹·(H + x·r) mod q
  BigModPow(*g, *k, *p, *r);
  BigMod(*r, *q, *r);
  BigExtGcd(*k, *q, *gcd, *kInverse);
  MulMod(*x, *r, *q, *s);
  // The sum H + x·r is left unreduced here; the following MulMod brings it back below q.
  BigAdd(*s, *h, *s);
  MulMod(*s, *kInverse, *q, *s);
  // A zero r or s gives nullopt, so DsaSign tries again with a new k.
  if (BigIsZero(*r) || BigIsZero(*s)) return std::nullopt;
  return std::pair{BigToMinimalBytes(*r), BigToMinimalBytes(*s)};
}

std::pair<ByteString, ByteString> DsaSign(const TDsaNumbers& key, std::string_view digest,
                                          int hashAlgorithm) {
  // Checked once up front so a bad key raises before the retry loop; DsaSignWithK repeats the
  // check on every pass.
  CheckSigningKey(key);
  // k from the key and the digest (RFC 6979), hedged with fresh random bytes: neither a weak
  // generator nor a repeated digest can make two signatures share a k.
  for (;;) {
    // Fresh random bytes on each pass make every retry derive a different k.
    ByteString extra(32, '\0');
    RandomBuffer(extra.data(), extra.size());
    ByteString k = DsaNonce(key.q, key.x, digest, hashAlgorithm, extra);
    auto signature = DsaSignWithK(key, digest, k);
    // The nonce is wiped whether or not this k produced a signature.
    SecureWipe(k);
    if (signature) return *signature;
  }
}

ByteString DsaSignatureToDer(std::string_view r, std::string_view s) {
  return DerElement(kDerSequence, DerInteger(r) + DerInteger(s));
}

std::optional<std::pair<ByteString, ByteString>> DsaSignatureFromDer(std::string_view der) {
  std::string_view sequence, r, s;
  // Trailing bytes after the SEQUENCE, or a third element inside it, make the input invalid.
  if (!DerRead(der, kDerSequence, sequence) || !der.empty()) return std::nullopt;
  if (!DerRead(sequence, kDerInteger, r) || !DerRead(sequence, kDerInteger, s) || !sequence.empty())
    return std::nullopt;
  // Contents are returned unchanged, so a leading 0x00 added for the sign bit stays in place.
  return std::pair{ByteString(r), ByteString(s)};
}

}  // namespace pelorin::pk
