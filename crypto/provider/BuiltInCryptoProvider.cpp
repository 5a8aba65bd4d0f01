#include "crypto/provider/BuiltInCryptoProvider.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "crypto/AlgorithmIds.h"
#include "crypto/CryptoErrors.h"
#include "crypto/provider/BuiltInCryptoContext.h"
#include "crypto/provider/BuiltInCryptoKey.h"
#include "crypto/provider/BuiltInHashFunction.h"

namespace pelorin {
namespace {

// Operation codes of a context (they differ from the provider's operation codes).
constexpr int kContextEncrypt = 1;
constexpr int kContextDecrypt = 2;
constexpr int kContextSign = 3;
constexpr int kContextVerify = 4;
constexpr int kContextSignDetached = 5;
constexpr int kContextVerifyDetached = 6;

TKvPublicKeyOperation EngineOperation(int contextOperation) {
  switch (contextOperation) {
    case kContextEncrypt:
      return TKvPublicKeyOperation::kEncrypt;
    case kContextDecrypt:
      return TKvPublicKeyOperation::kDecrypt;
    case kContextSign:
      return TKvPublicKeyOperation::kSign;
    case kContextVerify:
      return TKvPublicKeyOperation::kVerify;
    case kContextSignDetached:
      return TKvPublicKeyOperation::kSignDetached;
    case kContextVerifyDetached:
      return TKvPublicKeyOperation::kVerifyDetached;
    default:
      throw EKvCryptoProviderError(msg::kInvalidContext);
  }
}

[[noreturn]] void ThrowUnsupported(int algorithm) {
  throw EKvCryptoProviderError(Format(msg::kUnsupportedAlgorithmNum, algorithm));
}

template <class List, class T>
auto FindIn(List& list, const T* item) {
  return std::find_if(list.begin(), list.end(), [item](const auto& p) { return p.get() == item; });
}

}  // namespace

TKvBuiltInCryptoProvider::TKvBuiltInCryptoProvider() : random_(std::make_unique<TKvRandom>()) {
  MixSystemEntropy(*random_);
}

TKvBuiltInCryptoProvider::~TKvBuiltInCryptoProvider() {
  TKvWriteLock lock(listLock_);
  while (!contexts_.empty()) {
    std::unique_ptr<TKvCustomCryptoContext> context = std::move(contexts_.back());
    contexts_.pop_back();
    FireReleased(nullptr, context.get());
  }
  while (!keys_.empty()) {
    std::unique_ptr<TKvCustomCryptoKey> key = std::move(keys_.back());
    keys_.pop_back();
    FireReleased(key.get(), nullptr);
  }
}

TKvBuiltInCryptoProvider* TKvBuiltInCryptoProvider::SharedInstance() {
  return BuiltInCryptoProvider();
}

TKvBuiltInCryptoProvider* BuiltInCryptoProvider() {
  static TKvBuiltInCryptoProvider instance;
  return &instance;
}

std::size_t TKvBuiltInCryptoProvider::KeyCount() {
  TKvReadLock lock(listLock_);
  return keys_.size();
}

std::size_t TKvBuiltInCryptoProvider::ContextCount() {
  TKvReadLock lock(listLock_);
  return contexts_.size();
}

// --- support and properties ---

bool TKvBuiltInCryptoProvider::SupportsAlgorithm(int algorithm, int) {
  switch (AlgorithmIdClass(algorithm)) {
    case kAlgClassSymmetric:
      return algorithm == kAlgGenericSecretKey || cipherRegistry_.IsSupported(algorithm);
    case kAlgClassHash:
    case kAlgClassMAC:
      return algorithm == kAlgGenericMACKey || TKvBuiltInHashFunction::IsImplemented(algorithm);
    case kAlgClassPublicKey:
      return (algorithm >= kAlgRSA && algorithm <= kAlgDH) || algorithm == kAlgECDH ||
             algorithm == kAlgGOSTR3410_2001 || algorithm == kAlgEd25519;
    default:
      return false;
  }
}

bool TKvBuiltInCryptoProvider::SupportsOperation(int operation, int algorithm, int mode,
                                                 TKvCustomCryptoKey* key, const Params*) {
  if (operation == 0 || operation == 10) return true;
  if (operation == 12 || operation == kOpSign || operation == kOpVerify) return false;
  if (!SupportsAlgorithm(algorithm, mode)) return false;
  const bool needsKey = (operation >= kOpEncrypt && operation <= kOpVerifyDetached) ||
                        operation == 8 || operation == kOpDecryptKey;
  if (needsKey && key == nullptr) return false;
  const bool needsSecret =
      operation == kOpDecrypt || operation == kOpSignDetached || operation == kOpDecryptKey;
  if (needsSecret && !(key->IsValid() && key->IsSecret())) return false;
  if ((operation == kOpEncrypt || operation == kOpDecrypt) &&
      (algorithm == kAlgDSA || algorithm == kAlgECDSA))
    return false;
  return true;
}

ByteString TKvBuiltInCryptoProvider::AlgorithmProperty(int algorithm, int, std::string_view name) {
  const int cls = AlgorithmIdClass(algorithm);
  if (cls == kAlgClassHash || cls == kAlgClassMAC) {
    if (name != prop::kDigestSize)
      throw EKvBuiltInCryptoProviderError(
          Format(msg::kUnknownAlgorithmProperty, ByteString(name).c_str()));
    return IntToProperty(
        static_cast<std::uint32_t>(TKvBuiltInHashFunction::DigestSizeBits(algorithm)));
  }
  if (cls == kAlgClassSymmetric) {
    const TKvSymmetricAlgorithm* cipher = cipherRegistry_.Find(algorithm);
    if (cipher == nullptr)
      throw EKvBuiltInCryptoProviderError(Format(msg::kUnsupportedAlgorithmNum, algorithm));
    if (name == prop::kDefaultKeySize)
      return IntToProperty(static_cast<std::uint32_t>(cipher->defaultKeySize));
    if (name == prop::kBlockSize)
      return IntToProperty(static_cast<std::uint32_t>(cipher->blockSize));
    throw EKvBuiltInCryptoProviderError(
        Format(msg::kUnknownAlgorithmProperty, ByteString(name).c_str()));
  }
  throw EKvBuiltInCryptoProviderError(Format(msg::kUnsupportedAlgorithmNum, algorithm));
}

ByteString TKvBuiltInCryptoProvider::AlgorithmPropertyByName(std::string_view oid, std::string_view,
                                                             int mode, std::string_view name) {
  const int id = AlgorithmIdByName(oid);
  if (id == kAlgUnknown)
    throw EKvBuiltInCryptoProviderError(Format(msg::kUnsupportedAlgorithmName, ToHex(oid).c_str()));
  return AlgorithmProperty(id, mode, name);
}

// --- keys ---

bool TKvBuiltInCryptoProvider::IsListedKey(const TKvCustomCryptoKey* key) const {
  return std::any_of(keys_.begin(), keys_.end(), [key](const auto& k) { return k.get() == key; });
}

TKvCustomCryptoKey* TKvBuiltInCryptoProvider::NewKey(int algorithm, int mode,
                                                     const Params* params) {
  std::unique_ptr<TKvCustomCryptoKey> key;
  switch (AlgorithmIdClass(algorithm)) {
    case kAlgClassPublicKey:
      key = NewBuiltInPublicKey(*this, algorithm);
      break;
    case kAlgClassSymmetric:
      key = std::make_unique<TKvBuiltInSymmetricCryptoKey>(this, algorithm);
      break;
    case kAlgClassMAC:
      key = std::make_unique<TKvBuiltInMACKey>(this, algorithm);
      break;
    default:
      break;
  }
  if (!key) throw EKvBuiltInCryptoProviderError(Format(msg::kUnsupportedAlgorithmNum, algorithm));
  key->SetMode(mode);
  if (params)
    for (std::size_t i = 0; i < params->Count(); ++i)
      key->SetProperty(params->Type(i), params->Value(i));
  TKvCustomCryptoKey* handle = key.get();
  TKvWriteLock lock(listLock_);
  keys_.push_back(std::move(key));
  FireCreated(handle, nullptr);
  return handle;
}

TKvCustomCryptoKey* TKvBuiltInCryptoProvider::DuplicateKey(TKvCustomCryptoKey* key) {
  std::unique_ptr<TKvCustomCryptoKey> copy;
  {
    TKvReadLock lock(listLock_);
    if (key == nullptr || !IsListedKey(key))
      throw EKvBuiltInCryptoProviderError(msg::kInvalidKeyMaterial);
    copy = key->Clone();
  }
  TKvCustomCryptoKey* handle = copy.get();
  TKvWriteLock lock(listLock_);
  if (!IsListedKey(handle)) keys_.push_back(std::move(copy));
  FireCreated(handle, nullptr);
  return handle;
}

void TKvBuiltInCryptoProvider::DropKey(TKvCustomCryptoKey*& key) {
  std::unique_ptr<TKvCustomCryptoKey> dropped;
  {
    TKvWriteLock lock(listLock_);
    auto it = FindIn(keys_, key);  // compared by address only: an unlisted handle is never touched
    if (it != keys_.end()) {
      dropped = std::move(*it);
      keys_.erase(it);
      // Hash/MAC engines still pointing at the key must not use it afterwards.
      for (auto& context : contexts_) {
        auto* builtIn = static_cast<TKvBuiltInCryptoContext*>(context.get());
        if (builtIn->GetKind() == TKvBuiltInCryptoContext::kHash)
          builtIn->Hash().ForgetKey(dropped.get());
      }
      FireReleased(dropped.get(), nullptr);
    }
  }
  key = nullptr;
}

// --- contexts ---

TKvCustomCryptoContext* TKvBuiltInCryptoProvider::Register(
    std::unique_ptr<TKvBuiltInCryptoContext> context, const Params*) {
  TKvCustomCryptoContext* handle = context.get();
  TKvWriteLock lock(listLock_);
  contexts_.push_back(std::move(context));
  FireCreated(nullptr, handle);
  return handle;
}

namespace {
void ApplyParams(TKvCustomCryptoContext& context, const TKvRelativeDistinguishedName* params) {
  if (params)
    for (std::size_t i = 0; i < params->Count(); ++i)
      context.SetProperty(params->Type(i), params->Value(i));
}
}  // namespace

TKvCustomCryptoContext* TKvBuiltInCryptoProvider::BeginSymmetric(int operation, int algorithm,
                                                                 int mode, TKvCustomCryptoKey* key,
                                                                 const Params* params) {
  const std::optional<TKvCipherMode> cipherMode = CipherModeFromProvider(mode);
  if (!cipherMode) throw EKvBuiltInCryptoProviderError(msg::kInvalidCipherMode);
  std::unique_ptr<TKvBuiltInSymmetricCrypto> engine =
      cipherRegistry_.CreateEngine(algorithm, *cipherMode);
  if (key) engine->SetKey(*key);
  auto context =
      std::make_unique<TKvBuiltInCryptoContext>(this, algorithm, operation, std::move(engine));
  ApplyParams(*context, params);
  if (operation == kContextEncrypt)
    context->Symmetric().InitializeEncryption();
  else
    context->Symmetric().InitializeDecryption();
  return Register(std::move(context), params);
}

TKvCustomCryptoContext* TKvBuiltInCryptoProvider::BeginPublicKey(int operation, int algorithm,
                                                                 TKvCustomCryptoKey* key,
                                                                 bool detached,
                                                                 const Params* params) {
  std::unique_ptr<TKvBuiltInPublicKeyCrypto> engine = NewBuiltInPublicKeyEngine(algorithm);
  if (!engine)
    throw EKvBuiltInCryptoProviderError(Format(msg::kUnsupportedAlgorithmNum, algorithm));
  engine->SetKey(key);
  auto context =
      std::make_unique<TKvBuiltInCryptoContext>(this, algorithm, operation, std::move(engine));
  ApplyParams(*context, params);
  context->Spool().clear();
  if (operation >= kContextSign) context->PublicKey().SetDetached(detached);
  return Register(std::move(context), params);
}

TKvCustomCryptoContext* TKvBuiltInCryptoProvider::BeginEncryption(int algorithm, int mode,
                                                                  TKvCustomCryptoKey* key,
                                                                  const Params* params) {
  if (!SupportsAlgorithm(algorithm, mode)) ThrowUnsupported(algorithm);
  if (AlgorithmIdClass(algorithm) == kAlgClassPublicKey)
    return BeginPublicKey(kContextEncrypt, algorithm, key, false, params);
  if (AlgorithmIdClass(algorithm) != kAlgClassSymmetric) ThrowUnsupported(algorithm);
  return BeginSymmetric(kContextEncrypt, algorithm, mode, key, params);
}

TKvCustomCryptoContext* TKvBuiltInCryptoProvider::BeginDecryption(int algorithm, int mode,
                                                                  TKvCustomCryptoKey* key,
                                                                  const Params* params) {
  if (!SupportsAlgorithm(algorithm, mode)) ThrowUnsupported(algorithm);
  if (AlgorithmIdClass(algorithm) == kAlgClassPublicKey)
    return BeginPublicKey(kContextDecrypt, algorithm, key, false, params);
  if (AlgorithmIdClass(algorithm) != kAlgClassSymmetric) ThrowUnsupported(algorithm);
  return BeginSymmetric(kContextDecrypt, algorithm, mode, key, params);
}

TKvCustomCryptoContext* TKvBuiltInCryptoProvider::BeginSigning(int algorithm,
                                                               TKvCustomCryptoKey* key,
                                                               bool detached,
                                                               const Params* params) {
  if (!SupportsAlgorithm(algorithm, 0) || AlgorithmIdClass(algorithm) != kAlgClassPublicKey)
    ThrowUnsupported(algorithm);
  return BeginPublicKey(detached ? kContextSignDetached : kContextSign, algorithm, key, detached,
                        params);
}

TKvCustomCryptoContext* TKvBuiltInCryptoProvider::BeginVerifying(int algorithm,
                                                                 TKvCustomCryptoKey* key,
                                                                 bool detached,
                                                                 const Params* params) {
  if (!SupportsAlgorithm(algorithm, 0) || AlgorithmIdClass(algorithm) != kAlgClassPublicKey)
    ThrowUnsupported(algorithm);
  return BeginPublicKey(detached ? kContextVerifyDetached : kContextVerify, algorithm, key,
                        detached, params);
}

TKvBuiltInCryptoContext& TKvBuiltInCryptoProvider::Checked(TKvCustomCryptoContext* context,
                                                           int kind) {
  auto* builtIn = dynamic_cast<TKvBuiltInCryptoContext*>(context);
  if (builtIn == nullptr || builtIn->Provider() != this ||
      (kind != 0 && builtIn->GetKind() != kind))
    throw EKvCryptoProviderError(msg::kInvalidContext);
  return *builtIn;
}

void TKvBuiltInCryptoProvider::SymmetricChunk(TKvCustomCryptoContext* context, bool encrypting,
                                              const void* in, std::size_t inLength, void* out,
                                              std::size_t& outLength) {
  TKvBuiltInCryptoContext& c = Checked(context, 0);
  if (c.GetKind() == TKvBuiltInCryptoContext::kSymmetric) {
    auto* src = static_cast<const std::uint8_t*>(in);
    auto* dst = static_cast<std::uint8_t*>(out);
    if (encrypting)
      c.Symmetric().EncryptUpdate(src, inLength, dst, outLength);
    else
      c.Symmetric().DecryptUpdate(src, inLength, dst, outLength);
    return;
  }
  PublicKeyChunk(context, in, inLength, out, outLength, false);
}

void TKvBuiltInCryptoProvider::PublicKeyChunk(TKvCustomCryptoContext* context, const void* in,
                                              std::size_t inLength, void* out,
                                              std::size_t& outLength, bool) {
  TKvBuiltInCryptoContext& c = Checked(context, TKvBuiltInCryptoContext::kPublicKey);
  c.Spool().append(static_cast<const char*>(in), inLength);
  outLength = out == nullptr ? 1 : 0;
}

void TKvBuiltInCryptoProvider::PublicKeyFinish(TKvCustomCryptoContext* context, void* out,
                                               std::size_t& outLength, bool) {
  TKvBuiltInCryptoContext& c = Checked(context, TKvBuiltInCryptoContext::kPublicKey);
  const TKvPublicKeyOperation operation = EngineOperation(c.Operation());
  const std::uint64_t needed = c.PublicKey().EstimateOutputSize(operation, c.Spool());
  if (out == nullptr) {
    outLength = static_cast<std::size_t>(std::max<std::uint64_t>(needed, 1));
    return;
  }
  if (outLength < needed) throw EKvBuiltInCryptoProviderError(msg::kBufferTooSmall);
  outLength = c.PublicKey().Run(operation, c.Spool(), static_cast<std::uint8_t*>(out), outLength);
}

void TKvBuiltInCryptoProvider::EncryptChunk(TKvCustomCryptoContext* context, const void* in,
                                            std::size_t inLength, void* out,
                                            std::size_t& outLength) {
  SymmetricChunk(context, true, in, inLength, out, outLength);
}

void TKvBuiltInCryptoProvider::DecryptChunk(TKvCustomCryptoContext* context, const void* in,
                                            std::size_t inLength, void* out,
                                            std::size_t& outLength) {
  SymmetricChunk(context, false, in, inLength, out, outLength);
}

void TKvBuiltInCryptoProvider::SignChunk(TKvCustomCryptoContext* context, const void* in,
                                         std::size_t inLength, void* out, std::size_t& outLength) {
  PublicKeyChunk(context, in, inLength, out, outLength, true);
}

void TKvBuiltInCryptoProvider::VerifyChunk(TKvCustomCryptoContext* context, const void* in,
                                           std::size_t inLength, void* out,
                                           std::size_t& outLength) {
  PublicKeyChunk(context, in, inLength, out, outLength, true);
}

void TKvBuiltInCryptoProvider::FinishEncryption(TKvCustomCryptoContext* context, void* out,
                                                std::size_t& outLength) {
  TKvBuiltInCryptoContext& c = Checked(context, 0);
  if (c.GetKind() == TKvBuiltInCryptoContext::kSymmetric)
    return c.Symmetric().FinalizeEncryption(static_cast<std::uint8_t*>(out), outLength);
  PublicKeyFinish(context, out, outLength, false);
}

void TKvBuiltInCryptoProvider::FinishDecryption(TKvCustomCryptoContext* context, void* out,
                                                std::size_t& outLength) {
  TKvBuiltInCryptoContext& c = Checked(context, 0);
  if (c.GetKind() == TKvBuiltInCryptoContext::kSymmetric)
    return c.Symmetric().FinalizeDecryption(static_cast<std::uint8_t*>(out), outLength);
  PublicKeyFinish(context, out, outLength, false);
}

void TKvBuiltInCryptoProvider::FinishSigning(TKvCustomCryptoContext* context, void* out,
                                             std::size_t& outLength) {
  PublicKeyFinish(context, out, outLength, true);
}

int TKvBuiltInCryptoProvider::FinishVerifying(TKvCustomCryptoContext* context, void* out,
                                              std::size_t& outLength, std::string_view signature) {
  TKvBuiltInCryptoContext& c = Checked(context, TKvBuiltInCryptoContext::kPublicKey);
  if (c.Operation() == kContextVerify && out != nullptr) {
    PublicKeyFinish(context, out, outLength, true);  // the recovered message
  } else {
    outLength = 0;
  }
  return c.PublicKey().Verify(c.Spool(), signature);
}

TKvCustomCryptoContext* TKvBuiltInCryptoProvider::BeginHashing(int algorithm,
                                                               TKvCustomCryptoKey* key,
                                                               const Params* params) {
  if (!SupportsAlgorithm(algorithm, 0)) ThrowUnsupported(algorithm);
  const int cls = AlgorithmIdClass(algorithm);
  if (cls != kAlgClassHash && cls != kAlgClassMAC) ThrowUnsupported(algorithm);
  if (cls == kAlgClassMAC && dynamic_cast<TKvBuiltInMACKey*>(key) == nullptr)
    throw EKvBuiltInCryptoProviderError(msg::kInvalidKeyMaterial);
  auto engine = std::make_unique<TKvBuiltInHashFunction>(
      algorithm, cls == kAlgClassMAC ? key : nullptr, params);
  auto context = std::make_unique<TKvBuiltInCryptoContext>(this, algorithm, std::move(engine));
  ApplyParams(*context, params);
  return Register(std::move(context), params);
}

void TKvBuiltInCryptoProvider::ContinueHashing(TKvCustomCryptoContext* context, const void* data,
                                               std::size_t length, const Params*) {
  Checked(context, TKvBuiltInCryptoContext::kHash).Hash().Update(data, length);
}

void TKvBuiltInCryptoProvider::FinishHashing(TKvCustomCryptoContext* context, ByteString& out,
                                             const Params*) {
  Checked(context, TKvBuiltInCryptoContext::kHash).Hash().Finish(out);
}

bool TKvBuiltInCryptoProvider::RestartHashing(TKvCustomCryptoContext* context) {
  Checked(context, TKvBuiltInCryptoContext::kHash).Hash().Restart();
  return true;
}

void TKvBuiltInCryptoProvider::ReleaseContext(TKvCustomCryptoContext*& context) {
  std::unique_ptr<TKvCustomCryptoContext> released;
  {
    TKvWriteLock lock(listLock_);
    auto it = FindIn(contexts_, context);  // by address: a context released before is not found
    if (it != contexts_.end()) {
      released = std::move(*it);
      contexts_.erase(it);
      FireReleased(nullptr, released.get());
    }
  }
  context = nullptr;
}

// --- random ---

void TKvBuiltInCryptoProvider::ResetRandom(const void* seed, std::size_t length) {
  TKvWriteLock lock(randomLock_);
  random_ = std::make_unique<TKvRandom>();
  if (length > 0) random_->Seed(seed, length);
  MixTiming(*random_);
  MixSystemEntropy(*random_);
}

// Stirs the material into the running state (replacing the state with caller-chosen bytes
// would make the output predictable).
void TKvBuiltInCryptoProvider::SeedRandom(const void* data, std::size_t length) {
  TKvWriteLock lock(randomLock_);
  random_->Mix(data, length);
}

void TKvBuiltInCryptoProvider::RandomBytes(void* buffer, std::size_t length) {
  TKvWriteLock lock(randomLock_);
  random_->Generate(buffer, length);
}

std::uint32_t TKvBuiltInCryptoProvider::RandomInt(std::uint32_t maximum) {
  std::uint8_t bytes[4];
  RandomBytes(bytes, sizeof bytes);
  const std::uint32_t value =
      static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
      static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  return maximum != 0 ? value % maximum : value;
}

}  // namespace pelorin
