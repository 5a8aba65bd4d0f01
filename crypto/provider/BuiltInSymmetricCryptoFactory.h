#pragma once
// The built-in cipher class registry: which engine class owns an algorithm id, its default
// key and block lengths, and engine creation. The first class that claims an id wins.
#include <cstddef>
#include <memory>
#include <span>

#include "crypto/provider/BuiltInSymmetricCrypto.h"

namespace pelorin {

// Class-level answers of one engine class.
struct TKvSymmetricCipherClass {
  const char* name;
  bool (*owns)(int algorithm);
  int (*defaultKeySize)(int algorithm);    // bytes
  int (*defaultBlockSize)(int algorithm);  // bytes, 0 for stream ciphers
  // Engine for (algorithm, engine mode); raises for an id it does not own or a mode it lacks.
  std::unique_ptr<TKvBuiltInSymmetricCrypto> (*create)(int algorithm, int mode);
};

class TKvBuiltInSymmetricCryptoFactory {
 public:
  TKvBuiltInSymmetricCryptoFactory();

  // Registered classes in order: AES, identity, Blowfish, Twofish, CAST-128, RC4, DES,
  // Triple DES, Serpent, ChaCha20-Poly1305 (RC2, SEED, Rabbit, Camellia and GOST are not built).
  std::span<const TKvSymmetricCipherClass* const> Classes() const { return classes_; }
  const TKvSymmetricCipherClass* ClassFor(int algorithm) const;
  bool IsSupported(int algorithm) const { return ClassFor(algorithm) != nullptr; }
  // EKvSymmetricCryptoError "Unsupported algorithm (%d)" for an id no class claims.
  std::unique_ptr<TKvBuiltInSymmetricCrypto> CreateEngine(int algorithm, int engineMode) const;

 private:
  std::span<const TKvSymmetricCipherClass* const> classes_;
};

}  // namespace pelorin
