#include "crypto/pk/BuiltInPublicKeys.h"

#include "core/Error.h"
#include "crypto/AlgorithmIds.h"
#include "crypto/CryptoErrors.h"
#include "crypto/CryptoProvider.h"
#include "crypto/bigint/BigInt.h"
#include "crypto/pk/BigBytes.h"
#include "crypto/pk/Der.h"
#include "crypto/pk/PublicKeyMessages.h"

namespace pelorin {

namespace {

ByteString Minimal(std::string_view bytes) {
  return ByteString(bytes.substr(bytes.size() - pk::SignificantLength(bytes)));
}

[[noreturn]] void UnsupportedProperty(std::string_view name) {
  throw EKvCryptoKeyError(Format(msg::kUnsupportedProperty, ByteString(name).c_str()));
}

// The number a property name stands for (const or not, following the key), or null.
template <class Numbers>
auto FieldOf(Numbers& rsa, std::string_view name) -> decltype(&rsa.n) {
  if (name == prop::kRsaModulus) return &rsa.n;
  if (name == prop::kRsaPublicExponent) return &rsa.e;
  if (name == prop::kRsaPrivateExponent) return &rsa.d;
  if (name == prop::kRsaPrime1) return &rsa.p;
  if (name == prop::kRsaPrime2) return &rsa.q;
  if (name == prop::kRsaExponent1) return &rsa.dp;
  if (name == prop::kRsaExponent2) return &rsa.dq;
  if (name == prop::kRsaCoefficient) return &rsa.qinv;
  return nullptr;
}
template <class Numbers>
auto FieldOf(Numbers& dsa, std::string_view name) -> decltype(&dsa.y) {
  if (name == prop::kDsaP) return &dsa.p;
  if (name == prop::kDsaQ) return &dsa.q;
  if (name == prop::kDsaG) return &dsa.g;
  if (name == prop::kDsaY) return &dsa.y;
  if (name == prop::kDsaX) return &dsa.x;
  return nullptr;
}

void WipeAll(std::initializer_list<ByteString*> fields) {
  for (ByteString* field : fields) {
    SecureWipe(*field);
    field->clear();
  }
}

}  // namespace

void TKvBuiltInPublicKeyBase::SetIV(std::string_view) {
  throw EKvCryptoKeyError(msg::kUnsupportedOperation);
}
void TKvBuiltInPublicKeyBase::SetValue(std::string_view) {
  throw EKvCryptoKeyError(msg::kUnsupportedOperation);
}

// --- RSA

int TKvBuiltInRSAKey::Algorithm() const { return kAlgRSA; }

void TKvBuiltInRSAKey::Reset() {
  WipeAll({&numbers_.n, &numbers_.e});
  ClearSecret();
}

void TKvBuiltInRSAKey::ClearSecret() {
  WipeAll({&numbers_.d, &numbers_.p, &numbers_.q, &numbers_.dp, &numbers_.dq, &numbers_.qinv});
}

void TKvBuiltInRSAKey::Generate(int bits) {
  const int limit = Provider() != nullptr ? Provider()->Options().MaxPublicKeySize : 0;
  if (limit > 0 && bits > limit) throw EKvBuiltInCryptoProviderError(pk::msg::kPublicKeyTooLong);
  if (bits < 64) throw EKvBuiltInCryptoProviderError(pk::msg::kBadKeyMaterial);
  PBigInt p = BigNew(), q = BigNew(), n = BigNew(), e = BigNew(), g = BigNew(), s = BigNew(),
          m1 = BigNew();
  BigFromHex(*e, "10001");
  for (;;) {
    BigRandomPrime(*p, bits / 2, true);
    BigRandomPrime(*q, bits - bits / 2, true);
    if (BigEqual(*p, *q)) continue;
    bool coprime = true;
    for (TBigInt* factor : {p.get(), q.get()}) {
      BigSubWord(*factor, 1, *m1);
      BigExtGcd(*e, *m1, *g, *s);
      coprime = coprime && BigEqual(*g, *BigNew());
    }
    if (coprime) break;
  }
  BigMul(*p, *q, *n);
  Reset();
  numbers_.n = pk::BigToMinimalBytes(*n);
  numbers_.e = pk::BigToMinimalBytes(*e);
  numbers_.p = pk::BigToMinimalBytes(*p);
  numbers_.q = pk::BigToMinimalBytes(*q);
  pk::CompleteRsaCrt(numbers_);
}

void TKvBuiltInRSAKey::ImportPublic(std::string_view blob) {
  std::string_view sequence, n, e;
  if (!DerRead(blob, kDerSequence, sequence) || !blob.empty() ||
      !DerRead(sequence, kDerInteger, n) || !DerRead(sequence, kDerInteger, e) ||
      !sequence.empty() || pk::SignificantLength(n) == 0 || pk::SignificantLength(e) == 0)
    throw EKvBuiltInCryptoProviderError(pk::msg::kBadKeyMaterial);
  Reset();
  numbers_.n = Minimal(n);
  numbers_.e = Minimal(e);
}

ByteString TKvBuiltInRSAKey::ExportPublic() const {
  if (!IsPublic()) throw EKvBuiltInCryptoProviderError(pk::msg::kBadKeyMaterial);
  return DerElement(kDerSequence, DerUnsigned(numbers_.n) + DerUnsigned(numbers_.e));
}

std::unique_ptr<TKvCustomCryptoKey> TKvBuiltInRSAKey::Clone() const {
  auto copy = std::make_unique<TKvBuiltInRSAKey>(Provider());
  copy->numbers_ = numbers_;
  copy->SetMode(Mode());
  return copy;
}

ByteString TKvBuiltInRSAKey::GetProperty(std::string_view name) const {
  const ByteString* field = FieldOf(numbers_, name);
  if (field == nullptr) UnsupportedProperty(name);
  return *field;
}

void TKvBuiltInRSAKey::SetProperty(std::string_view name, std::string_view value) {
  ByteString* field = FieldOf(numbers_, name);
  if (field == nullptr) UnsupportedProperty(name);
  *field = Minimal(value);
  const bool factors =
      name == prop::kRsaPrime1 || name == prop::kRsaPrime2 || name == prop::kRsaPrivateExponent;
  if (factors && !numbers_.p.empty() && !numbers_.q.empty() && !numbers_.n.empty())
    pk::CompleteRsaCrt(numbers_);
}

bool TKvBuiltInRSAKey::Equals(const TKvCustomCryptoKey& other) const {
  auto* rsa = dynamic_cast<const TKvBuiltInRSAKey*>(&other);
  return rsa != nullptr && rsa->numbers_.n == numbers_.n && rsa->numbers_.e == numbers_.e &&
         rsa->numbers_.d == numbers_.d;
}

// --- DSA

int TKvBuiltInDSAKey::Algorithm() const { return kAlgDSA; }

void TKvBuiltInDSAKey::Reset() {
  WipeAll({&numbers_.p, &numbers_.q, &numbers_.g, &numbers_.y});
  ClearSecret();
}

void TKvBuiltInDSAKey::ClearSecret() { WipeAll({&numbers_.x}); }

void TKvBuiltInDSAKey::Generate(int) { throw EKvCryptoKeyError(msg::kNotImplemented); }

std::unique_ptr<TKvCustomCryptoKey> TKvBuiltInDSAKey::Clone() const {
  auto copy = std::make_unique<TKvBuiltInDSAKey>(Provider());
  copy->numbers_ = numbers_;
  copy->SetMode(Mode());
  return copy;
}

ByteString TKvBuiltInDSAKey::GetProperty(std::string_view name) const {
  const ByteString* field = FieldOf(numbers_, name);
  if (field == nullptr) UnsupportedProperty(name);
  return *field;
}

void TKvBuiltInDSAKey::SetProperty(std::string_view name, std::string_view value) {
  ByteString* field = FieldOf(numbers_, name);
  if (field == nullptr) UnsupportedProperty(name);
  *field = Minimal(value);
}

bool TKvBuiltInDSAKey::Equals(const TKvCustomCryptoKey& other) const {
  auto* dsa = dynamic_cast<const TKvBuiltInDSAKey*>(&other);
  return dsa != nullptr && dsa->numbers_.p == numbers_.p && dsa->numbers_.q == numbers_.q &&
         dsa->numbers_.g == numbers_.g && dsa->numbers_.y == numbers_.y &&
         dsa->numbers_.x == numbers_.x;
}

}  // namespace pelorin
