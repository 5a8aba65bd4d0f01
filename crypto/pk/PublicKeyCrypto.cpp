/*
 * Implements the public-key facades on top of a crypto provider. Each operation checks the facade
 * state, opens a provider context for the key material's provider key, passes the settings as
 * context properties, feeds the whole input in one chunk and finishes. Subclasses shape the base
 * through SetCapabilities and an overriding AddSettings; the RSA scheme decides the capabilities
 * and, for SSL, the hash. Output follows a two-call protocol in which a null or short buffer
 * returns only the needed length. The DSA facade also converts (r, s) to and from DER through the
 * pk helpers.
 */
#include "crypto/pk/PublicKeyCrypto.h"

#include <cstring>

#include "crypto/CryptoContext.h"
#include "crypto/CryptoErrors.h"
#include "crypto/CryptoProperties.h"
#include "crypto/CryptoProvider.h"
#include "crypto/pk/Dsa.h"
#include "crypto/pk/PublicKeyMessages.h"

namespace pelorin {

namespace {

// Every facade-level check raises EKvPublicKeyCryptoError with one of the pk messages.
[[noreturn]] void Fail(const char* message) { throw EKvPublicKeyCryptoError(message); }

// A provider context released whatever happens.
class TContextGuard {
 public:
  TContextGuard(TKvCustomCryptoProvider* provider, TKvCustomCryptoContext* context)
      : provider_(provider), context_(context) {}
  // Release errors are swallowed so that a destructor running during unwinding cannot throw again.
  ~TContextGuard() {
    try {
      if (context_ != nullptr) provider_->ReleaseContext(context_);
    } catch (...) {
    }
  }
  // Copying is forbidden, so each context is released by one guard only.
  TContextGuard(const TContextGuard&) = delete;
  TContextGuard& operator=(const TContextGuard&) = delete;
  TKvCustomCryptoContext* Get() const { return context_; }

 private:
  TKvCustomCryptoProvider* provider_;
  TKvCustomCryptoContext* context_;
};

}  // namespace

void TKvPublicKeyCrypto::SetKeyMaterial(TKvPublicKeyMaterial* material) {
  // This setter and the two below change nothing while an operation is pending; the call is
  // silently ignored.
  if (!asyncPending_) keyMaterial_ = material;
}

void TKvPublicKeyCrypto::SetInputIsHash(bool value) {
  if (!asyncPending_) inputIsHash_ = value;
}

void TKvPublicKeyCrypto::SetHashAlgorithm(int algorithm) {
  if (!asyncPending_) hashAlgorithm_ = algorithm;
}

void TKvPublicKeyCrypto::AddSettings(TKvRelativeDistinguishedName& params) const {
  params.Add(prop::kInputIsHash, BoolToProperty(inputIsHash_));
  // The hash id is passed as an unsigned 32-bit property value.
  params.Add(prop::kHashAlgorithm, IntToProperty(static_cast<std::uint32_t>(hashAlgorithm_)));
}

// Checks in this order: nothing pending, then the operation allowed, then a secret key for
// decryption and signing, or a public key otherwise.
void TKvPublicKeyCrypto::CheckCommon(bool allowed, bool needsSecret) const {
  if (asyncPending_) Fail(pk::msg::kAsyncPending);
  if (!allowed) Fail(pk::msg::kUnsupportedOperation);
  if (needsSecret) {
    if (keyMaterial_ == nullptr || !keyMaterial_->IsSecret()) Fail(pk::msg::kSecretKeyNotFound);
  } else if (keyMaterial_ == nullptr || !keyMaterial_->IsPublic()) {
    Fail(pk::msg::kPublicKeyNotFound);
  }
}

void TKvPublicKeyCrypto::Encrypt(const void* in, std::size_t inLength, void* out,
                                 std::size_t& outLength) {
  CheckCommon(canEncrypt_, false);
  Run(TOperation::kEncrypt, in, inLength, out, outLength);
}

void TKvPublicKeyCrypto::Decrypt(const void* in, std::size_t inLength, void* out,
                                 std::size_t& outLength) {
  // Decryption shares the encryption capability but needs the secret half of the key.
  CheckCommon(canEncrypt_, true);
  Run(TOperation::kDecrypt, in, inLength, out, outLength);
}

void TKvPublicKeyCrypto::SignDetached(const void* in, std::size_t inLength, void* signature,
                                      std::size_t& signatureLength) {
  CheckCommon(canSign_, true);
  Run(TOperation::kSign, in, inLength, signature, signatureLength);
}

void TKvPublicKeyCrypto::Run(TOperation operation, const void* in, std::size_t inLength, void* out,
                             std::size_t& outLength) {
  // Relies on CheckCommon having already ensured that keyMaterial_ is set.
  TKvCustomCryptoProvider* provider = keyMaterial_->Provider();
  TKvCustomCryptoKey* key = keyMaterial_->ProviderKey();
  TKvRelativeDistinguishedName params;
  AddSettings(params);
  // A fresh context is opened on each call, so a sizing call and the real call each run the whole
  // operation.
  TContextGuard context(provider, operation == TOperation::kEncrypt
                                      ? provider->BeginEncryption(algorithm_, 0, key, &params)
                                  : operation == TOperation::kDecrypt
                                      ? provider->BeginDecryption(algorithm_, 0, key, &params)
                                      : provider->BeginSigning(algorithm_, key, true, &params));
  // Chunk output is not collected: no buffer is given, and only the finish step yields output.
  auto chunk = [&](const void* data, std::size_t length) {
    std::size_t written = 0;
    if (operation == TOperation::kSign)
      provider->SignChunk(context.Get(), data, length, nullptr, written);
    else if (operation == TOperation::kEncrypt)
      provider->EncryptChunk(context.Get(), data, length, nullptr, written);
    else
      provider->DecryptChunk(context.Get(), data, length, nullptr, written);
  };
  auto finish = [&](void* buffer, std::size_t& length) {
    if (operation == TOperation::kSign)
      provider->FinishSigning(context.Get(), buffer, length);
    else if (operation == TOperation::kEncrypt)
      provider->FinishEncryption(context.Get(), buffer, length);
    else
      provider->FinishDecryption(context.Get(), buffer, length);
  };
  chunk(in, inLength);
  std::size_t needed = 0;
  // The first finish, with no buffer, only asks for the size. The same context is then finished
  // again into the caller's buffer.
  finish(nullptr, needed);
  // For example, out null with outLength 0 returns with outLength = needed, and the guard releases
  // the context.
  if (out == nullptr || outLength < needed) {
    outLength = needed;  // size only; nothing written
    return;
  }
  std::size_t written = outLength;
  finish(out, written);
  // More bytes written than the buffer holds is treated as an internal failure.
  if (written > outLength) Fail(pk::msg::kInternalError);
  outLength = written;
}

int TKvPublicKeyCrypto::VerifyDetached(const void* data, std::size_t dataLength,
                                       const void* signature, std::size_t signatureLength) {
  CheckCommon(canSign_, false);
  TKvCustomCryptoProvider* provider = keyMaterial_->Provider();
  TKvRelativeDistinguishedName params;
  AddSettings(params);
  TContextGuard context(
      provider, provider->BeginVerifying(algorithm_, keyMaterial_->ProviderKey(), true, &params));
  std::size_t written = 0;
  provider->VerifyChunk(context.Get(), data, dataLength, nullptr, written);
  std::size_t outLength = 0;
  // The signature reaches the provider only at the finish step, after all the data has been fed.
  int result = provider->FinishVerifying(
      context.Get(), nullptr, outLength,
      std::string_view(static_cast<const char*>(signature), signatureLength));
  // Anything other than the two verdict codes becomes an internal error instead of being passed to
  // the caller.
  if (result != kVerifyValid && result != kVerifyInvalid) Fail(pk::msg::kInternalError);
  return result;
}

// --- RSA

TKvRSAPublicKeyCrypto::TKvRSAPublicKeyCrypto(TKvPublicKeyMaterial* material)
    : TKvPublicKeyCrypto(kAlgRSA, material) {}

// Ignored while an operation is pending, like the base setters.
void TKvRSAPublicKeyCrypto::SetScheme(TScheme scheme) {
  if (AsyncOperationPending()) return;
  scheme_ = scheme;
  // PSS allows only signing and OAEP only encryption; PKCS#1 and SSL allow both.
  SetCapabilities(scheme != rsPSS, scheme != rsOAEP);
  // SSL sets the combined MD5+SHA-1 hash; choosing another scheme later leaves that hash setting
  // in place.
  if (scheme == rsSSL) SetHashAlgorithm(kAlgMD5SHA1);
}

void TKvRSAPublicKeyCrypto::AddSettings(TKvRelativeDistinguishedName& params) const {
  TKvPublicKeyCrypto::AddSettings(params);
  // SSL is sent as pkcs#1 too; within this facade, it differs from PKCS#1 only by the hash it
  // sets.
  params.Add(prop::kAlgScheme, scheme_ == rsOAEP ? "oaep" : scheme_ == rsPSS ? "pss" : "pkcs#1");
}

// --- DSA

TKvDSAPublicKeyCrypto::TKvDSAPublicKeyCrypto(TKvPublicKeyMaterial* material)
    : TKvPublicKeyCrypto(kAlgDSA, material) {
  // Signing and verification only; the Ed25519 constructor below sets the same capabilities.
  SetCapabilities(false, true);
}

TKvEd25519PublicKeyCrypto::TKvEd25519PublicKeyCrypto(TKvPublicKeyMaterial* material)
    : TKvPublicKeyCrypto(kAlgEd25519, material) {
  SetCapabilities(false, true);
}

bool TKvDSAPublicKeyCrypto::EncodeSignature(std::string_view r, std::string_view s, void* out,
                                            std::size_t& outLength) {
  // An upper bound on the DER size. For example, with 20-byte r and s the DER takes at most 48
  // bytes (two 23-byte INTEGERs with a sign byte under a 2-byte SEQUENCE header), below the 56
  // requested.
  const std::size_t needed = r.size() + s.size() + 16;
  if (out == nullptr || outLength < needed) {
    outLength = needed;
    return false;
  }
  ByteString der = pk::DsaSignatureToDer(r, s);
  std::memcpy(out, der.data(), der.size());
  // Reports the actual DER length, which may be shorter than the bound requested.
  outLength = der.size();
  return true;
}

bool TKvDSAPublicKeyCrypto::DecodeSignature(const void* der, std::size_t derLength, void* r,
                                            std::size_t& rLength, void* s, std::size_t& sLength) {
  auto rs = pk::DsaSignatureFromDer(std::string_view(static_cast<const char*>(der), derLength));
  // Malformed input sets both lengths to 0, so callers can tell it apart from a short buffer.
  if (!rs) {
    rLength = sLength = 0;
    return false;
  }
  // A missing or short buffer means nothing is copied, and both real lengths are reported.
  if (r == nullptr || s == nullptr || rLength < rs->first.size() || sLength < rs->second.size()) {
    rLength = rs->first.size();
    sLength = rs->second.size();
    return false;
  }
  std::memcpy(r, rs->first.data(), rs->first.size());
  std::memcpy(s, rs->second.data(), rs->second.size());
  rLength = rs->first.size();
  sLength = rs->second.size();
  return true;
}

}  // namespace pelorin
