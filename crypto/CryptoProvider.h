#pragma once
// The abstract crypto provider: keys, contexts, algorithm support and properties, one-shot
// forms, and random operations. Providers own the keys and contexts they make and hand out
// non-owning pointers; DropKey/ReleaseContext give them back.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/ByteString.h"
#include "core/Component.h"
#include "crypto/CryptoContext.h"
#include "crypto/CryptoKey.h"
#include "crypto/CryptoProperties.h"

namespace pelorin {

class TKvCustomCryptoProviderManager;

struct TKvCustomCryptoProviderOptions {
  int MaxPublicKeySize = 8192;  // bits; key generation above it fails (when positive)
};

// Verification result codes of FinishVerifying and the one-shot verify forms.
inline constexpr int kVerifyValid = 0;
inline constexpr int kVerifyInvalid = 1;
inline constexpr int kVerifyNeedsBuffer = 3;  // one-shot verify asked without an output buffer

class TKvCustomCryptoProvider : public TComponent {
 public:
  using Params = TKvRelativeDistinguishedName;
  // Exactly one of key/context is set.
  using TObjectEvent = std::function<void(TKvCustomCryptoProvider& sender, TKvCustomCryptoKey* key,
                                          TKvCustomCryptoContext* context)>;

  TKvCustomCryptoProvider() = default;
  ~TKvCustomCryptoProvider() override = default;

  TKvCustomCryptoProviderOptions& Options() { return options_; }
  bool Enabled() const { return enabled_.load(std::memory_order_acquire); }
  void SetEnabled(bool value) { enabled_.store(value, std::memory_order_release); }
  TKvCustomCryptoProviderManager* Manager() const {
    return manager_.load(std::memory_order_acquire);
  }
  void SetManager(TKvCustomCryptoProviderManager* manager) {
    manager_.store(manager, std::memory_order_release);
  }

  TObjectEvent OnObjectCreated;
  TObjectEvent OnObjectReleased;

  // Support tests. Modes are provider mode numbers.
  virtual bool SupportsAlgorithm(int algorithm, int mode);
  virtual bool SupportsAlgorithmByName(std::string_view oid, std::string_view algorithmParams,
                                       int mode);
  virtual bool SupportsOperation(int operation, int algorithm, int mode, TKvCustomCryptoKey* key,
                                 const Params* params);
  virtual bool SupportsOperationByName(int operation, std::string_view oid,
                                       std::string_view algorithmParams, int mode,
                                       TKvCustomCryptoKey* key, const Params* params);

  virtual ByteString AlgorithmProperty(int algorithm, int mode, std::string_view name);
  virtual ByteString AlgorithmPropertyByName(std::string_view oid, std::string_view algorithmParams,
                                             int mode, std::string_view name);
  virtual int AlgorithmClass(int algorithm);
  virtual int AlgorithmClassByName(std::string_view oid);

  virtual ByteString GetProviderProperty(std::string_view name);
  virtual void SetProviderProperty(std::string_view name, std::string_view value);

  // Keys.
  virtual TKvCustomCryptoKey* NewKey(int algorithm, int mode, const Params* params);
  virtual TKvCustomCryptoKey* NewKeyByName(std::string_view oid, std::string_view algorithmParams,
                                           const Params* params);
  virtual TKvCustomCryptoKey* DuplicateKey(TKvCustomCryptoKey* key);
  virtual void DropKey(TKvCustomCryptoKey*& key);
  virtual void DropKeyAlias(TKvCustomCryptoKey*& key) { DropKey(key); }
  virtual TKvCustomCryptoKey* UnwrapKey(int algorithm, int mode, TKvCustomCryptoKey* unwrappingKey,
                                        std::string_view wrappedKey, const Params* params);

  // Contexts.
  virtual TKvCustomCryptoContext* BeginEncryption(int algorithm, int mode, TKvCustomCryptoKey* key,
                                                  const Params* params);
  virtual TKvCustomCryptoContext* BeginEncryptionByName(std::string_view oid,
                                                        std::string_view algorithmParams, int mode,
                                                        TKvCustomCryptoKey* key,
                                                        const Params* params);
  virtual TKvCustomCryptoContext* BeginDecryption(int algorithm, int mode, TKvCustomCryptoKey* key,
                                                  const Params* params);
  virtual TKvCustomCryptoContext* BeginDecryptionByName(std::string_view oid,
                                                        std::string_view algorithmParams, int mode,
                                                        TKvCustomCryptoKey* key,
                                                        const Params* params);
  virtual TKvCustomCryptoContext* BeginSigning(int algorithm, TKvCustomCryptoKey* key,
                                               bool detached, const Params* params);
  virtual TKvCustomCryptoContext* BeginSigningByName(std::string_view oid,
                                                     std::string_view algorithmParams,
                                                     TKvCustomCryptoKey* key, bool detached,
                                                     const Params* params);
  virtual TKvCustomCryptoContext* BeginVerifying(int algorithm, TKvCustomCryptoKey* key,
                                                 bool detached, const Params* params);
  virtual TKvCustomCryptoContext* BeginVerifyingByName(std::string_view oid,
                                                       std::string_view algorithmParams,
                                                       TKvCustomCryptoKey* key, bool detached,
                                                       const Params* params);

  // `outLength` in: room at `out`; out: bytes written. `in == out` is allowed for ciphers.
  virtual void EncryptChunk(TKvCustomCryptoContext* context, const void* in, std::size_t inLength,
                            void* out, std::size_t& outLength);
  virtual void DecryptChunk(TKvCustomCryptoContext* context, const void* in, std::size_t inLength,
                            void* out, std::size_t& outLength);
  virtual void SignChunk(TKvCustomCryptoContext* context, const void* in, std::size_t inLength,
                         void* out, std::size_t& outLength);
  virtual void VerifyChunk(TKvCustomCryptoContext* context, const void* in, std::size_t inLength,
                           void* out, std::size_t& outLength);
  virtual void FinishEncryption(TKvCustomCryptoContext* context, void* out, std::size_t& outLength);
  virtual void FinishDecryption(TKvCustomCryptoContext* context, void* out, std::size_t& outLength);
  virtual void FinishSigning(TKvCustomCryptoContext* context, void* out, std::size_t& outLength);
  // Detached verification takes the signature; attached verification writes the recovered
  // message to `out`. Returns kVerifyValid or kVerifyInvalid.
  virtual int FinishVerifying(TKvCustomCryptoContext* context, void* out, std::size_t& outLength,
                              std::string_view signature);

  // One-shot forms: open, one chunk over the whole input, finish, release (also on error).
  // Without an output buffer (`out` null or `outLength` 0) only the estimate is reported.
  void Encrypt(int algorithm, int mode, TKvCustomCryptoKey* key, const void* in,
               std::size_t inLength, void* out, std::size_t& outLength,
               const Params* params = nullptr);
  void EncryptByName(std::string_view oid, std::string_view algorithmParams, int mode,
                     TKvCustomCryptoKey* key, const void* in, std::size_t inLength, void* out,
                     std::size_t& outLength, const Params* params = nullptr);
  void Decrypt(int algorithm, int mode, TKvCustomCryptoKey* key, const void* in,
               std::size_t inLength, void* out, std::size_t& outLength,
               const Params* params = nullptr);
  void DecryptByName(std::string_view oid, std::string_view algorithmParams, int mode,
                     TKvCustomCryptoKey* key, const void* in, std::size_t inLength, void* out,
                     std::size_t& outLength, const Params* params = nullptr);
  void Sign(int algorithm, TKvCustomCryptoKey* key, bool detached, const void* in,
            std::size_t inLength, void* out, std::size_t& outLength,
            const Params* params = nullptr);
  void SignByName(std::string_view oid, std::string_view algorithmParams, TKvCustomCryptoKey* key,
                  bool detached, const void* in, std::size_t inLength, void* out,
                  std::size_t& outLength, const Params* params = nullptr);
  int Verify(int algorithm, TKvCustomCryptoKey* key, const void* in, std::size_t inLength,
             void* out, std::size_t& outLength, const Params* params = nullptr);
  int VerifyByName(std::string_view oid, std::string_view algorithmParams, TKvCustomCryptoKey* key,
                   const void* in, std::size_t inLength, void* out, std::size_t& outLength,
                   const Params* params = nullptr);
  int VerifyDetached(int algorithm, TKvCustomCryptoKey* key, const void* data,
                     std::size_t dataLength, std::string_view signature,
                     const Params* params = nullptr);
  int VerifyDetachedByName(std::string_view oid, std::string_view algorithmParams,
                           TKvCustomCryptoKey* key, const void* data, std::size_t dataLength,
                           std::string_view signature, const Params* params = nullptr);

  // Hashing and MACs.
  virtual TKvCustomCryptoContext* BeginHashing(int algorithm, TKvCustomCryptoKey* key,
                                               const Params* params);
  virtual TKvCustomCryptoContext* BeginHashingByName(std::string_view oid,
                                                     std::string_view algorithmParams,
                                                     TKvCustomCryptoKey* key, const Params* params);
  // Writes the digest into `out` (its storage is reused).
  virtual void FinishHashing(TKvCustomCryptoContext* context, ByteString& out,
                             const Params* params);
  virtual void ContinueHashing(TKvCustomCryptoContext* context, const void* data,
                               std::size_t length, const Params* params);
  // Starts a new message on an open hash context with the same algorithm and key; false when
  // the provider cannot (the caller then releases the context and opens a new one).
  virtual bool RestartHashing(TKvCustomCryptoContext* context);
  ByteString HashOnce(int algorithm, const void* data, std::size_t length, TKvCustomCryptoKey* key,
                      const Params* params = nullptr);
  ByteString HashOnceByName(std::string_view oid, std::string_view algorithmParams,
                            const void* data, std::size_t length, TKvCustomCryptoKey* key,
                            const Params* params = nullptr);

  // Releases a context and sets the handle to null; an unknown context is ignored.
  virtual void ReleaseContext(TKvCustomCryptoContext*& context);

  // Random operations on the provider's own generator.
  virtual void ResetRandom(const void* seed, std::size_t length);
  virtual void SeedRandom(const void* data, std::size_t length);
  virtual void RandomBytes(void* buffer, std::size_t length);
  virtual std::uint32_t RandomInt(std::uint32_t maximum);

 protected:
  void FireCreated(TKvCustomCryptoKey* key, TKvCustomCryptoContext* context);
  void FireReleased(TKvCustomCryptoKey* key, TKvCustomCryptoContext* context);

 private:
  void OneShot(int operation, TKvCustomCryptoContext* context, const void* in, std::size_t inLength,
               void* out, std::size_t& outLength);

  TKvCustomCryptoProviderOptions options_;
  std::atomic<bool> enabled_{true};
  std::atomic<TKvCustomCryptoProviderManager*> manager_{nullptr};
};

// The branch of providers implemented by this library (the built-in one among them).
class TKvHalvorCryptoProvider : public TKvCustomCryptoProvider {};

}  // namespace pelorin
