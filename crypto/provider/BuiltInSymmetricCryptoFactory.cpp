#include "crypto/provider/BuiltInSymmetricCryptoFactory.h"

#include "core/Error.h"
#include "crypto/CryptoErrors.h"

namespace pelorin {

TKvBuiltInSymmetricCryptoFactory::TKvBuiltInSymmetricCryptoFactory() {
  for (const TKvSymmetricAlgorithm& a : kSymmetricAlgorithms)
    if (a.engine != nullptr) algorithms_.push_back(&a);
}

const TKvSymmetricAlgorithm* TKvBuiltInSymmetricCryptoFactory::Find(int algorithm) const {
  for (const TKvSymmetricAlgorithm* a : algorithms_)
    if (a->id == algorithm) return a;
  return nullptr;
}

std::unique_ptr<TKvBuiltInSymmetricCrypto> TKvBuiltInSymmetricCryptoFactory::CreateEngine(
    int algorithm, TKvCipherMode mode) const {
  const TKvSymmetricAlgorithm* a = Find(algorithm);
  if (a == nullptr) throw EKvSymmetricCryptoError(Format(msg::kUnsupportedAlgorithmNum, algorithm));
  if (!a->modes.Contains(mode)) throw EKvBuiltInCryptoProviderError(msg::kInvalidCipherMode);
  return a->engine(*a, mode);
}

}  // namespace pelorin
