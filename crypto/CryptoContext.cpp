#include "crypto/CryptoContext.h"

#include "crypto/CryptoErrors.h"

namespace pelorin {

void TKvCustomCryptoContext::SetKeySize(int) {
  throw EKvCryptoProviderError(msg::kReadOnlyProperty);
}
void TKvCustomCryptoContext::SetBlockSize(int) {
  throw EKvCryptoProviderError(msg::kReadOnlyProperty);
}
void TKvCustomCryptoContext::SetDigestSize(int) {
  throw EKvCryptoProviderError(msg::kReadOnlyProperty);
}
void TKvCustomCryptoContext::SetMode(int) { throw EKvCryptoProviderError(msg::kReadOnlyProperty); }
std::unique_ptr<TKvCustomCryptoContext> TKvCustomCryptoContext::Clone() const {
  throw EKvCryptoProviderError(msg::kCannotCloneContext);
}

}  // namespace pelorin
