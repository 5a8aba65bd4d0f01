#include "crypto/provider/BuiltInSymmetricCryptoFactory.h"

#include "core/Error.h"
#include "crypto/CryptoErrors.h"
#include "crypto/provider/BuiltInAeadCiphers.h"
#include "crypto/provider/BuiltInBlockCiphers.h"
#include "crypto/provider/BuiltInStreamCiphers.h"

namespace pelorin {
namespace {

// Registration order; RC2, SEED, Rabbit, Camellia and GOST 28147-89 would sit between these.
const TKvSymmetricCipherClass* const kRegisteredClasses[] = {
    &TKvBuiltInAESSymmetricCrypto::kClass,     &TKvBuiltInIdentitySymmetricCrypto::kClass,
    &TKvBuiltInBlowfishSymmetricCrypto::kClass, &TKvBuiltInTwofishSymmetricCrypto::kClass,
    &TKvBuiltInCAST128SymmetricCrypto::kClass,  &TKvBuiltInRC4SymmetricCrypto::kClass,
    &TKvBuiltInDESSymmetricCrypto::kClass,      &TKvBuiltIn3DESSymmetricCrypto::kClass,
    &TKvBuiltInSerpentSymmetricCrypto::kClass,  &TKvBuiltInAeadSymmetricCrypto::kChaCha20Poly1305Class,
};

}  // namespace

TKvBuiltInSymmetricCryptoFactory::TKvBuiltInSymmetricCryptoFactory() : classes_(kRegisteredClasses) {}

const TKvSymmetricCipherClass* TKvBuiltInSymmetricCryptoFactory::ClassFor(int algorithm) const {
  for (const TKvSymmetricCipherClass* cls : classes_)
    if (cls->owns(algorithm)) return cls;
  return nullptr;
}

std::unique_ptr<TKvBuiltInSymmetricCrypto> TKvBuiltInSymmetricCryptoFactory::CreateEngine(int algorithm,
                                                                                          int engineMode) const {
  const TKvSymmetricCipherClass* cls = ClassFor(algorithm);
  if (cls == nullptr) throw EKvSymmetricCryptoError(Format(msg::kUnsupportedAlgorithmNum, algorithm));
  return cls->create(algorithm, engineMode);
}

}  // namespace pelorin
