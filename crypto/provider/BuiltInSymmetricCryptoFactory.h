#pragma once
// The built-in cipher registry: the symmetric algorithms (crypto/SymmetricAlgorithms.h) that
// have an engine here, in registration order, and engine creation. Built once per provider
// and read-only afterwards, so any thread may query it.
#include <memory>
#include <span>
#include <vector>

#include "crypto/SymmetricAlgorithms.h"
#include "crypto/provider/BuiltInSymmetricCrypto.h"

namespace pelorin {

class TKvBuiltInSymmetricCryptoFactory {
 public:
  TKvBuiltInSymmetricCryptoFactory();

  // AES (three ids), identity, Blowfish, Twofish (four ids), CAST-128, RC4, DES, Triple DES,
  // Serpent (four ids), ChaCha20-Poly1305.
  std::span<const TKvSymmetricAlgorithm* const> Algorithms() const { return algorithms_; }
  const TKvSymmetricAlgorithm* Find(int algorithm) const;  // null when no engine here
  bool IsSupported(int algorithm) const { return Find(algorithm) != nullptr; }
  // EKvSymmetricCryptoError "Unsupported algorithm (%d)" for an id without an engine;
  // EKvBuiltInCryptoProviderError "Invalid cipher mode of operation" for a mode it lacks.
  std::unique_ptr<TKvBuiltInSymmetricCrypto> CreateEngine(int algorithm, TKvCipherMode mode) const;

 private:
  std::vector<const TKvSymmetricAlgorithm*> algorithms_;
};

}  // namespace pelorin
