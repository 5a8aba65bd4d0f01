#pragma once
// Cipher facades: secret-key material, the cipher factory and the cipher objects the SSH
// packet layer drives. Calling order of the SSH engine, per direction and key set:
//   TKvSymmetricKeyMaterial material(manager, nullptr);
//   material.SetKey(key); material.SetIV(iv);
//   auto cipher = TKvSymmetricCryptoFactory(manager).CreateInstance(algorithm, facadeMode);
//   cipher->SetPadding(0); cipher->SetKeyMaterial(&material);
//   cipher->BeginEncryption();                       // or BeginDecryption()
//   cipher->EncryptChunk(p, n, p, outLength);       // once per packet, in place allowed
// Chunk calls continue one stream (CBC chaining, CTR counter, RC4 state carry over) and do
// not allocate.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "core/ByteString.h"
#include "crypto/KeyMaterial.h"

namespace pelorin {

class TKvCustomCryptoContext;
class TKvRelativeDistinguishedName;

class TKvSymmetricKeyMaterial : public TKvKeyMaterial {
 public:
  // The key is made by `provider`, or by the provider the default manager returns for the
  // generic secret key (0x7022) when none is given.
  explicit TKvSymmetricKeyMaterial(TKvCustomCryptoProvider* provider = nullptr);
  // As above, asking `manager` (the default manager when null) when no provider is given.
  TKvSymmetricKeyMaterial(TKvCustomCryptoProviderManager* manager,
                          TKvCustomCryptoProvider* provider);
  // Wraps an existing provider key made by `provider`; the material owns it from now on.
  TKvSymmetricKeyMaterial(TKvCustomCryptoKey& key, TKvCustomCryptoProvider& provider);

  void SetKey(std::string_view key);
  void SetIV(std::string_view iv);
  ByteString GetKey() const;
  ByteString GetIV() const;
  // Random key value of bits/8 bytes (bits must be a multiple of 8, else
  // EKvSymmetricCryptoError "Invalid input block size").
  void Generate(int bits);
  // Random IV of bits/8 bytes (same rule).
  void GenerateIV(int bits);
};

class TKvSymmetricCrypto : public TKvCustomCrypto {
 public:
  // processed/total in bytes; setting `stop` makes the one-shot call raise "Interrupted by user".
  using TProgressEvent = std::function<void(TKvSymmetricCrypto& sender, std::uint64_t processed,
                                            std::uint64_t total, bool& stop)>;

  // `mode` is a facade mode number, FacadeMode(TKvCipherMode) (crypto/CipherMode.h).
  // Raises EKvSymmetricCryptoError "Unsupported algorithm %d" when the provider lacks it.
  TKvSymmetricCrypto(int algorithm, int mode, TKvCustomCryptoProvider* provider = nullptr,
                     TKvCustomCryptoProviderManager* manager = nullptr);
  ~TKvSymmetricCrypto() override;  // releases the open context

  int Algorithm() const { return algorithm_; }
  TKvCustomCryptoProvider* Provider() const { return provider_; }
  TKvCustomCryptoProviderManager* Manager() const { return manager_; }

  int Mode() const { return mode_; }
  void SetMode(int mode) { mode_ = mode; }
  int Padding() const { return padding_; }
  void SetPadding(int padding);  // passed on to an open context
  bool CtrLittleEndian() const { return ctrLittleEndian_; }
  void SetCtrLittleEndian(bool value) { ctrLittleEndian_ = value; }
  // Not owned; must outlive the cipher's use of it.
  TKvSymmetricKeyMaterial* KeyMaterial() const { return keyMaterial_; }
  void SetKeyMaterial(TKvSymmetricKeyMaterial* material) { keyMaterial_ = material; }

  // Block length in bytes (0 for stream ciphers) and default key length in bytes.
  std::size_t BlockSize() const;
  std::size_t KeySize() const;

  // AEAD settings (AES in GCM mode and ChaCha20-Poly1305; CCM has no built-in engine). An
  // AEAD encryption writes ciphertext then tag at the finish; a decryption takes ciphertext
  // then tag and writes the plaintext at the finish only when the tag matches.
  const ByteString& AeadNonce() const { return aeadNonce_; }
  void SetAeadNonce(std::string_view nonce) { aeadNonce_ = ByteString(nonce); }
  int AeadTagSize() const { return aeadTagSize_; }
  void SetAeadTagSize(int size) { aeadTagSize_ = size; }
  const ByteString& AeadAssociatedData() const { return aeadAssociatedData_; }
  void SetAeadAssociatedData(std::string_view data) { aeadAssociatedData_ = ByteString(data); }
  void SetCcmSizes(std::uint32_t associatedDataSize, std::uint32_t payloadSize) {
    ccmASize_ = associatedDataSize;
    ccmPayloadSize_ = payloadSize;
  }

  // Opens a new provider context (releasing any open one). Raises "Key material is not set"
  // when no key material is assigned.
  void BeginEncryption();
  void BeginDecryption();
  // `outLength` in: room at `out`; out: bytes written. `in == out` is allowed.
  void EncryptChunk(const void* in, std::size_t inLength, void* out, std::size_t& outLength);
  void DecryptChunk(const void* in, std::size_t inLength, void* out, std::size_t& outLength);
  void FinishEncryption(void* out, std::size_t& outLength);
  void FinishDecryption(void* out, std::size_t& outLength);

  // One-shot forms: with outLength 0 only the needed length is reported; a smaller
  // non-zero room raises "Output buffer too small".
  void Encrypt(const void* in, std::size_t inLength, void* out, std::size_t& outLength);
  void Decrypt(const void* in, std::size_t inLength, void* out, std::size_t& outLength);
  std::uint64_t EstimateOutputSize(std::uint64_t inLength, bool encrypting) const;

  TProgressEvent OnProgress;

 protected:
  // Context properties written before the operation starts (RC4 adds its keystream skip).
  virtual void AddStartProperties(TKvRelativeDistinguishedName& params) const;

 private:
  void Begin(bool encrypting);
  void RequireContext() const;
  void OneShot(bool encrypting, const void* in, std::size_t inLength, void* out,
               std::size_t& outLength);

  TKvCustomCryptoProvider* provider_ = nullptr;
  TKvCustomCryptoProviderManager* manager_ = nullptr;
  int algorithm_;
  int mode_;
  int padding_ = 0;
  bool ctrLittleEndian_ = false;
  TKvSymmetricKeyMaterial* keyMaterial_ = nullptr;
  TKvCustomCryptoContext* context_ = nullptr;
  ByteString aeadNonce_;
  int aeadTagSize_ = 16;
  ByteString aeadAssociatedData_;
  std::uint32_t ccmASize_ = 0;
  std::uint32_t ccmPayloadSize_ = 0;
};

// RC4 with an optional number of keystream bytes discarded at the start of each direction
// (1536 for "arcfour128" and "arcfour256").
class TKvRC4SymmetricCrypto : public TKvSymmetricCrypto {
 public:
  TKvRC4SymmetricCrypto(int algorithm, int mode, TKvCustomCryptoProvider* provider = nullptr,
                        TKvCustomCryptoProviderManager* manager = nullptr)
      : TKvSymmetricCrypto(algorithm, mode, provider, manager) {}

  int SkipKeystreamBytes() const { return skipKeystreamBytes_; }
  void SetSkipKeystreamBytes(int count) { skipKeystreamBytes_ = count; }

 protected:
  void AddStartProperties(TKvRelativeDistinguishedName& params) const override;

 private:
  int skipKeystreamBytes_ = 0;
};

class TKvSymmetricCryptoFactory {
 public:
  explicit TKvSymmetricCryptoFactory(TKvCustomCryptoProviderManager* manager = nullptr,
                                     TKvCustomCryptoProvider* provider = nullptr)
      : manager_(manager), provider_(provider) {}

  TKvCustomCryptoProviderManager* Manager() const { return manager_; }
  void SetManager(TKvCustomCryptoProviderManager* manager) { manager_ = manager; }
  TKvCustomCryptoProvider* Provider() const { return provider_; }
  void SetProvider(TKvCustomCryptoProvider* provider) { provider_ = provider; }

  // A cipher for (algorithm, facade mode): TKvRC4SymmetricCrypto for RC4, TKvSymmetricCrypto
  // otherwise. Null when the factory's own provider lacks the pair; when no provider of the
  // manager has it the manager's EKvCryptoProviderManagerError passes through.
  std::unique_ptr<TKvSymmetricCrypto> CreateInstance(int algorithm, int mode) const;

 private:
  TKvCustomCryptoProviderManager* manager_;
  TKvCustomCryptoProvider* provider_;
};

}  // namespace pelorin
