#include "crypto/pk/Rsa.h"

#include <algorithm>

#include "crypto/CryptoErrors.h"
#include "crypto/bigint/BigInt.h"
#include "crypto/pk/BigBytes.h"
#include "crypto/pk/DigestInfo.h"
#include "crypto/pk/PublicKeyMessages.h"
#include "crypto/random/Random.h"

namespace pelorin::pk {

namespace {

[[noreturn]] void Fail(const char* message) { throw EKvBuiltInCryptoProviderError(message); }

bool Present(std::string_view bytes) { return SignificantLength(bytes) != 0; }

// a⁻¹ mod m, or nullopt when they share a factor.
std::optional<PBigInt> Inverse(const TBigInt& a, const TBigInt& m) {
  PBigInt g = BigNew(), s = BigNew();
  BigExtGcd(a, m, *g, *s);
  if (!BigEqual(*g, *BigNew())) return std::nullopt;
  return s;
}

}  // namespace

bool TRsaNumbers::HasPublic() const { return Present(n) && Present(e); }
bool TRsaNumbers::HasCrt() const {
  return Present(p) && Present(q) && Present(dp) && Present(dq) && Present(qinv);
}
bool TRsaNumbers::HasSecret() const { return Present(n) && (Present(d) || HasCrt()); }
std::size_t TRsaNumbers::ModulusLength() const { return SignificantLength(n); }
int TRsaNumbers::ModulusBits() const { return BigBitCount(*BigFromByteString(n)); }

void CompleteRsaCrt(TRsaNumbers& key) {
  if (!Present(key.p) || !Present(key.q)) return;
  PBigInt p = BigFromByteString(key.p), q = BigFromByteString(key.q), n = BigFromByteString(key.n);
  PBigInt product = BigNew(), p1 = BigNew(), q1 = BigNew(), reduced = BigNew();
  BigMul(*p, *q, *product);
  if (!BigEqual(*product, *n)) Fail(msg::kBadKeyMaterial);
  BigSubWord(*p, 1, *p1);
  BigSubWord(*q, 1, *q1);
  if (!Present(key.d)) {
    PBigInt phi = BigNew();
    BigMul(*p1, *q1, *phi);
    auto d = Inverse(*BigFromByteString(key.e), *phi);
    if (!d) Fail(msg::kBadKeyMaterial);
    key.d = BigToMinimalBytes(**d);
  }
  PBigInt d = BigFromByteString(key.d);
  BigMod(*d, *p1, *reduced);
  key.dp = BigToMinimalBytes(*reduced);
  BigMod(*d, *q1, *reduced);
  key.dq = BigToMinimalBytes(*reduced);
  auto qinv = Inverse(*q, *p);
  if (!qinv) Fail(msg::kBadKeyMaterial);
  key.qinv = BigToMinimalBytes(**qinv);
}

std::optional<ByteString> RsaPublicOperation(const TRsaNumbers& key, std::string_view input) {
  PBigInt n = BigFromByteString(key.n), x = BigFromByteString(input), out = BigNew();
  if (BigIsEven(*n)) Fail(msg::kBadKeyMaterial);  // an RSA modulus is odd
  if (!BigGreater(*n, *x)) return std::nullopt;
  BigModPow(*x, *BigFromByteString(key.e), *n, *out);
  return BigToFixedBytes(*out, key.ModulusLength());
}

namespace {

// c^d mod n, by the CRT numbers when the key has them.
void PrivateExponentiation(const TRsaNumbers& key, const TBigInt& c, const TBigInt& n, TBigInt& m) {
  if (key.HasCrt()) {
    // m1 = c^dp mod p, m2 = c^dq mod q, m = m2 + q·(qinv·(m1 − m2) mod p)
    PBigInt p = BigFromByteString(key.p), q = BigFromByteString(key.q);
    PBigInt m1 = BigNew(), m2 = BigNew(), h = BigNew();
    BigModPow(c, *BigFromByteString(key.dp), *p, *m1);
    BigModPow(c, *BigFromByteString(key.dq), *q, *m2);
    BigSub(*m1, *m2, *h);
    BigMul(*h, *BigFromByteString(key.qinv), *h);
    BigMod(*h, *p, *h);
    BigMul(*h, *q, *h);
    BigAdd(*m2, *h, m);
  } else {
    BigModPow(c, *BigFromByteString(key.d), n, m);
  }
}

}  // namespace

std::optional<ByteString> RsaPrivateOperation(const TRsaNumbers& key, std::string_view input) {
  PBigInt n = BigFromByteString(key.n), c = BigFromByteString(input), m = BigNew();
  if (BigIsEven(*n)) Fail(msg::kBadKeyMaterial);
  if (!BigGreater(*n, *c)) return std::nullopt;
  if (!Present(key.e)) {
    PrivateExponentiation(key, *c, *n, *m);
    return BigToFixedBytes(*m, key.ModulusLength());
  }
  // Blinding: the exponentiation runs on c·r^e for a fresh random r, so its timing tells
  // nothing about c; the result is unblinded with r⁻¹.
  PBigInt e = BigFromByteString(key.e), r = BigNew(), rInverse = BigNew(), g = BigNew(),
          blinded = BigNew();
  do {
    BigRandomBytes(*r, std::min<std::size_t>(key.ModulusLength() + 8, 3071));
    BigMod(*r, *n, *r);
    if (BigBitCount(*r) < 2) continue;
    BigExtGcd(*r, *n, *g, *rInverse);
  } while (BigBitCount(*r) < 2 || !BigEqual(*g, *BigNew()));
  BigModPow(*r, *e, *n, *blinded);
  BigMul(*blinded, *c, *blinded);
  BigMod(*blinded, *n, *blinded);
  PrivateExponentiation(key, *blinded, *n, *m);
  BigMul(*m, *rInverse, *m);
  BigMod(*m, *n, *m);
  // A result that does not map back (inconsistent key numbers) must not leave as a signature.
  PBigInt back = BigNew();
  BigModPow(*m, *e, *n, *back);
  if (!BigEqual(*back, *c)) Fail(msg::kBadKeyMaterial);
  return BigToFixedBytes(*m, key.ModulusLength());
}

ByteString EncodePkcs1Signature(std::string_view t, std::size_t k) {
  if (k < 11 || t.size() > k - 11) Fail(msg::kInputTooLong);
  ByteString em("\x00\x01", 2);
  em.append(k - 3 - t.size(), '\xFF');
  em.push_back('\0');
  em += t;
  return em;
}

std::optional<std::string_view> Pkcs1SignaturePayload(std::string_view em) {
  if (em.size() < 11 || em[0] != '\0' || em[1] != '\x01') return std::nullopt;
  std::size_t i = 2;
  while (i < em.size() && em[i] == '\xFF') ++i;
  if (i - 2 < 8 || i >= em.size() || em[i] != '\0') return std::nullopt;
  return em.substr(i + 1);
}

ByteString EncodePkcs1Encryption(std::string_view m, std::size_t k) {
  if (k < 11 || m.size() > k - 11) Fail(msg::kInputTooLong);
  ByteString ps(k - 3 - m.size(), '\0');
  for (char& c : ps)
    while (c == '\0') RandomBuffer(&c, 1);
  return ByteString("\x00\x02", 2) + ps + ByteString(1, '\0') + ByteString(m);
}

std::optional<ByteString> Pkcs1EncryptionPayload(std::string_view em) {
  if (em.size() < 11 || em[0] != '\0' || em[1] != '\x02') return std::nullopt;
  std::size_t zero = em.find('\0', 2);
  if (zero == std::string_view::npos || zero < 10) return std::nullopt;
  return ByteString(em.substr(zero + 1));
}

ByteString Mgf1(int hashAlgorithm, std::string_view seed, std::size_t length) {
  ByteString mask;
  ByteString block(seed);
  block.append(4, '\0');
  for (std::uint32_t counter = 0; mask.size() < length; ++counter) {
    for (int k = 0; k < 4; ++k) block[seed.size() + k] = static_cast<char>(counter >> (24 - 8 * k));
    mask += ComputeDigest(hashAlgorithm, block);
  }
  mask.resize(length);
  return mask;
}

ByteString EncodeOaep(std::string_view m, std::size_t k, int hashAlgorithm, std::string_view label,
                      std::string_view seed) {
  const std::size_t hLen = DigestLength(hashAlgorithm);
  if (k < 2 * hLen + 2 || m.size() > k - 2 * hLen - 2 || seed.size() != hLen)
    Fail(msg::kInputTooLong);
  ByteString db = ComputeDigest(hashAlgorithm, label);
  db.append(k - m.size() - 2 * hLen - 2, '\0');
  db.push_back('\x01');
  db += m;
  ByteString dbMask = Mgf1(hashAlgorithm, seed, db.size());
  for (std::size_t i = 0; i < db.size(); ++i) db[i] ^= dbMask[i];
  ByteString maskedSeed(seed);
  ByteString seedMask = Mgf1(hashAlgorithm, db, hLen);
  for (std::size_t i = 0; i < hLen; ++i) maskedSeed[i] ^= seedMask[i];
  return ByteString(1, '\0') + maskedSeed + db;
}

std::optional<ByteString> DecodeOaep(std::string_view em, std::size_t k, int hashAlgorithm,
                                     std::string_view label) {
  const std::size_t hLen = DigestLength(hashAlgorithm);
  if (em.size() != k || k < 2 * hLen + 2) return std::nullopt;
  ByteString seed(em.substr(1, hLen)), db(em.substr(1 + hLen));
  ByteString seedMask = Mgf1(hashAlgorithm, db, hLen);
  for (std::size_t i = 0; i < hLen; ++i) seed[i] ^= seedMask[i];
  ByteString dbMask = Mgf1(hashAlgorithm, seed, db.size());
  for (std::size_t i = 0; i < db.size(); ++i) db[i] ^= dbMask[i];
  // One verdict for every defect, so that a decryption oracle learns nothing about which.
  bool good = em[0] == '\0' && db.compare(0, hLen, ComputeDigest(hashAlgorithm, label)) == 0;
  std::size_t one = db.find_first_not_of('\0', hLen);
  good = good && one != ByteString::npos && db[one] == '\x01';
  if (!good) return std::nullopt;
  return db.substr(one + 1);
}

}  // namespace pelorin::pk
