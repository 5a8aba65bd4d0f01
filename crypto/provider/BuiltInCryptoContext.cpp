#include "crypto/provider/BuiltInCryptoContext.h"

#include "crypto/AlgorithmIds.h"
#include "crypto/CryptoErrors.h"

namespace pelorin {

TKvBuiltInCryptoContext::TKvBuiltInCryptoContext(TKvCustomCryptoProvider* provider, int algorithm,
                                                 int operation,
                                                 std::unique_ptr<TKvBuiltInSymmetricCrypto> engine)
    : TKvCustomCryptoContext(provider),
      kind_(kSymmetric),
      algorithm_(algorithm),
      operation_(operation),
      symmetric_(std::move(engine)) {}

TKvBuiltInCryptoContext::TKvBuiltInCryptoContext(TKvCustomCryptoProvider* provider, int algorithm,
                                                 int operation,
                                                 std::unique_ptr<TKvBuiltInPublicKeyCrypto> engine)
    : TKvCustomCryptoContext(provider),
      kind_(kPublicKey),
      algorithm_(algorithm),
      operation_(operation),
      publicKey_(std::move(engine)) {}

TKvBuiltInCryptoContext::TKvBuiltInCryptoContext(TKvCustomCryptoProvider* provider, int algorithm,
                                                 std::unique_ptr<TKvBuiltInHashFunction> engine)
    : TKvCustomCryptoContext(provider),
      kind_(kHash),
      algorithm_(algorithm),
      operation_(kOpHash),
      hash_(std::move(engine)) {}

int TKvBuiltInCryptoContext::AlgorithmClass() const { return AlgorithmClassCode(algorithm_); }

int TKvBuiltInCryptoContext::KeySize() const {
  switch (kind_) {
    case kSymmetric:
      return static_cast<int>(symmetric_->KeySize() * 8);
    case kPublicKey:
      return publicKey_->KeyBits();
    default:
      return 0;
  }
}

int TKvBuiltInCryptoContext::BlockSize() const {
  if (kind_ != kSymmetric) throw EKvCryptoProviderError(msg::kNotSymmetricContext);
  return static_cast<int>(symmetric_->BlockSize());
}

int TKvBuiltInCryptoContext::DigestSize() const {
  if (kind_ != kHash) throw EKvCryptoProviderError(msg::kNotHashContext);
  return static_cast<int>(hash_->DigestSize() * 8);
}

int TKvBuiltInCryptoContext::Mode() const {
  return kind_ == kSymmetric ? FacadeMode(symmetric_->Mode()) : 0;
}

int TKvBuiltInCryptoContext::Padding() const {
  return kind_ == kSymmetric ? symmetric_->Padding() : 0;
}

void TKvBuiltInCryptoContext::SetPadding(int padding) {
  if (kind_ == kSymmetric) symmetric_->SetPadding(padding);
}

ByteString TKvBuiltInCryptoContext::GetProperty(std::string_view name) const {
  switch (kind_) {
    case kSymmetric:
      return symmetric_->GetProperty(name);
    case kPublicKey:
      return publicKey_->GetProperty(name);
    default:
      throw EKvCryptoProviderError(Format(msg::kUnsupportedProperty, ByteString(name).c_str()));
  }
}

void TKvBuiltInCryptoContext::SetProperty(std::string_view name, std::string_view value) {
  switch (kind_) {
    case kSymmetric:
      return symmetric_->SetProperty(name, value);
    case kPublicKey:
      return publicKey_->SetProperty(name, value);
    default:
      return hash_->SetProperty(name, value);
  }
}

std::unique_ptr<TKvCustomCryptoContext> TKvBuiltInCryptoContext::Clone() const {
  if (kind_ != kHash) throw EKvCryptoProviderError(msg::kCannotCloneContext);
  return std::make_unique<TKvBuiltInCryptoContext>(Provider(), algorithm_, hash_->Clone());
}

std::uint64_t TKvBuiltInCryptoContext::EstimateOutputSize(std::uint64_t inLength) const {
  switch (kind_) {
    case kSymmetric:
      return symmetric_->EstimateOutputSize(inLength, operation_ == kOpEncrypt);
    case kPublicKey: {
      // Context operation codes 1..6 -> engine operations.
      static constexpr TKvPublicKeyOperation kMap[] = {
          TKvPublicKeyOperation::kEncrypt,      TKvPublicKeyOperation::kDecrypt,
          TKvPublicKeyOperation::kSign,         TKvPublicKeyOperation::kVerify,
          TKvPublicKeyOperation::kSignDetached, TKvPublicKeyOperation::kVerifyDetached};
      if (operation_ < 1 || operation_ > 6) throw EKvCryptoProviderError(msg::kInvalidContext);
      return publicKey_->EstimateOutputSize(kMap[operation_ - 1], spool_);
    }
    default:
      return hash_->DigestSize();
  }
}

}  // namespace pelorin
