#include "crypto/pk/BuiltInRSAPublicKeyCrypto.h"

#include <cstring>

#include "crypto/CryptoErrors.h"
#include "crypto/pk/DigestInfo.h"
#include "crypto/pk/PublicKeyMessages.h"
#include "crypto/random/Random.h"

namespace pelorin {

namespace {

[[noreturn]] void Fail(const char* message) { throw EKvBuiltInCryptoProviderError(message); }

std::size_t Deliver(std::string_view result, std::uint8_t* out, std::size_t room) {
  if (result.size() > room) Fail(msg::kBufferTooSmall);
  std::memcpy(out, result.data(), result.size());
  return result.size();
}

}  // namespace

void TKvBuiltInRSAPublicKeyCrypto::SetKey(TKvCustomCryptoKey* key) {
  key_ = dynamic_cast<TKvBuiltInRSAKey*>(key);
  if (key != nullptr && key_ == nullptr) Fail(pk::msg::kInvalidKeyMaterialType);
}

int TKvBuiltInRSAPublicKeyCrypto::KeyBits() const { return key_ != nullptr ? key_->Bits() : 0; }

const pk::TRsaNumbers& TKvBuiltInRSAPublicKeyCrypto::Numbers() const {
  if (key_ == nullptr || !key_->IsPublic()) Fail(pk::msg::kBadKeyMaterial);
  return key_->Numbers();
}

pk::TRsaSignatureOptions TKvBuiltInRSAPublicKeyCrypto::SignatureOptions() const {
  pk::TRsaSignatureOptions options;
  options.useAlgorithmPrefix = useAlgorithmPrefix_;
  options.inputIsHash = inputIsHash_;
  options.hashAlgorithm = hashAlgorithm_;
  options.combinedMd5Sha1 = hashAlgorithm_ == kAlgMD5SHA1;
  return options;
}

std::uint64_t TKvBuiltInRSAPublicKeyCrypto::EstimateOutputSize(TKvPublicKeyOperation,
                                                               std::string_view) {
  return Numbers().ModulusLength();  // every result is at most k bytes
}

std::size_t TKvBuiltInRSAPublicKeyCrypto::Run(TKvPublicKeyOperation operation,
                                              std::string_view input, std::uint8_t* out,
                                              std::size_t room) {
  const pk::TRsaNumbers& key = Numbers();
  const std::size_t k = key.ModulusLength();
  switch (operation) {
    case TKvPublicKeyOperation::kEncrypt: {
      ByteString em;
      if (scheme_ == "oaep") {
        ByteString seed(pk::DigestLength(hashAlgorithm_), '\0');
        RandomBuffer(seed.data(), seed.size());
        em = pk::EncodeOaep(input, k, hashAlgorithm_, label_, seed);
      } else if (scheme_ == "pkcs#1") {
        em = pk::EncodePkcs1Encryption(input, k);
      } else {
        Fail(pk::msg::kEncryptionType);
      }
      return Deliver(*pk::RsaPublicOperation(key, em), out, room);
    }
    case TKvPublicKeyOperation::kDecrypt: {
      if (!key.HasSecret()) Fail(pk::msg::kBadKeyMaterial);
      std::optional<ByteString> em = pk::RsaPrivateOperation(key, input);
      std::optional<ByteString> message;
      if (em && scheme_ == "oaep")
        message = pk::DecodeOaep(*em, k, hashAlgorithm_, label_);
      else if (em && scheme_ == "pkcs#1")
        message = pk::Pkcs1EncryptionPayload(*em);
      if (!message) Fail(pk::msg::kDecryptionFailed);
      return Deliver(*message, out, room);
    }
    case TKvPublicKeyOperation::kSignDetached:
      if (scheme_ != "pkcs#1") Fail(msg::kNotImplemented);
      return Deliver(pk::RsaSignPkcs1(key, input, SignatureOptions()), out, room);
    case TKvPublicKeyOperation::kVerify: {
      // Attached verification: the payload of a type 1 block is the recovered message.
      std::optional<ByteString> em = pk::RsaPublicOperation(key, input);
      std::optional<std::string_view> payload = em ? pk::Pkcs1SignaturePayload(*em) : std::nullopt;
      if (!payload) Fail(pk::msg::kInvalidSignature);
      return Deliver(*payload, out, room);
    }
    default:
      Fail(pk::msg::kOnlyDetachedSigning);
  }
}

int TKvBuiltInRSAPublicKeyCrypto::Verify(std::string_view input, std::string_view signature) {
  if (scheme_ != "pkcs#1") Fail(msg::kNotImplemented);
  return pk::RsaVerifyPkcs1(Numbers(), input, signature, SignatureOptions());
}

}  // namespace pelorin
