#pragma once
// The public-key facades: TKvPublicKeyCrypto over a key material, with the RSA form (scheme:
// PKCS #1 v1.5, OAEP, PSS, SSL), the DSA form (with the DER (r, s) converters) and Ed25519.
//
// Encrypt/Decrypt/SignDetached with no output buffer, or one that is too short, report the
// needed length in the length argument and write nothing; callers size first, then run.
// VerifyDetached answers 0 (valid) or 1 (invalid). Facade checks raise EKvPublicKeyCryptoError;
// provider errors pass through.
#include <cstddef>
#include <string_view>

#include "core/ByteString.h"
#include "crypto/AlgorithmIds.h"
#include "crypto/KeyMaterial.h"
#include "crypto/pk/PublicKeyMaterial.h"

namespace pelorin {

class TKvRelativeDistinguishedName;

class TKvPublicKeyCrypto : public TKvCustomCrypto {
 public:
  ~TKvPublicKeyCrypto() override = default;

  // Not owned; must outlive the operations that use it.
  TKvPublicKeyMaterial* KeyMaterial() const { return keyMaterial_; }
  void SetKeyMaterial(TKvPublicKeyMaterial* material);
  bool InputIsHash() const { return inputIsHash_; }
  void SetInputIsHash(bool value);
  int HashAlgorithm() const { return hashAlgorithm_; }
  void SetHashAlgorithm(int algorithm);
  // No asynchronous computation exists in this build; the flag guards the settings all the same.
  bool AsyncOperationPending() const { return asyncPending_; }

  void Encrypt(const void* in, std::size_t inLength, void* out, std::size_t& outLength);
  void Decrypt(const void* in, std::size_t inLength, void* out, std::size_t& outLength);
  void SignDetached(const void* in, std::size_t inLength, void* signature,
                    std::size_t& signatureLength);
  int VerifyDetached(const void* data, std::size_t dataLength, const void* signature,
                     std::size_t signatureLength);

 protected:
  TKvPublicKeyCrypto(int algorithm, TKvPublicKeyMaterial* material)
      : algorithm_(algorithm), keyMaterial_(material) {}

  bool CanEncrypt() const { return canEncrypt_; }
  bool CanSign() const { return canSign_; }
  void SetCapabilities(bool canEncrypt, bool canSign) {
    canEncrypt_ = canEncrypt;
    canSign_ = canSign;
  }
  // The settings as context properties (input-is-hash, hash-algorithm, and the subclass's own).
  virtual void AddSettings(TKvRelativeDistinguishedName& params) const;

 private:
  enum class TOperation { kEncrypt, kDecrypt, kSign };
  void Run(TOperation operation, const void* in, std::size_t inLength, void* out,
           std::size_t& outLength);
  void CheckCommon(bool allowed, bool needsSecret) const;

  int algorithm_;
  TKvPublicKeyMaterial* keyMaterial_ = nullptr;
  bool inputIsHash_ = false;
  int hashAlgorithm_ = kAlgSHA1;
  bool asyncPending_ = false;
  bool canEncrypt_ = true;
  bool canSign_ = true;
};

class TKvRSAPublicKeyCrypto final : public TKvPublicKeyCrypto {
 public:
  enum TScheme { rsPKCS1 = 0, rsOAEP = 1, rsPSS = 2, rsSSL = 3 };

  explicit TKvRSAPublicKeyCrypto(TKvPublicKeyMaterial* material = nullptr);

  TScheme Scheme() const { return scheme_; }
  // Also decides what the object may do: no encryption under PSS, no signing under OAEP.
  void SetScheme(TScheme scheme);

 protected:
  void AddSettings(TKvRelativeDistinguishedName& params) const override;

 private:
  TScheme scheme_ = rsPKCS1;
};

class TKvDSAPublicKeyCrypto final : public TKvPublicKeyCrypto {
 public:
  explicit TKvDSAPublicKeyCrypto(TKvPublicKeyMaterial* material = nullptr);

  // (r, s) → DER. Needs len(r) + len(s) + 16 bytes; false (with that length reported) when
  // `out` is null or too short.
  static bool EncodeSignature(std::string_view r, std::string_view s, void* out,
                              std::size_t& outLength);
  // DER → (r, s), contents as they stand. False when either buffer is null or too short (both
  // needed lengths reported), or when the input is not a SEQUENCE of two INTEGERs (lengths 0).
  static bool DecodeSignature(const void* der, std::size_t derLength, void* r, std::size_t& rLength,
                              void* s, std::size_t& sLength);
};

// Ed25519 signatures (RFC 8032): detached signing and verification of the data itself; the
// hash settings do not apply (Ed25519 hashes with SHA-512 internally).
class TKvEd25519PublicKeyCrypto final : public TKvPublicKeyCrypto {
 public:
  explicit TKvEd25519PublicKeyCrypto(TKvPublicKeyMaterial* material = nullptr);
};

}  // namespace pelorin
