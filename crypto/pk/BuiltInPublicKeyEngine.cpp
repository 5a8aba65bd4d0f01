#include "crypto/pk/BuiltInPublicKeyEngine.h"

#include "core/Error.h"
#include "crypto/CryptoErrors.h"
#include "crypto/CryptoProperties.h"
#include "crypto/pk/DigestInfo.h"
#include "crypto/pk/PublicKeyMessages.h"

namespace pelorin {

ByteString TKvBuiltInPublicKeyEngine::GetProperty(std::string_view name) const {
  if (name == prop::kUseAlgorithmPrefix) return BoolToProperty(useAlgorithmPrefix_);
  if (name == prop::kInputIsHash) return BoolToProperty(inputIsHash_);
  if (name == prop::kHashAlgorithm)
    return IntToProperty(static_cast<std::uint32_t>(hashAlgorithm_));
  if (name == prop::kAlgScheme) return scheme_;
  if (name == prop::kSaltSize) return IntToProperty(static_cast<std::uint32_t>(saltSize_));
  if (name == prop::kTrailerField) return IntToProperty(static_cast<std::uint32_t>(trailerField_));
  if (name == prop::kMgfAlgorithm) return IntToProperty(static_cast<std::uint32_t>(mgfAlgorithm_));
  if (name == prop::kHashFuncOid) return hashFuncOid_;
  if (name == prop::kStrLabel) return label_;
  throw EKvBuiltInCryptoProviderError(Format(msg::kUnsupportedProperty, ByteString(name).c_str()));
}

void TKvBuiltInPublicKeyEngine::SetProperty(std::string_view name, std::string_view value) {
  auto asInt = [&](int current) {
    return static_cast<int>(PropertyToInt(value, static_cast<std::uint32_t>(current)));
  };
  if (name == prop::kUseAlgorithmPrefix) {
    useAlgorithmPrefix_ = PropertyToBool(value, useAlgorithmPrefix_);
  } else if (name == prop::kInputIsHash) {
    inputIsHash_ = PropertyToBool(value, inputIsHash_);
  } else if (name == prop::kHashAlgorithm) {
    hashAlgorithm_ = asInt(hashAlgorithm_);
  } else if (name == prop::kAlgScheme) {
    if (value != "pkcs#1" && value != "oaep" && value != "pss")
      throw EKvBuiltInCryptoProviderError(
          Format(pk::msg::kUnsupportedPropertyValue, ByteString(value).c_str()));
    scheme_ = value;
  } else if (name == prop::kSaltSize) {
    saltSize_ = asInt(saltSize_);
  } else if (name == prop::kTrailerField) {
    trailerField_ = asInt(trailerField_);
  } else if (name == prop::kMgfAlgorithm) {
    mgfAlgorithm_ = asInt(mgfAlgorithm_);
  } else if (name == prop::kHashFuncOid) {
    hashFuncOid_ = value;
  } else if (name == prop::kStrLabel) {
    label_ = value;
  } else {
    throw EKvBuiltInCryptoProviderError(
        Format(msg::kUnsupportedProperty, ByteString(name).c_str()));
  }
}

ByteString TKvBuiltInPublicKeyEngine::DigestOf(std::string_view input) const {
  return inputIsHash_ ? ByteString(input) : pk::ComputeDigest(hashAlgorithm_, input);
}

}  // namespace pelorin
