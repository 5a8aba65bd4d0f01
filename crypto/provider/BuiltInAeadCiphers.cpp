#include "crypto/provider/BuiltInAeadCiphers.h"

#include <cstring>
#include <stdexcept>

#include "core/Error.h"
#include "crypto/AlgorithmIds.h"
#include "crypto/CryptoErrors.h"
#include "crypto/CryptoProperties.h"
#include "crypto/aead/AesGcm.h"
#include "crypto/aead/ChaCha20Poly1305.h"
#include "crypto/cipher/KeyWipe.h"

namespace pelorin {

std::unique_ptr<TKvBuiltInSymmetricCrypto> NewBuiltInAeadEngine(
    const TKvSymmetricAlgorithm& algorithm, TKvCipherMode mode) {
  return std::make_unique<TKvBuiltInAeadSymmetricCrypto>(algorithm, mode);
}

// AES runs AEAD only in GCM mode, ChaCha20-Poly1305 in its default mode or GCM ("the AEAD
// mode"); the factory has checked the mode against the descriptor.
TKvBuiltInAeadSymmetricCrypto::TKvBuiltInAeadSymmetricCrypto(const TKvSymmetricAlgorithm& algorithm,
                                                             TKvCipherMode mode)
    : TKvBuiltInSymmetricCrypto(algorithm, mode, 0), chacha_(algorithm.id == kAlgChaCha20Poly1305) {
  if (!chacha_ && algorithm.primitive != cipher::NewAes)
    throw EKvBuiltInCryptoProviderError(msg::kInvalidCipherMode);
}

TKvBuiltInAeadSymmetricCrypto::~TKvBuiltInAeadSymmetricCrypto() {
  WipeGathered();
  SecureWipe(nonce_);
}

void TKvBuiltInAeadSymmetricCrypto::StartStream(std::span<const std::uint8_t> key) {
  WipeGathered();
  try {
    if (chacha_)
      chachaPoly_ = std::make_unique<aead::ChaCha20Poly1305>(key);
    else
      gcm_ = std::make_unique<aead::AesGcm>(key);
  } catch (const std::invalid_argument&) {
    throw EKvSymmetricCryptoError(msg::kInvalidKeyMaterial);
  }
}

void TKvBuiltInAeadSymmetricCrypto::WipeGathered() {
  if (!gathered_.empty()) cipher::WipeKeyMaterial(gathered_.data(), gathered_.size());
  gathered_.clear();
}

void TKvBuiltInAeadSymmetricCrypto::Gather(const std::uint8_t* in, std::size_t inLength,
                                           std::size_t& outLength) {
  if (!Started()) throw EKvSymmetricCryptoError(msg::kInternalException);
  gathered_.insert(gathered_.end(), in, in + inLength);
  outLength = 0;
}

void TKvBuiltInAeadSymmetricCrypto::EncryptUpdate(const std::uint8_t* in, std::size_t inLength,
                                                  std::uint8_t*, std::size_t& outLength) {
  if (!Encrypting()) throw EKvSymmetricCryptoError(msg::kInternalException);
  Gather(in, inLength, outLength);
}

void TKvBuiltInAeadSymmetricCrypto::DecryptUpdate(const std::uint8_t* in, std::size_t inLength,
                                                  std::uint8_t*, std::size_t& outLength) {
  if (Encrypting()) throw EKvSymmetricCryptoError(msg::kInternalException);
  Gather(in, inLength, outLength);
}

void TKvBuiltInAeadSymmetricCrypto::FinalizeEncryption(std::uint8_t* out, std::size_t& outLength) {
  if (!Started() || !Encrypting()) throw EKvSymmetricCryptoError(msg::kInternalException);
  const std::size_t length = gathered_.size();
  if (out == nullptr || outLength < length + tagSize_)
    throw EKvSymmetricCryptoError(msg::kBufferTooSmall);
  const ByteString& nonce = nonce_.empty() ? IVValue() : nonce_;
  try {
    if (chacha_) {
      if (tagSize_ != aead::ChaCha20Poly1305::kTagSize) throw std::invalid_argument("tag size");
      chachaPoly_->Seal(AsBytes(nonce), AsBytes(associatedData_), gathered_.data(), out, length,
                        out + length);
    } else {
      gcm_->Seal(AsBytes(nonce), AsBytes(associatedData_), gathered_.data(), out, length,
                 out + length, tagSize_);
    }
  } catch (const std::invalid_argument&) {
    throw EKvBuiltInCryptoProviderError(
        Format(msg::kUnsupportedProperty, "aead-nonce/aead-tag-size"));
  }
  WipeGathered();
  outLength = length + tagSize_;
}

void TKvBuiltInAeadSymmetricCrypto::FinalizeDecryption(std::uint8_t* out, std::size_t& outLength) {
  if (!Started() || Encrypting()) throw EKvSymmetricCryptoError(msg::kInternalException);
  if (gathered_.size() < tagSize_) throw EKvSymmetricCryptoError(msg::kAuthenticationFailed);
  const std::size_t length = gathered_.size() - tagSize_;
  if (length && (out == nullptr || outLength < length))
    throw EKvSymmetricCryptoError(msg::kBufferTooSmall);
  const ByteString& nonce = nonce_.empty() ? IVValue() : nonce_;
  bool verified = false;
  try {
    const std::uint8_t* tag = gathered_.data() + length;
    if (chacha_) {
      if (tagSize_ != aead::ChaCha20Poly1305::kTagSize) throw std::invalid_argument("tag size");
      verified = chachaPoly_->Open(AsBytes(nonce), AsBytes(associatedData_), gathered_.data(), out,
                                   length, tag);
    } else {
      verified = gcm_->Open(AsBytes(nonce), AsBytes(associatedData_), gathered_.data(), out, length,
                            tag, tagSize_);
    }
  } catch (const std::invalid_argument&) {
    throw EKvBuiltInCryptoProviderError(
        Format(msg::kUnsupportedProperty, "aead-nonce/aead-tag-size"));
  }
  WipeGathered();
  if (!verified) throw EKvSymmetricCryptoError(msg::kAuthenticationFailed);
  outLength = length;
}

std::uint64_t TKvBuiltInAeadSymmetricCrypto::EstimateOutputSize(std::uint64_t inLength,
                                                                bool encrypting) const {
  if (encrypting) return inLength + tagSize_;
  return inLength > tagSize_ ? inLength - tagSize_ : 0;
}

ByteString TKvBuiltInAeadSymmetricCrypto::GetProperty(std::string_view name) const {
  if (name == prop::kAeadNonce) return nonce_;
  if (name == prop::kAeadTagSize) return IntToProperty(static_cast<std::uint32_t>(tagSize_));
  if (name == prop::kAeadAssociatedData) return associatedData_;
  if (name == prop::kBlockSize) return IntToProperty(chacha_ ? 0u : 16u);
  return TKvBuiltInSymmetricCrypto::GetProperty(name);
}

void TKvBuiltInAeadSymmetricCrypto::SetProperty(std::string_view name, std::string_view value) {
  if (name == prop::kAeadNonce) {
    nonce_ = ByteString(value);
  } else if (name == prop::kAeadTagSize) {
    tagSize_ = PropertyToInt(value, static_cast<std::uint32_t>(tagSize_));
  } else if (name == prop::kAeadAssociatedData) {
    associatedData_ = ByteString(value);
  } else if (name == prop::kCtrLittleEndian || name == prop::kPaddingType) {
    // The facade passes these to every cipher; an AEAD has neither.
  } else {
    TKvBuiltInSymmetricCrypto::SetProperty(name, value);
  }
}

}  // namespace pelorin
