#include "crypto/pk/BuiltInEd25519.h"

#include <cstring>

#include "core/Error.h"
#include "crypto/AlgorithmIds.h"
#include "crypto/CryptoErrors.h"
#include "crypto/curve25519/Ed25519.h"
#include "crypto/pk/PublicKeyMessages.h"
#include "crypto/random/Random.h"

namespace pelorin {

namespace {

[[noreturn]] void Fail(const char* message) { throw EKvBuiltInCryptoProviderError(message); }

std::span<const std::uint8_t, 32> Span32(const ByteString& s) {
  return std::span<const std::uint8_t, 32>(reinterpret_cast<const std::uint8_t*>(s.data()), 32);
}

}  // namespace

int TKvBuiltInEd25519Key::Algorithm() const { return kAlgEd25519; }

void TKvBuiltInEd25519Key::Reset() {
  SecureWipe(public_);
  public_.clear();
  ClearSecret();
}

void TKvBuiltInEd25519Key::ClearSecret() {
  SecureWipe(seed_);
  seed_.clear();
}

void TKvBuiltInEd25519Key::Generate(int bits) {
  if (bits != 0 && bits != 256) throw EKvCryptoKeyError(msg::kInvalidInputBlockSize);
  ByteString seed(32, '\0');
  RandomBuffer(seed.data(), seed.size());
  SetProperty(prop::kEd25519Seed, seed);
  SecureWipe(seed);
}

void TKvBuiltInEd25519Key::ImportPublic(std::string_view blob) {
  SetProperty(prop::kEd25519Public, blob);
}

ByteString TKvBuiltInEd25519Key::ExportPublic() const { return public_; }

std::unique_ptr<TKvCustomCryptoKey> TKvBuiltInEd25519Key::Clone() const {
  auto copy = std::make_unique<TKvBuiltInEd25519Key>(Provider());
  copy->public_ = public_;
  copy->seed_ = seed_;
  copy->SetMode(Mode());
  return copy;
}

ByteString TKvBuiltInEd25519Key::GetProperty(std::string_view name) const {
  if (name == prop::kEd25519Public) return public_;
  if (name == prop::kEd25519Seed) return seed_;
  throw EKvCryptoKeyError(Format(msg::kUnsupportedProperty, ByteString(name).c_str()));
}

void TKvBuiltInEd25519Key::SetProperty(std::string_view name, std::string_view value) {
  if (name != prop::kEd25519Public && name != prop::kEd25519Seed)
    throw EKvCryptoKeyError(Format(msg::kUnsupportedProperty, ByteString(name).c_str()));
  if (value.empty()) {  // clears that part
    if (name == prop::kEd25519Seed)
      ClearSecret();
    else
      Reset();
    return;
  }
  if (value.size() != 32) throw EKvCryptoKeyError(msg::kInvalidPropertyValue);
  if (name == prop::kEd25519Public) {
    ClearSecret();  // a new public key no longer belongs to the old seed
    public_ = ByteString(value);
    return;
  }
  seed_ = ByteString(value);
  const auto publicKey = curve25519::Ed25519PublicKey(Span32(seed_));
  public_.assign(publicKey.begin(), publicKey.end());
}

bool TKvBuiltInEd25519Key::Equals(const TKvCustomCryptoKey& other) const {
  auto* ed = dynamic_cast<const TKvBuiltInEd25519Key*>(&other);
  return ed != nullptr && ed->public_ == public_ && ed->seed_ == seed_;
}

void TKvBuiltInEd25519PublicKeyCrypto::SetKey(TKvCustomCryptoKey* key) {
  key_ = dynamic_cast<TKvBuiltInEd25519Key*>(key);
  if (key != nullptr && key_ == nullptr) Fail(pk::msg::kInvalidKeyMaterialType);
}

int TKvBuiltInEd25519PublicKeyCrypto::KeyBits() const { return key_ != nullptr ? key_->Bits() : 0; }

std::uint64_t TKvBuiltInEd25519PublicKeyCrypto::EstimateOutputSize(TKvPublicKeyOperation,
                                                                   std::string_view) {
  return curve25519::kEd25519SignatureSize;
}

std::size_t TKvBuiltInEd25519PublicKeyCrypto::Run(TKvPublicKeyOperation operation,
                                                  std::string_view input, std::uint8_t* out,
                                                  std::size_t room) {
  if (operation == TKvPublicKeyOperation::kEncrypt || operation == TKvPublicKeyOperation::kDecrypt)
    Fail(msg::kUnsupportedOperation);
  if (operation != TKvPublicKeyOperation::kSignDetached) Fail(pk::msg::kOnlyDetachedSigning);
  if (inputIsHash_) Fail(msg::kUnsupportedOperation);
  if (key_ == nullptr || !key_->IsSecret()) Fail(pk::msg::kBadKeyMaterial);
  if (room < curve25519::kEd25519SignatureSize) Fail(msg::kBufferTooSmall);
  const auto signature =
      curve25519::Ed25519Sign(Span32(key_->Seed()), Span32(key_->PublicKey()), AsBytes(input));
  std::memcpy(out, signature.data(), signature.size());
  return signature.size();
}

int TKvBuiltInEd25519PublicKeyCrypto::Verify(std::string_view input, std::string_view signature) {
  if (inputIsHash_) Fail(msg::kUnsupportedOperation);
  if (key_ == nullptr || !key_->IsPublic()) Fail(pk::msg::kBadKeyMaterial);
  if (signature.size() != curve25519::kEd25519SignatureSize) return 1;
  const bool valid =
      curve25519::Ed25519Verify(Span32(key_->PublicKey()), AsBytes(input),
                                std::span<const std::uint8_t, 64>(
                                    reinterpret_cast<const std::uint8_t*>(signature.data()), 64));
  return valid ? 0 : 1;
}

}  // namespace pelorin
