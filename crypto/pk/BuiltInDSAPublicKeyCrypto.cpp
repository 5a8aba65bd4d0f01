#include "crypto/pk/BuiltInDSAPublicKeyCrypto.h"

#include <cstring>

#include "crypto/CryptoErrors.h"
#include "crypto/pk/BigBytes.h"
#include "crypto/pk/Dsa.h"
#include "crypto/pk/PublicKeyMessages.h"

namespace pelorin {

namespace {

[[noreturn]] void Fail(const char* message) { throw EKvBuiltInCryptoProviderError(message); }

}  // namespace

void TKvBuiltInDSAPublicKeyCrypto::SetKey(TKvCustomCryptoKey* key) {
  key_ = dynamic_cast<TKvBuiltInDSAKey*>(key);
  if (key != nullptr && key_ == nullptr) Fail(pk::msg::kInvalidKeyMaterialType);
}

int TKvBuiltInDSAPublicKeyCrypto::KeyBits() const { return key_ != nullptr ? key_->Bits() : 0; }

const pk::TDsaNumbers& TKvBuiltInDSAPublicKeyCrypto::Numbers() const {
  if (key_ == nullptr || !key_->IsPublic()) Fail(pk::msg::kBadKeyMaterial);
  return key_->Numbers();
}

std::uint64_t TKvBuiltInDSAPublicKeyCrypto::EstimateOutputSize(TKvPublicKeyOperation,
                                                               std::string_view) {
  return 2 * pk::SignificantLength(Numbers().q) + 16;  // two INTEGERs in a SEQUENCE
}

std::size_t TKvBuiltInDSAPublicKeyCrypto::Run(TKvPublicKeyOperation operation,
                                              std::string_view input, std::uint8_t* out,
                                              std::size_t room) {
  if (operation == TKvPublicKeyOperation::kEncrypt || operation == TKvPublicKeyOperation::kDecrypt)
    Fail(msg::kUnsupportedOperation);
  if (operation != TKvPublicKeyOperation::kSignDetached) Fail(pk::msg::kOnlyDetachedSigning);
  auto [r, s] = pk::DsaSign(Numbers(), DigestOf(input), hashAlgorithm_);
  ByteString der = pk::DsaSignatureToDer(r, s);
  if (der.size() > room) Fail(msg::kBufferTooSmall);
  std::memcpy(out, der.data(), der.size());
  return der.size();
}

int TKvBuiltInDSAPublicKeyCrypto::Verify(std::string_view input, std::string_view signature) {
  const pk::TDsaNumbers& key = Numbers();
  auto rs = pk::DsaSignatureFromDer(signature);
  if (!rs) return 1;
  return pk::DsaVerify(key, DigestOf(input), rs->first, rs->second);
}

}  // namespace pelorin
