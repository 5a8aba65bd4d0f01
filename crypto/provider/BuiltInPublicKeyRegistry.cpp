// Public-key key classes and engines of the built-in provider: RSA, DSA and Ed25519 (crypto/pk).
// The other public-key ids report "Unsupported algorithm (%d)" when a key or context is
// asked for.
#include "crypto/provider/BuiltInPublicKeyCrypto.h"

#include "crypto/AlgorithmIds.h"
#include "crypto/pk/BuiltInDSAPublicKeyCrypto.h"
#include "crypto/pk/BuiltInEd25519.h"
#include "crypto/pk/BuiltInPublicKeys.h"
#include "crypto/pk/BuiltInRSAPublicKeyCrypto.h"
#include "crypto/provider/BuiltInCryptoProvider.h"

namespace pelorin {

std::unique_ptr<TKvCustomCryptoKey> NewBuiltInPublicKey(TKvBuiltInCryptoProvider& provider,
                                                        int algorithm) {
  switch (algorithm) {
    case kAlgRSA:
      return std::make_unique<TKvBuiltInRSAKey>(&provider);
    case kAlgDSA:
      return std::make_unique<TKvBuiltInDSAKey>(&provider);
    case kAlgEd25519:
      return std::make_unique<TKvBuiltInEd25519Key>(&provider);
    default:
      return nullptr;
  }
}

std::unique_ptr<TKvBuiltInPublicKeyCrypto> NewBuiltInPublicKeyEngine(int algorithm) {
  switch (algorithm) {
    case kAlgRSA:
      return std::make_unique<TKvBuiltInRSAPublicKeyCrypto>();
    case kAlgDSA:
      return std::make_unique<TKvBuiltInDSAPublicKeyCrypto>();
    case kAlgEd25519:
      return std::make_unique<TKvBuiltInEd25519PublicKeyCrypto>();
    default:
      return nullptr;
  }
}

}  // namespace pelorin
