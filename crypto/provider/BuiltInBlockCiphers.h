#pragma once
// The block-cipher engine of the built-in provider: one class for every block cipher, keyed
// through the primitive its descriptor names; the modes come from TKvBuiltInSymmetricCrypto.
#include "crypto/provider/BuiltInSymmetricCrypto.h"

namespace pelorin {

class TKvBuiltInBlockSymmetricCrypto final : public TKvBuiltInSymmetricCrypto {
 public:
  TKvBuiltInBlockSymmetricCrypto(const TKvSymmetricAlgorithm& algorithm, TKvCipherMode mode)
      : TKvBuiltInSymmetricCrypto(algorithm, mode, algorithm.blockSize) {}

 protected:
  std::unique_ptr<cipher::BlockCipher> ExpandKey(std::span<const std::uint8_t> key) const override {
    return Descriptor().primitive(key);
  }
};

}  // namespace pelorin
