#include "crypto/KeyMaterial.h"

#include "crypto/CryptoProvider.h"

namespace pelorin {

TKvKeyMaterial::~TKvKeyMaterial() {
  if (provider_ != nullptr && key_ != nullptr) {
    try {
      provider_->DropKey(key_);
    } catch (...) {
    }
  }
}

void TKvKeyMaterial::Adopt(TKvCustomCryptoProviderManager* manager,
                           TKvCustomCryptoProvider* provider, TKvCustomCryptoKey* key) {
  manager_ = manager;
  provider_ = provider;
  key_ = key;
}

int TKvKeyMaterial::Bits() const { return key_->Bits(); }
int TKvKeyMaterial::Algorithm() const { return key_->Algorithm(); }
bool TKvKeyMaterial::Valid() const { return key_->IsValid(); }

}  // namespace pelorin
