#pragma once
// Facade key materials for RSA, DSA and Ed25519: one provider key (0x7401 / 0x7402 / 0x740C)
// on the provider the manager picks for creating it, holding the numbers as big-endian byte
// strings (Ed25519: the 32-byte public key and private seed as RFC 8032 encodes them).
#include <string_view>

#include "core/ByteString.h"
#include "crypto/KeyMaterial.h"

namespace pelorin {

class TKvPublicKeyMaterial : public TKvKeyMaterial {
 public:
  bool IsPublic() const;
  bool IsSecret() const;
  ByteString GetProperty(std::string_view name) const;
  void SetProperty(std::string_view name, std::string_view value);

 protected:
  // Without a provider, `manager` (the default manager when null) picks one.
  TKvPublicKeyMaterial(int algorithm, TKvCustomCryptoProviderManager* manager,
                       TKvCustomCryptoProvider* provider);
};

class TKvRSAKeyMaterial final : public TKvPublicKeyMaterial {
 public:
  explicit TKvRSAKeyMaterial(TKvCustomCryptoProviderManager* manager = nullptr,
                             TKvCustomCryptoProvider* provider = nullptr);

  // As SSH carries a key: modulus and exponent, big-endian (leading zeros allowed). The
  // PKCS #1 RSAPublicKey structure is built from them and imported into the provider key.
  void LoadPublic(std::string_view modulus, std::string_view exponent);
  // A private key: n, e, d, and optionally the primes (then the CRT form is used).
  void LoadSecret(std::string_view modulus, std::string_view publicExponent,
                  std::string_view privateExponent, std::string_view prime1 = {},
                  std::string_view prime2 = {});
  void Generate(int bits);

  ByteString Modulus() const;
  ByteString PublicExponent() const;
};

class TKvDSAKeyMaterial final : public TKvPublicKeyMaterial {
 public:
  explicit TKvDSAKeyMaterial(TKvCustomCryptoProviderManager* manager = nullptr,
                             TKvCustomCryptoProvider* provider = nullptr);

  // Writes p, q, g, y and an empty x.
  void LoadPublic(std::string_view p, std::string_view q, std::string_view g, std::string_view y);
  void LoadSecret(std::string_view p, std::string_view q, std::string_view g, std::string_view y,
                  std::string_view x);

  ByteString P() const;
  ByteString Q() const;
  ByteString G() const;
  ByteString Y() const;
};

class TKvEd25519KeyMaterial final : public TKvPublicKeyMaterial {
 public:
  explicit TKvEd25519KeyMaterial(TKvCustomCryptoProviderManager* manager = nullptr,
                                 TKvCustomCryptoProvider* provider = nullptr);

  // As SSH carries it: the 32-byte encoded point.
  void LoadPublic(std::string_view publicKey);
  // The 32-byte private seed; the public key follows from it.
  void LoadSecret(std::string_view seed);
  void Generate();

  ByteString PublicKey() const;
};

}  // namespace pelorin
