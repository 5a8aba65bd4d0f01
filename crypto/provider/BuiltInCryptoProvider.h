#pragma once
// The provider that does everything in the library's own code: cipher engines, hash/MAC
// engine, public-key engines (BuiltInPublicKeyCrypto.h) and its own random generator.
#include <memory>
#include <vector>

#include "core/QBSharedResource.h"
#include "crypto/CryptoProvider.h"
#include "crypto/provider/BuiltInSymmetricCryptoFactory.h"
#include "crypto/random/Random.h"

namespace pelorin {

class TKvBuiltInCryptoContext;

class TKvBuiltInCryptoProvider : public TKvHalvorCryptoProvider {
 public:
  TKvBuiltInCryptoProvider();
  // Reports and frees what is still listed: contexts first, then keys.
  ~TKvBuiltInCryptoProvider() override;

  // The process-wide instance (same as BuiltInCryptoProvider()).
  static TKvBuiltInCryptoProvider* SharedInstance();

  bool SupportsAlgorithm(int algorithm, int mode) override;
  bool SupportsOperation(int operation, int algorithm, int mode, TKvCustomCryptoKey* key,
                         const Params* params) override;
  ByteString AlgorithmProperty(int algorithm, int mode, std::string_view name) override;
  ByteString AlgorithmPropertyByName(std::string_view oid, std::string_view algorithmParams,
                                     int mode, std::string_view name) override;

  TKvCustomCryptoKey* NewKey(int algorithm, int mode, const Params* params) override;
  TKvCustomCryptoKey* DuplicateKey(TKvCustomCryptoKey* key) override;
  void DropKey(TKvCustomCryptoKey*& key) override;

  TKvCustomCryptoContext* BeginEncryption(int algorithm, int mode, TKvCustomCryptoKey* key,
                                          const Params* params) override;
  TKvCustomCryptoContext* BeginDecryption(int algorithm, int mode, TKvCustomCryptoKey* key,
                                          const Params* params) override;
  TKvCustomCryptoContext* BeginSigning(int algorithm, TKvCustomCryptoKey* key, bool detached,
                                       const Params* params) override;
  TKvCustomCryptoContext* BeginVerifying(int algorithm, TKvCustomCryptoKey* key, bool detached,
                                         const Params* params) override;

  void EncryptChunk(TKvCustomCryptoContext* context, const void* in, std::size_t inLength,
                    void* out, std::size_t& outLength) override;
  void DecryptChunk(TKvCustomCryptoContext* context, const void* in, std::size_t inLength,
                    void* out, std::size_t& outLength) override;
  void SignChunk(TKvCustomCryptoContext* context, const void* in, std::size_t inLength, void* out,
                 std::size_t& outLength) override;
  void VerifyChunk(TKvCustomCryptoContext* context, const void* in, std::size_t inLength, void* out,
                   std::size_t& outLength) override;
  void FinishEncryption(TKvCustomCryptoContext* context, void* out,
                        std::size_t& outLength) override;
  void FinishDecryption(TKvCustomCryptoContext* context, void* out,
                        std::size_t& outLength) override;
  void FinishSigning(TKvCustomCryptoContext* context, void* out, std::size_t& outLength) override;
  int FinishVerifying(TKvCustomCryptoContext* context, void* out, std::size_t& outLength,
                      std::string_view signature) override;

  TKvCustomCryptoContext* BeginHashing(int algorithm, TKvCustomCryptoKey* key,
                                       const Params* params) override;
  void FinishHashing(TKvCustomCryptoContext* context, ByteString& out,
                     const Params* params) override;
  void ContinueHashing(TKvCustomCryptoContext* context, const void* data, std::size_t length,
                       const Params* params) override;
  bool RestartHashing(TKvCustomCryptoContext* context) override;

  void ReleaseContext(TKvCustomCryptoContext*& context) override;

  void ResetRandom(const void* seed, std::size_t length) override;
  void SeedRandom(const void* data, std::size_t length) override;
  void RandomBytes(void* buffer, std::size_t length) override;
  std::uint32_t RandomInt(std::uint32_t maximum) override;

  // The cipher registry, built with the provider.
  const TKvBuiltInSymmetricCryptoFactory& CipherRegistry() const { return cipherRegistry_; }

  std::size_t KeyCount();
  std::size_t ContextCount();

 private:
  TKvCustomCryptoContext* BeginSymmetric(int operation, int algorithm, int mode,
                                         TKvCustomCryptoKey* key, const Params* params);
  TKvCustomCryptoContext* BeginPublicKey(int operation, int algorithm, TKvCustomCryptoKey* key,
                                         bool detached, const Params* params);
  TKvCustomCryptoContext* Register(std::unique_ptr<TKvBuiltInCryptoContext> context,
                                   const Params* params);
  TKvBuiltInCryptoContext& Checked(TKvCustomCryptoContext* context, int kind);
  void SymmetricChunk(TKvCustomCryptoContext* context, bool encrypting, const void* in,
                      std::size_t inLength, void* out, std::size_t& outLength);
  void PublicKeyChunk(TKvCustomCryptoContext* context, const void* in, std::size_t inLength,
                      void* out, std::size_t& outLength, bool signing);
  void PublicKeyFinish(TKvCustomCryptoContext* context, void* out, std::size_t& outLength,
                       bool signing);
  bool IsListedKey(const TKvCustomCryptoKey* key) const;  // caller holds the list lock

  const TKvBuiltInSymmetricCryptoFactory cipherRegistry_;
  TKvSharedResource listLock_;
  TKvSharedResource randomLock_;
  std::vector<std::unique_ptr<TKvCustomCryptoKey>> keys_;
  std::vector<std::unique_ptr<TKvCustomCryptoContext>> contexts_;
  std::unique_ptr<TKvRandom> random_;
};

// The process-wide built-in provider, created on first call and freed at program end.
TKvBuiltInCryptoProvider* BuiltInCryptoProvider();

}  // namespace pelorin
