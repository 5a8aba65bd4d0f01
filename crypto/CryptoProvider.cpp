#include "crypto/CryptoProvider.h"

#include <cctype>

#include "crypto/AlgorithmIds.h"
#include "crypto/CryptoErrors.h"

namespace pelorin {
namespace {

// Identifier bytes for messages: as text when printable, else hexadecimal.
ByteString Printable(std::string_view oid) {
  for (unsigned char c : oid)
    if (!std::isprint(c)) return ToHex(oid);
  return ByteString(oid);
}

[[noreturn]] void ThrowUnsupportedName(std::string_view oid) {
  throw EKvCryptoProviderError(Format(msg::kUnsupportedAlgorithmName, Printable(oid).c_str()));
}

[[noreturn]] void ThrowUnsupported(int algorithm) {
  throw EKvCryptoProviderError(Format(msg::kUnsupportedAlgorithmNum, algorithm));
}

int IdOrThrow(std::string_view oid) {
  const int id = AlgorithmIdByName(oid);
  if (id == kAlgUnknown) ThrowUnsupportedName(oid);
  return id;
}

// Releases a context when the one-shot form leaves, also on error.
class ContextGuard {
 public:
  ContextGuard(TKvCustomCryptoProvider& provider, TKvCustomCryptoContext* context)
      : provider_(provider), context_(context) {}
  ~ContextGuard() {
    try {
      provider_.ReleaseContext(context_);
    } catch (...) {
    }
  }
  ContextGuard(const ContextGuard&) = delete;
  ContextGuard& operator=(const ContextGuard&) = delete;
  TKvCustomCryptoContext* get() const { return context_; }

 private:
  TKvCustomCryptoProvider& provider_;
  TKvCustomCryptoContext* context_;
};

}  // namespace

bool TKvCustomCryptoProvider::SupportsAlgorithm(int, int) { return false; }

bool TKvCustomCryptoProvider::SupportsAlgorithmByName(std::string_view oid, std::string_view,
                                                      int mode) {
  const int id = AlgorithmIdByName(oid);
  return id != kAlgUnknown && SupportsAlgorithm(id, mode);
}

bool TKvCustomCryptoProvider::SupportsOperation(int, int, int, TKvCustomCryptoKey*, const Params*) {
  return false;
}

bool TKvCustomCryptoProvider::SupportsOperationByName(int operation, std::string_view oid,
                                                      std::string_view, int mode,
                                                      TKvCustomCryptoKey* key,
                                                      const Params* params) {
  const int id = AlgorithmIdByName(oid);
  return id != kAlgUnknown && SupportsOperation(operation, id, mode, key, params);
}

ByteString TKvCustomCryptoProvider::AlgorithmProperty(int algorithm, int, std::string_view) {
  ThrowUnsupported(algorithm);
}

ByteString TKvCustomCryptoProvider::AlgorithmPropertyByName(std::string_view oid, std::string_view,
                                                            int mode, std::string_view name) {
  return AlgorithmProperty(IdOrThrow(oid), mode, name);
}

int TKvCustomCryptoProvider::AlgorithmClass(int algorithm) { return AlgorithmClassCode(algorithm); }

int TKvCustomCryptoProvider::AlgorithmClassByName(std::string_view oid) {
  const int id = AlgorithmIdByName(oid);
  return id == kAlgUnknown ? kClassUnknown : AlgorithmClass(id);
}

ByteString TKvCustomCryptoProvider::GetProviderProperty(std::string_view name) {
  throw EKvCryptoProviderError(Format(msg::kUnsupportedProperty, Printable(name).c_str()));
}

void TKvCustomCryptoProvider::SetProviderProperty(std::string_view name, std::string_view) {
  throw EKvCryptoProviderError(Format(msg::kUnsupportedProperty, Printable(name).c_str()));
}

TKvCustomCryptoKey* TKvCustomCryptoProvider::NewKey(int algorithm, int, const Params*) {
  ThrowUnsupported(algorithm);
}

TKvCustomCryptoKey* TKvCustomCryptoProvider::NewKeyByName(std::string_view oid, std::string_view,
                                                          const Params* params) {
  return NewKey(IdOrThrow(oid), 0, params);
}

TKvCustomCryptoKey* TKvCustomCryptoProvider::DuplicateKey(TKvCustomCryptoKey*) {
  throw EKvCryptoProviderError(msg::kInvalidKeyMaterial);
}

void TKvCustomCryptoProvider::DropKey(TKvCustomCryptoKey*& key) { key = nullptr; }

TKvCustomCryptoKey* TKvCustomCryptoProvider::UnwrapKey(int, int, TKvCustomCryptoKey*,
                                                       std::string_view, const Params*) {
  throw EKvCryptoProviderError(msg::kUnsupportedOperation);
}

TKvCustomCryptoContext* TKvCustomCryptoProvider::BeginEncryption(int algorithm, int,
                                                                 TKvCustomCryptoKey*,
                                                                 const Params*) {
  ThrowUnsupported(algorithm);
}
TKvCustomCryptoContext* TKvCustomCryptoProvider::BeginEncryptionByName(std::string_view oid,
                                                                       std::string_view, int mode,
                                                                       TKvCustomCryptoKey* key,
                                                                       const Params* params) {
  return BeginEncryption(IdOrThrow(oid), mode, key, params);
}
TKvCustomCryptoContext* TKvCustomCryptoProvider::BeginDecryption(int algorithm, int,
                                                                 TKvCustomCryptoKey*,
                                                                 const Params*) {
  ThrowUnsupported(algorithm);
}
TKvCustomCryptoContext* TKvCustomCryptoProvider::BeginDecryptionByName(std::string_view oid,
                                                                       std::string_view, int mode,
                                                                       TKvCustomCryptoKey* key,
                                                                       const Params* params) {
  return BeginDecryption(IdOrThrow(oid), mode, key, params);
}
TKvCustomCryptoContext* TKvCustomCryptoProvider::BeginSigning(int algorithm, TKvCustomCryptoKey*,
                                                              bool, const Params*) {
  ThrowUnsupported(algorithm);
}
TKvCustomCryptoContext* TKvCustomCryptoProvider::BeginSigningByName(std::string_view oid,
                                                                    std::string_view,
                                                                    TKvCustomCryptoKey* key,
                                                                    bool detached,
                                                                    const Params* params) {
  return BeginSigning(IdOrThrow(oid), key, detached, params);
}
TKvCustomCryptoContext* TKvCustomCryptoProvider::BeginVerifying(int algorithm, TKvCustomCryptoKey*,
                                                                bool, const Params*) {
  ThrowUnsupported(algorithm);
}
TKvCustomCryptoContext* TKvCustomCryptoProvider::BeginVerifyingByName(std::string_view oid,
                                                                      std::string_view,
                                                                      TKvCustomCryptoKey* key,
                                                                      bool detached,
                                                                      const Params* params) {
  return BeginVerifying(IdOrThrow(oid), key, detached, params);
}

void TKvCustomCryptoProvider::EncryptChunk(TKvCustomCryptoContext*, const void*, std::size_t, void*,
                                           std::size_t&) {
  throw EKvCryptoProviderError(msg::kInvalidContext);
}
void TKvCustomCryptoProvider::DecryptChunk(TKvCustomCryptoContext*, const void*, std::size_t, void*,
                                           std::size_t&) {
  throw EKvCryptoProviderError(msg::kInvalidContext);
}
void TKvCustomCryptoProvider::SignChunk(TKvCustomCryptoContext*, const void*, std::size_t, void*,
                                        std::size_t&) {
  throw EKvCryptoProviderError(msg::kInvalidContext);
}
void TKvCustomCryptoProvider::VerifyChunk(TKvCustomCryptoContext*, const void*, std::size_t, void*,
                                          std::size_t&) {
  throw EKvCryptoProviderError(msg::kInvalidContext);
}
void TKvCustomCryptoProvider::FinishEncryption(TKvCustomCryptoContext*, void*, std::size_t&) {
  throw EKvCryptoProviderError(msg::kInvalidContext);
}
void TKvCustomCryptoProvider::FinishDecryption(TKvCustomCryptoContext*, void*, std::size_t&) {
  throw EKvCryptoProviderError(msg::kInvalidContext);
}
void TKvCustomCryptoProvider::FinishSigning(TKvCustomCryptoContext*, void*, std::size_t&) {
  throw EKvCryptoProviderError(msg::kInvalidContext);
}
int TKvCustomCryptoProvider::FinishVerifying(TKvCustomCryptoContext*, void*, std::size_t&,
                                             std::string_view) {
  throw EKvCryptoProviderError(msg::kInvalidContext);
}

void TKvCustomCryptoProvider::OneShot(int operation, TKvCustomCryptoContext* context,
                                      const void* in, std::size_t inLength, void* out,
                                      std::size_t& outLength) {
  ContextGuard guard(*this, context);
  if (out == nullptr || outLength == 0) {
    outLength = static_cast<std::size_t>(context->EstimateOutputSize(inLength));
    return;
  }
  const std::size_t room = outLength;
  std::size_t written = room;
  auto* bytes = static_cast<std::uint8_t*>(out);
  switch (operation) {
    case kOpEncrypt:
      EncryptChunk(context, in, inLength, out, written);
      break;
    case kOpDecrypt:
      DecryptChunk(context, in, inLength, out, written);
      break;
    default:
      SignChunk(context, in, inLength, out, written);
      break;
  }
  std::size_t rest = room - written;
  switch (operation) {
    case kOpEncrypt:
      FinishEncryption(context, bytes + written, rest);
      break;
    case kOpDecrypt:
      FinishDecryption(context, bytes + written, rest);
      break;
    default:
      FinishSigning(context, bytes + written, rest);
      break;
  }
  outLength = written + rest;
}

void TKvCustomCryptoProvider::Encrypt(int algorithm, int mode, TKvCustomCryptoKey* key,
                                      const void* in, std::size_t inLength, void* out,
                                      std::size_t& outLength, const Params* params) {
  OneShot(kOpEncrypt, BeginEncryption(algorithm, mode, key, params), in, inLength, out, outLength);
}
void TKvCustomCryptoProvider::EncryptByName(std::string_view oid, std::string_view algorithmParams,
                                            int mode, TKvCustomCryptoKey* key, const void* in,
                                            std::size_t inLength, void* out, std::size_t& outLength,
                                            const Params* params) {
  OneShot(kOpEncrypt, BeginEncryptionByName(oid, algorithmParams, mode, key, params), in, inLength,
          out, outLength);
}
void TKvCustomCryptoProvider::Decrypt(int algorithm, int mode, TKvCustomCryptoKey* key,
                                      const void* in, std::size_t inLength, void* out,
                                      std::size_t& outLength, const Params* params) {
  OneShot(kOpDecrypt, BeginDecryption(algorithm, mode, key, params), in, inLength, out, outLength);
}
void TKvCustomCryptoProvider::DecryptByName(std::string_view oid, std::string_view algorithmParams,
                                            int mode, TKvCustomCryptoKey* key, const void* in,
                                            std::size_t inLength, void* out, std::size_t& outLength,
                                            const Params* params) {
  OneShot(kOpDecrypt, BeginDecryptionByName(oid, algorithmParams, mode, key, params), in, inLength,
          out, outLength);
}
void TKvCustomCryptoProvider::Sign(int algorithm, TKvCustomCryptoKey* key, bool detached,
                                   const void* in, std::size_t inLength, void* out,
                                   std::size_t& outLength, const Params* params) {
  OneShot(kOpSign, BeginSigning(algorithm, key, detached, params), in, inLength, out, outLength);
}
void TKvCustomCryptoProvider::SignByName(std::string_view oid, std::string_view algorithmParams,
                                         TKvCustomCryptoKey* key, bool detached, const void* in,
                                         std::size_t inLength, void* out, std::size_t& outLength,
                                         const Params* params) {
  OneShot(kOpSign, BeginSigningByName(oid, algorithmParams, key, detached, params), in, inLength,
          out, outLength);
}

namespace {
int VerifyAttached(TKvCustomCryptoProvider& provider, TKvCustomCryptoContext* context,
                   const void* in, std::size_t inLength, void* out, std::size_t& outLength) {
  ContextGuard guard(provider, context);
  if (out == nullptr || outLength == 0) {
    outLength = static_cast<std::size_t>(context->EstimateOutputSize(inLength));
    return kVerifyNeedsBuffer;
  }
  const std::size_t room = outLength;
  std::size_t written = room;
  provider.VerifyChunk(context, in, inLength, out, written);
  std::size_t rest = room - written;
  const int result =
      provider.FinishVerifying(context, static_cast<std::uint8_t*>(out) + written, rest, {});
  outLength = written + rest;
  return result;
}
int VerifyDetachedOn(TKvCustomCryptoProvider& provider, TKvCustomCryptoContext* context,
                     const void* data, std::size_t dataLength, std::string_view signature) {
  ContextGuard guard(provider, context);
  std::size_t none = 0;
  provider.VerifyChunk(context, data, dataLength, nullptr, none);
  none = 0;
  return provider.FinishVerifying(context, nullptr, none, signature);
}
}  // namespace

int TKvCustomCryptoProvider::Verify(int algorithm, TKvCustomCryptoKey* key, const void* in,
                                    std::size_t inLength, void* out, std::size_t& outLength,
                                    const Params* params) {
  return VerifyAttached(*this, BeginVerifying(algorithm, key, false, params), in, inLength, out,
                        outLength);
}
int TKvCustomCryptoProvider::VerifyByName(std::string_view oid, std::string_view algorithmParams,
                                          TKvCustomCryptoKey* key, const void* in,
                                          std::size_t inLength, void* out, std::size_t& outLength,
                                          const Params* params) {
  return VerifyAttached(*this, BeginVerifyingByName(oid, algorithmParams, key, false, params), in,
                        inLength, out, outLength);
}
int TKvCustomCryptoProvider::VerifyDetached(int algorithm, TKvCustomCryptoKey* key,
                                            const void* data, std::size_t dataLength,
                                            std::string_view signature, const Params* params) {
  return VerifyDetachedOn(*this, BeginVerifying(algorithm, key, true, params), data, dataLength,
                          signature);
}
int TKvCustomCryptoProvider::VerifyDetachedByName(
    std::string_view oid, std::string_view algorithmParams, TKvCustomCryptoKey* key,
    const void* data, std::size_t dataLength, std::string_view signature, const Params* params) {
  return VerifyDetachedOn(*this, BeginVerifyingByName(oid, algorithmParams, key, true, params),
                          data, dataLength, signature);
}

TKvCustomCryptoContext* TKvCustomCryptoProvider::BeginHashing(int algorithm, TKvCustomCryptoKey*,
                                                              const Params*) {
  ThrowUnsupported(algorithm);
}
TKvCustomCryptoContext* TKvCustomCryptoProvider::BeginHashingByName(std::string_view oid,
                                                                    std::string_view,
                                                                    TKvCustomCryptoKey* key,
                                                                    const Params* params) {
  return BeginHashing(IdOrThrow(oid), key, params);
}
void TKvCustomCryptoProvider::FinishHashing(TKvCustomCryptoContext*, ByteString&, const Params*) {
  throw EKvCryptoProviderError(msg::kInvalidContext);
}
void TKvCustomCryptoProvider::ContinueHashing(TKvCustomCryptoContext*, const void*, std::size_t,
                                              const Params*) {
  throw EKvCryptoProviderError(msg::kInvalidContext);
}
bool TKvCustomCryptoProvider::RestartHashing(TKvCustomCryptoContext*) { return false; }

ByteString TKvCustomCryptoProvider::HashOnce(int algorithm, const void* data, std::size_t length,
                                             TKvCustomCryptoKey* key, const Params* params) {
  ContextGuard guard(*this, BeginHashing(algorithm, key, params));
  ContinueHashing(guard.get(), data, length, nullptr);
  ByteString out;
  FinishHashing(guard.get(), out, nullptr);
  return out;
}

ByteString TKvCustomCryptoProvider::HashOnceByName(std::string_view oid,
                                                   std::string_view algorithmParams,
                                                   const void* data, std::size_t length,
                                                   TKvCustomCryptoKey* key, const Params* params) {
  ContextGuard guard(*this, BeginHashingByName(oid, algorithmParams, key, params));
  ContinueHashing(guard.get(), data, length, nullptr);
  ByteString out;
  FinishHashing(guard.get(), out, nullptr);
  return out;
}

void TKvCustomCryptoProvider::ReleaseContext(TKvCustomCryptoContext*& context) {
  context = nullptr;
}

void TKvCustomCryptoProvider::ResetRandom(const void*, std::size_t) {
  throw EKvCryptoProviderError(msg::kUnsupportedOperation);
}
void TKvCustomCryptoProvider::SeedRandom(const void*, std::size_t) {
  throw EKvCryptoProviderError(msg::kUnsupportedOperation);
}
void TKvCustomCryptoProvider::RandomBytes(void*, std::size_t) {
  throw EKvCryptoProviderError(msg::kUnsupportedOperation);
}
std::uint32_t TKvCustomCryptoProvider::RandomInt(std::uint32_t) {
  throw EKvCryptoProviderError(msg::kUnsupportedOperation);
}

void TKvCustomCryptoProvider::FireCreated(TKvCustomCryptoKey* key,
                                          TKvCustomCryptoContext* context) {
  if (OnObjectCreated) OnObjectCreated(*this, key, context);
}
void TKvCustomCryptoProvider::FireReleased(TKvCustomCryptoKey* key,
                                           TKvCustomCryptoContext* context) {
  if (OnObjectReleased) OnObjectReleased(*this, key, context);
}

}  // namespace pelorin
