#include "crypto/HashFunction.h"

#include "crypto/AlgorithmIds.h"
#include "crypto/CryptoErrors.h"
#include "crypto/CryptoProperties.h"
#include "crypto/CryptoProvider.h"
#include "crypto/CryptoProviderManager.h"

namespace pelorin {
namespace {

TKvCustomCryptoProviderManager* ManagerOrDefault(TKvCustomCryptoProviderManager* manager) {
  return manager != nullptr ? manager : DefaultCryptoProviderManager();
}

}  // namespace

TKvHMACKeyMaterial::TKvHMACKeyMaterial(TKvCustomCryptoProviderManager* manager,
                                       TKvCustomCryptoProvider* provider) {
  if (provider == nullptr)
    provider = ManagerOrDefault(manager)->ProviderForOperation(kOpCreateKey, kAlgGenericMACKey, 0,
                                                               nullptr, nullptr);
  Adopt(manager, provider, provider->NewKey(kAlgGenericMACKey, 0, nullptr));
}

void TKvHMACKeyMaterial::SetKey(std::string_view key) { ProviderKey()->SetValue(key); }
void TKvHMACKeyMaterial::SetIV(std::string_view nonce) { ProviderKey()->SetIV(nonce); }
ByteString TKvHMACKeyMaterial::GetKey() const { return ProviderKey()->Value(); }
ByteString TKvHMACKeyMaterial::GetIV() const { return ProviderKey()->IV(); }

TKvHashFunction::TKvHashFunction(int algorithm, TKvCustomCryptoProvider* provider)
    : algorithm_(algorithm), provider_(provider) {
  Open(nullptr);
}

TKvHashFunction::TKvHashFunction(int algorithm, TKvCustomCryptoProvider* provider,
                                 TKvCustomCryptoProviderManager* manager,
                                 const TKvRelativeDistinguishedName& params)
    : algorithm_(algorithm), provider_(provider), manager_(manager) {
  Open(&params);
}

TKvHashFunction::TKvHashFunction(int algorithm, TKvCustomCryptoProvider* provider,
                                 TKvCustomCryptoProviderManager* manager,
                                 TKvKeyMaterial* keyMaterial)
    : algorithm_(algorithm), provider_(provider), manager_(manager), keyMaterial_(keyMaterial) {
  Open(nullptr);
}

TKvHashFunction::~TKvHashFunction() {
  try {
    if (context_ != nullptr) provider_->ReleaseContext(context_);
  } catch (...) {
  }
}

void TKvHashFunction::Open(const TKvRelativeDistinguishedName* params) {
  TKvCustomCryptoKey* key = keyMaterial_ != nullptr ? keyMaterial_->ProviderKey() : nullptr;
  if (provider_ == nullptr)
    provider_ =
        ManagerOrDefault(manager_)->ProviderForOperation(kOpHash, algorithm_, 0, key, nullptr);
  context_ = provider_->BeginHashing(algorithm_, key, params);
}

void TKvHashFunction::Update(const void* data, std::size_t length) {
  provider_->ContinueHashing(context_, data, length, nullptr);
}

ByteString TKvHashFunction::Finish() {
  ByteString out;
  Finish(out);
  return out;
}

void TKvHashFunction::Finish(ByteString& out) { provider_->FinishHashing(context_, out, nullptr); }

void TKvHashFunction::Reset() {
  if (provider_->RestartHashing(context_)) return;
  provider_->ReleaseContext(context_);
  Open(nullptr);
}

std::size_t TKvHashFunction::DigestSize() const {
  return static_cast<std::size_t>(context_->DigestSize() / 8);
}

bool TKvHashFunction::IsAlgorithmSupported(int algorithm) {
  return DefaultCryptoProviderManager()->AnyProviderSupports(algorithm, 0);
}

int TKvHashFunction::GetDigestSize(int algorithm) {
  TKvCustomCryptoProvider* provider =
      DefaultCryptoProviderManager()->ProviderForAlgorithm(algorithm, 0);
  return static_cast<int>(
      PropertyToInt(provider->AlgorithmProperty(algorithm, 0, prop::kDigestSize), 0));
}

}  // namespace pelorin
