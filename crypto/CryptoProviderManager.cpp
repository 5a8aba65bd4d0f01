#include "crypto/CryptoProviderManager.h"

#include <algorithm>

#include "crypto/CryptoErrors.h"
#include "crypto/provider/BuiltInCryptoProvider.h"

namespace pelorin {

TKvCustomCryptoProviderManager::~TKvCustomCryptoProviderManager() {
  TKvWriteLock lock(lock_);
  for (TKvCustomCryptoProvider* provider : providers_)
    if (provider->Manager() == this) provider->SetManager(nullptr);
}

int TKvCustomCryptoProviderManager::AddProvider(TKvCustomCryptoProvider* provider) {
  if (provider == nullptr) throw EKvCryptoProviderManagerError(msg::kInvalidProvider);
  TKvWriteLock lock(lock_);
  auto it = std::find(providers_.begin(), providers_.end(), provider);
  if (it != providers_.end()) return static_cast<int>(it - providers_.begin());
  providers_.push_back(provider);
  provider->SetManager(this);
  provider->FreeNotification(this);
  if (default_ == nullptr) default_ = provider;
  return static_cast<int>(providers_.size() - 1);
}

void TKvCustomCryptoProviderManager::RemoveProvider(TKvCustomCryptoProvider* provider) {
  TKvWriteLock lock(lock_);
  auto it = std::find(providers_.begin(), providers_.end(), provider);
  if (it == providers_.end()) return;
  providers_.erase(it);
  provider->RemoveFreeNotification(this);
  if (provider->Manager() == this) provider->SetManager(nullptr);
  if (default_ == provider) default_ = providers_.empty() ? nullptr : providers_.front();
}

void TKvCustomCryptoProviderManager::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != opRemove) return;
  TKvWriteLock lock(lock_);
  auto it = std::find_if(
      providers_.begin(), providers_.end(),
      [component](TKvCustomCryptoProvider* p) { return static_cast<TComponent*>(p) == component; });
  if (it == providers_.end()) return;
  const bool wasDefault = default_ == *it;
  providers_.erase(it);
  if (wasDefault) default_ = providers_.empty() ? nullptr : providers_.front();
}

std::size_t TKvCustomCryptoProviderManager::ProviderCount() {
  TKvReadLock lock(lock_);
  return providers_.size();
}

TKvCustomCryptoProvider* TKvCustomCryptoProviderManager::Provider(std::size_t index) {
  TKvReadLock lock(lock_);
  return index < providers_.size() ? providers_[index] : nullptr;
}

TKvCustomCryptoProvider* TKvCustomCryptoProviderManager::DefaultProvider() {
  TKvReadLock lock(lock_);
  return default_;
}

void TKvCustomCryptoProviderManager::SetDefaultProvider(TKvCustomCryptoProvider* provider) {
  TKvWriteLock lock(lock_);
  if (provider != nullptr &&
      std::find(providers_.begin(), providers_.end(), provider) == providers_.end())
    throw EKvCryptoProviderManagerError(msg::kInvalidProvider);
  default_ = provider;
}

TKvCustomCryptoProvider* TKvCustomCryptoProviderManager::ProviderForAlgorithm(int algorithm,
                                                                              int mode) {
  {
    TKvReadLock lock(lock_);
    if (default_ != nullptr && default_->SupportsAlgorithm(algorithm, mode)) return default_;
    for (TKvCustomCryptoProvider* provider : providers_)
      if (provider->Enabled() && provider->SupportsAlgorithm(algorithm, mode)) return provider;
  }
  throw EKvCryptoProviderManagerError(Format(msg::kUnsupportedOperationFull, 0, algorithm, mode));
}

TKvCustomCryptoProvider* TKvCustomCryptoProviderManager::ProviderForOperation(
    int operation, int algorithm, int mode, TKvCustomCryptoKey* key,
    const TKvRelativeDistinguishedName* params) {
  {
    TKvReadLock lock(lock_);
    if (default_ != nullptr && default_->SupportsOperation(operation, algorithm, mode, key, params))
      return default_;
    for (TKvCustomCryptoProvider* provider : providers_)
      if (provider->Enabled() &&
          provider->SupportsOperation(operation, algorithm, mode, key, params))
        return provider;
  }
  throw EKvCryptoProviderManagerError(
      Format(msg::kUnsupportedOperationFull, operation, algorithm, mode));
}

bool TKvCustomCryptoProviderManager::AnyProviderSupports(int algorithm, int mode) {
  TKvReadLock lock(lock_);
  return std::any_of(providers_.begin(), providers_.end(), [&](TKvCustomCryptoProvider* p) {
    return p->Enabled() && p->SupportsAlgorithm(algorithm, mode);
  });
}

TKvBuiltInCryptoProviderManager::TKvBuiltInCryptoProviderManager() {
  AddProvider(BuiltInCryptoProvider());
  // The operating-system provider's slot: no such provider on this platform.
  for (std::size_t i = 0, n = ProviderCount(); i < n; ++i) {
    auto* builtIn = dynamic_cast<TKvBuiltInCryptoProvider*>(Provider(i));
    if (builtIn != nullptr && builtIn->Enabled()) {
      SetDefaultProvider(builtIn);
      break;
    }
  }
}

TKvCustomCryptoProviderManager* DefaultCryptoProviderManager() {
  static TKvBuiltInCryptoProviderManager instance;
  return &instance;
}

}  // namespace pelorin
