#include "crypto/provider/BuiltInBlockCiphers.h"

#include "crypto/provider/BuiltInAeadCiphers.h"

namespace pelorin {

// A block cipher in GCM mode (AES) runs in the AEAD engine; the other modes in the block engine.
std::unique_ptr<TKvBuiltInSymmetricCrypto> NewBuiltInBlockEngine(
    const TKvSymmetricAlgorithm& algorithm, TKvCipherMode mode) {
  if (mode == TKvCipherMode::kGCM) return NewBuiltInAeadEngine(algorithm, mode);
  return std::make_unique<TKvBuiltInBlockSymmetricCrypto>(algorithm, mode);
}

}  // namespace pelorin
