/*
 * Implements the key-material and cipher facades on top of a crypto provider. Key material wraps a
 * provider key made for the generic secret key algorithm and forwards key, IV and generation calls
 * to it. A cipher settles its provider at construction: the one it is given, or else the pick of
 * the given or default manager for the algorithm and the translated mode. It rejects a pair that
 * provider does not support. Begin collects the start properties and opens a provider context; the
 * chunk and finish calls forward to that context, and the one-shot forms size the output, open a
 * context, feed the input in 64 KiB chunks with progress callbacks and release the context.
 */
#include "crypto/SymmetricCrypto.h"

#include <algorithm>
#include <optional>

#include "crypto/AlgorithmIds.h"
#include "crypto/CipherMode.h"
#include "crypto/CryptoErrors.h"
#include "crypto/CryptoProperties.h"
#include "crypto/CryptoProvider.h"
#include "crypto/CryptoProviderManager.h"
#include "crypto/random/Random.h"

namespace pelorin {
namespace {

// The one-shot loop hands at most this many bytes to each chunk call and raises OnProgress after
// each one, so a 150 KiB input goes in as 65536, 65536 and 22528 bytes.
constexpr std::size_t kOneShotChunk = 64 * 1024;  // bytes per chunk of the one-shot forms

// A null manager falls back to DefaultCryptoProviderManager(); a non-null one is used as given.
TKvCustomCryptoProviderManager* ManagerOrDefault(TKvCustomCryptoProviderManager* manager) {
  return manager != nullptr ? manager : DefaultCryptoProviderManager();
}

// The provider's number for a facade mode number; -1 for a number no mode has.
int FacadeModeToProviderMode(int facadeMode) {
  const std::optional<TKvCipherMode> mode = CipherModeFromFacade(facadeMode);
  return mode ? ProviderMode(*mode) : -1;
}

// Compares the optional result with `mode`, so a facade number that maps to no mode never matches
// any mode.
bool IsMode(int facadeMode, TKvCipherMode mode) { return CipherModeFromFacade(facadeMode) == mode; }

}  // namespace

// --- key material ---

TKvSymmetricKeyMaterial::TKvSymmetricKeyMaterial(TKvCustomCryptoProvider* provider)
    : TKvSymmetricKeyMaterial(nullptr, provider) {}

// With no provider given, the chosen manager is asked for the generic secret key's provider with
// mode 0; the new key is then adopted together with the manager, which may be null.
TKvSymmetricKeyMaterial::TKvSymmetricKeyMaterial(TKvCustomCryptoProviderManager* manager,
                                                 TKvCustomCryptoProvider* provider) {
  if (provider == nullptr)
    provider = ManagerOrDefault(manager)->ProviderForAlgorithm(kAlgGenericSecretKey, 0);
  Adopt(manager, provider, provider->NewKey(kAlgGenericSecretKey, 0, nullptr));
}

TKvSymmetricKeyMaterial::TKvSymmetricKeyMaterial(TKvCustomCryptoKey& key,
                                                 TKvCustomCryptoProvider& provider) {
  // No manager is recorded here; the caller's key and provider are adopted as they are.
  Adopt(nullptr, &provider, &key);
}

// Key and IV accessors go straight to the provider key, so length and value checks are the
// provider's.
void TKvSymmetricKeyMaterial::SetKey(std::string_view key) { ProviderKey()->SetValue(key); }
void TKvSymmetricKeyMaterial::SetIV(std::string_view iv) { ProviderKey()->SetIV(iv); }
ByteString TKvSymmetricKeyMaterial::GetKey() const { return ProviderKey()->Value(); }
ByteString TKvSymmetricKeyMaterial::GetIV() const { return ProviderKey()->IV(); }

// Rejects negative and non-byte bit counts before the provider sees them: 128 passes, 130 raises
// "Invalid input block size", the same text GenerateIV uses.
void TKvSymmetricKeyMaterial::Generate(int bits) {
  if (bits < 0 || bits % 8 != 0) throw EKvSymmetricCryptoError(msg::kInvalidInputBlockSize);
  ProviderKey()->Generate(bits);
}

void TKvSymmetricKeyMaterial::GenerateIV(int bits) {
  if (bits < 0 || bits % 8 != 0) throw EKvSymmetricCryptoError(msg::kInvalidInputBlockSize);
  // Allocates bits/8 bytes and fills them from RandomBuffer; 0 bits yields an empty IV, which is
  // still passed to SetIV.
  ByteString iv(static_cast<std::size_t>(bits / 8), '\0');
  RandomBuffer(iv.data(), iv.size());
  SetIV(iv);
}

// --- cipher ---

TKvSymmetricCrypto::TKvSymmetricCrypto(int algorithm, int mode, TKvCustomCryptoProvider* provider,
                                       TKvCustomCryptoProviderManager* manager)
    : provider_(provider), manager_(manager), algorithm_(algorithm), mode_(mode) {
  // An unknown facade mode becomes -1, and that value goes to the provider lookup and the support
  // check unchanged.
  const int providerMode = FacadeModeToProviderMode(mode);
  if (provider_ == nullptr)
    provider_ = ManagerOrDefault(manager)->ProviderForAlgorithm(algorithm, providerMode);
  // The check also runs for a provider the caller supplied, so a provider lacking the pair fails
  // here rather than at Begin.
  if (!provider_->SupportsAlgorithm(algorithm, providerMode))
    throw EKvSymmetricCryptoError(Format(msg::kUnsupportedAlgorithmPlain, algorithm));
}

// Exceptions from ReleaseContext are swallowed so that the destructor never throws.
TKvSymmetricCrypto::~TKvSymmetricCrypto() {
  try {
    if (context_ != nullptr) provider_->ReleaseContext(context_);
  } catch (...) {
  }
}

void TKvSymmetricCrypto::SetPadding(int padding) {
  padding_ = padding;
  // Only 1 reaches the context as 1 and any other value goes as 0, while padding_ keeps the raw
  // value that EstimateOutputSize checks.
  if (context_ != nullptr) context_->SetPadding(padding == 1 ? 1 : 0);
}

std::size_t TKvSymmetricCrypto::BlockSize() const {
  // An open context's block size wins; otherwise the provider's block-size property for the
  // algorithm and translated mode is read, with 0 as the fallback passed to PropertyToInt.
  if (context_ != nullptr) return static_cast<std::size_t>(context_->BlockSize());
  return PropertyToInt(
      provider_->AlgorithmProperty(algorithm_, FacadeModeToProviderMode(mode_), prop::kBlockSize),
      0);
}

std::size_t TKvSymmetricCrypto::KeySize() const {
  // The context reports the key length in bits, hence the division by 8; the property path uses
  // the provider's default key size as it is.
  if (context_ != nullptr) return static_cast<std::size_t>(context_->KeySize() / 8);
  return PropertyToInt(provider_->AlgorithmProperty(algorithm_, FacadeModeToProviderMode(mode_),
                                                    prop::kDefaultKeySize),
                       0);
}

// Padding, counter byte order and AEAD settings go in as start parameters, so they are in
// force before the first byte (a keystream skip must happen before any output).
void TKvSymmetricCrypto::AddStartProperties(TKvRelativeDistinguishedName& params) const {
  // AEAD parameters go in for CCM, for GCM and for ChaCha20-Poly1305 in any mode; associated data
  // is added only when it is non-empty, and the CCM sizes only in CCM mode.
  const bool ccm = IsMode(mode_, TKvCipherMode::kCCM);
  if (ccm || IsMode(mode_, TKvCipherMode::kGCM) || algorithm_ == kAlgChaCha20Poly1305) {
    params.Add(prop::kAeadNonce, aeadNonce_);
    params.Add(prop::kAeadTagSize, IntToProperty(static_cast<std::uint32_t>(aeadTagSize_)));
    if (!aeadAssociatedData_.empty()) params.Add(prop::kAeadAssociatedData, aeadAssociatedData_);
    if (ccm) {
      params.Add(prop::kCcmASize, IntToProperty(ccmASize_));
      params.Add(prop::kCcmPayloadSize, IntToProperty(ccmPayloadSize_));
    }
  }
  // Padding is reduced to 0 or 1 the same way SetPadding does it, and the counter byte order is
  // sent for every mode.
  params.Add(prop::kPaddingType, IntToProperty(padding_ == 1 ? 1 : 0));
  params.Add(prop::kCtrLittleEndian, BoolToProperty(ctrLittleEndian_));
}

void TKvRC4SymmetricCrypto::AddStartProperties(TKvRelativeDistinguishedName& params) const {
  TKvSymmetricCrypto::AddStartProperties(params);
  // The skip is added only when it is positive, so 0 or a negative count leaves the property
  // unset.
  if (skipKeystreamBytes_ > 0)
    params.Add(prop::kSkipKeystreamBytes,
               IntToProperty(static_cast<std::uint32_t>(skipKeystreamBytes_)));
}

void TKvSymmetricCrypto::Begin(bool encrypting) {
  // Releasing first lets a repeated Begin restart the stream on a fresh context. Start properties
  // are read only at this point, so nonce, tag size, byte order or skip changes take effect at the
  // next Begin.
  if (context_ != nullptr) provider_->ReleaseContext(context_);
  if (keyMaterial_ == nullptr) throw EKvSymmetricCryptoError(msg::kKeyMaterialNotSet);
  TKvRelativeDistinguishedName params;
  AddStartProperties(params);
  const int providerMode = FacadeModeToProviderMode(mode_);
  context_ = encrypting ? provider_->BeginEncryption(algorithm_, providerMode,
                                                     keyMaterial_->ProviderKey(), &params)
                        : provider_->BeginDecryption(algorithm_, providerMode,
                                                     keyMaterial_->ProviderKey(), &params);
}

void TKvSymmetricCrypto::BeginEncryption() { Begin(true); }
void TKvSymmetricCrypto::BeginDecryption() { Begin(false); }

void TKvSymmetricCrypto::RequireContext() const {
  // Chunk and finish calls raise "Invalid context" until a Begin has opened a context.
  if (context_ == nullptr) throw EKvSymmetricCryptoError(msg::kInvalidContext);
}

void TKvSymmetricCrypto::EncryptChunk(const void* in, std::size_t inLength, void* out,
                                      std::size_t& outLength) {
  RequireContext();
  provider_->EncryptChunk(context_, in, inLength, out, outLength);
}

void TKvSymmetricCrypto::DecryptChunk(const void* in, std::size_t inLength, void* out,
                                      std::size_t& outLength) {
  RequireContext();
  provider_->DecryptChunk(context_, in, inLength, out, outLength);
}

void TKvSymmetricCrypto::FinishEncryption(void* out, std::size_t& outLength) {
  RequireContext();
  provider_->FinishEncryption(context_, out, outLength);
}

void TKvSymmetricCrypto::FinishDecryption(void* out, std::size_t& outLength) {
  RequireContext();
  provider_->FinishDecryption(context_, out, outLength);
}

std::uint64_t TKvSymmetricCrypto::EstimateOutputSize(std::uint64_t inLength,
                                                     bool encrypting) const {
  // Any padding other than 0 or 1 raises an internal error here, which also stops the one-shot
  // forms before they begin.
  if (padding_ != 0 && padding_ != 1) throw EKvSymmetricCryptoError(msg::kInternalException);
  if (IsMode(mode_, TKvCipherMode::kGCM) ||
      algorithm_ == kAlgChaCha20Poly1305) {  // ciphertext | tag
    const std::uint64_t tag = static_cast<std::uint64_t>(aeadTagSize_);
    // With a 16-byte tag, encrypting 100 bytes needs 116; decrypting 116 gives 100, and an input
    // no longer than the tag gives 0.
    return encrypting ? inLength + tag : (inLength > tag ? inLength - tag : 0);
  }
  const std::uint64_t bs = BlockSize();
  // Stream ciphers (block size 0), CTR, CFB and the default mode keep the input length.
  if (bs == 0 || IsMode(mode_, TKvCipherMode::kCTR) || IsMode(mode_, TKvCipherMode::kCFB) ||
      IsMode(mode_, TKvCipherMode::kDefault))
    return inLength;
  // Other block modes round up to whole blocks, and an encryption with padding 1 adds a full
  // block: with bs 16, 20 bytes gives 32 (48 padded), and 32 bytes gives 32 (48 padded).
  std::uint64_t size = (inLength + bs - 1) / bs * bs;
  if (encrypting && padding_ == 1) size += bs;
  return size;
}

void TKvSymmetricCrypto::OneShot(bool encrypting, const void* in, std::size_t inLength, void* out,
                                 std::size_t& outLength) {
  const std::uint64_t needed = EstimateOutputSize(inLength, encrypting);
  // The size query returns before Begin, so it needs no key material and leaves any open context
  // alone.
  if (outLength == 0) {
    outLength = static_cast<std::size_t>(needed);
    return;
  }
  // The room check runs before Begin, so a too-small buffer fails without opening or releasing a
  // context.
  if (outLength < needed) throw EKvSymmetricCryptoError(msg::kOutputBufferTooSmall);
  Begin(encrypting);
  auto* src = static_cast<const std::uint8_t*>(in);
  auto* dst = static_cast<std::uint8_t*>(out);
  std::size_t written = 0;
  std::size_t processed = 0;
  while (processed < inLength) {
    const std::size_t n = std::min(kOneShotChunk, inLength - processed);
    // Each chunk call is offered all remaining room and writes at dst + written; on return, room
    // holds what it wrote.
    std::size_t room = outLength - written;
    if (encrypting)
      EncryptChunk(src + processed, n, dst + written, room);
    else
      DecryptChunk(src + processed, n, dst + written, room);
    // Progress is counted from the chunk's real output, which can differ from n, since the header
    // says AEAD decryption writes its plaintext only at the finish.
    written += room;
    processed += n;
    // `stop` starts false for every chunk, so a handler must set it on the call where it wants to
    // abort.
    bool stop = false;
    if (OnProgress) OnProgress(*this, processed, inLength, stop);
    if (stop) {
      provider_->ReleaseContext(context_);
      throw EKvSymmetricCryptoError(msg::kInterruptedByUser);
    }
  }
  // The finish gets whatever room is left and writes the last bytes the provider still holds.
  std::size_t room = outLength - written;
  if (encrypting)
    FinishEncryption(dst + written, room);
  else
    FinishDecryption(dst + written, room);
  written += room;
  provider_->ReleaseContext(context_);
  // The result is the total written, which can be below the estimate reported for the same input.
  outLength = written;
}

void TKvSymmetricCrypto::Encrypt(const void* in, std::size_t inLength, void* out,
                                 std::size_t& outLength) {
  OneShot(true, in, inLength, out, outLength);
}

void TKvSymmetricCrypto::Decrypt(const void* in, std::size_t inLength, void* out,
                                 std::size_t& outLength) {
  OneShot(false, in, inLength, out, outLength);
}

// --- factory ---

std::unique_ptr<TKvSymmetricCrypto> TKvSymmetricCryptoFactory::CreateInstance(int algorithm,
                                                                              int mode) const {
  // The translated mode serves both the lookup and the support check; a provider held by the
  // factory bypasses the manager.
  const int providerMode = FacadeModeToProviderMode(mode);
  TKvCustomCryptoProvider* provider =
      provider_ != nullptr
          ? provider_
          : ManagerOrDefault(manager_)->ProviderForAlgorithm(algorithm, providerMode);
  // Unlike the constructor, this path returns null for an unsupported pair; the constructor then
  // repeats the check on the same provider.
  if (!provider->SupportsAlgorithm(algorithm, providerMode)) return nullptr;
  // RC4 is chosen by id alone, so its subclass adds the keystream skip to the start properties.
  if (algorithm == kAlgRC4)
    return std::make_unique<TKvRC4SymmetricCrypto>(algorithm, mode, provider, manager_);
  return std::make_unique<TKvSymmetricCrypto>(algorithm, mode, provider, manager_);
}

}  // namespace pelorin
