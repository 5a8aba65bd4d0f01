#pragma once
// Provider manager: a list of providers (not owned) and the choice of one per request.
#include <cstddef>
#include <vector>

#include "core/Component.h"
#include "core/QBSharedResource.h"
#include "crypto/CryptoProvider.h"

namespace pelorin {

class TKvCustomCryptoProviderManager : public TComponent {
 public:
  TKvCustomCryptoProviderManager() = default;
  ~TKvCustomCryptoProviderManager() override;

  // Registers `provider` (not owned; a destroyed provider unregisters itself). The first one
  // added becomes the default. Returns its index.
  int AddProvider(TKvCustomCryptoProvider* provider);
  void RemoveProvider(TKvCustomCryptoProvider* provider);
  std::size_t ProviderCount();
  TKvCustomCryptoProvider* Provider(std::size_t index);

  // The default provider when it answers yes (even when disabled), otherwise the first
  // enabled provider in registration order that does; else EKvCryptoProviderManagerError
  // "Unsupported cryptographic operation. Operation: %d, Algorithm: %d, Mode: %d.".
  TKvCustomCryptoProvider* ProviderForAlgorithm(int algorithm, int mode);
  TKvCustomCryptoProvider* ProviderForOperation(int operation, int algorithm, int mode,
                                                TKvCustomCryptoKey* key,
                                                const TKvRelativeDistinguishedName* params);
  bool AnyProviderSupports(int algorithm, int mode);

  TKvCustomCryptoProvider* DefaultProvider();
  void SetDefaultProvider(TKvCustomCryptoProvider* provider);
  // Makes the first registered provider of class P the default, registering P's shared
  // instance (P::SharedInstance()) when none is registered.
  template <class P>
  void SetDefaultProviderClass() {
    for (std::size_t i = 0, n = ProviderCount(); i < n; ++i) {
      if (auto* p = dynamic_cast<P*>(Provider(i))) return SetDefaultProvider(p);
    }
    TKvCustomCryptoProvider* shared = P::SharedInstance();
    AddProvider(shared);
    SetDefaultProvider(shared);
  }

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  TKvSharedResource lock_;
  std::vector<TKvCustomCryptoProvider*> providers_;
  TKvCustomCryptoProvider* default_ = nullptr;
};

// The manager class of the process-wide default: registers the shared built-in provider
// (and the slot of the operating-system provider, empty here) and makes the first enabled
// built-in provider the default.
class TKvBuiltInCryptoProviderManager : public TKvCustomCryptoProviderManager {
 public:
  TKvBuiltInCryptoProviderManager();
};

// Process-wide singletons, created on first call and freed at program end.
TKvCustomCryptoProviderManager* DefaultCryptoProviderManager();

}  // namespace pelorin
