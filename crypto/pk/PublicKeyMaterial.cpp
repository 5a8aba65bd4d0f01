/*
 * Builds the key materials over provider keys. The constructor resolves a provider, using the
 * given manager or the default one when none is given, asks it for a new key of the algorithm and
 * adopts it. Every loader and accessor then goes through ProviderKey, either importing an encoded
 * public key or setting named properties, so validation and storage happen inside the provider.
 * RSA, DSA and Ed25519 differ in the property names and import formats they use.
 */
#include "crypto/pk/PublicKeyMaterial.h"

#include "crypto/AlgorithmIds.h"
#include "crypto/CryptoKey.h"
#include "crypto/CryptoProvider.h"
#include "crypto/CryptoProviderManager.h"
#include "crypto/pk/BuiltInEd25519.h"
#include "crypto/pk/BuiltInPublicKeys.h"
#include "crypto/pk/Der.h"

namespace pelorin {

TKvPublicKeyMaterial::TKvPublicKeyMaterial(int algorithm, TKvCustomCryptoProviderManager* manager,
                                           TKvCustomCryptoProvider* provider) {
  // An explicit provider wins; a manager is consulted only to find a provider for key creation.
  if (provider == nullptr) {
    if (manager == nullptr) manager = DefaultCryptoProviderManager();
    provider = manager->ProviderForOperation(kOpCreateKey, algorithm, 0, nullptr, nullptr);
  }
  // The manager is passed on as given, so it may be null when a provider was supplied.
  Adopt(manager, provider, provider->NewKey(algorithm, 0, nullptr));
}

bool TKvPublicKeyMaterial::IsPublic() const { return ProviderKey()->IsPublic(); }
bool TKvPublicKeyMaterial::IsSecret() const { return ProviderKey()->IsSecret(); }
ByteString TKvPublicKeyMaterial::GetProperty(std::string_view name) const {
  return ProviderKey()->GetProperty(name);
}
void TKvPublicKeyMaterial::SetProperty(std::string_view name, std::string_view value) {
  ProviderKey()->SetProperty(name, value);
}

TKvRSAKeyMaterial::TKvRSAKeyMaterial(TKvCustomCryptoProviderManager* manager,
                                     TKvCustomCryptoProvider* provider)
    : TKvPublicKeyMaterial(kAlgRSA, manager, provider) {}

// Wraps the modulus and exponent as DER SEQUENCE { INTEGER n, INTEGER e } before import;
// DerUnsigned turns each magnitude into an INTEGER.
void TKvRSAKeyMaterial::LoadPublic(std::string_view modulus, std::string_view exponent) {
  ProviderKey()->ImportPublic(
      DerElement(kDerSequence, DerUnsigned(modulus) + DerUnsigned(exponent)));
}

void TKvRSAKeyMaterial::LoadSecret(std::string_view modulus, std::string_view publicExponent,
                                   std::string_view privateExponent, std::string_view prime1,
                                   std::string_view prime2) {
  // The public part is imported first. The private exponent and both primes are then set as
  // properties on that same key.
  LoadPublic(modulus, publicExponent);
  SetProperty(prop::kRsaPrivateExponent, privateExponent);
  SetProperty(prop::kRsaPrime1, prime1);
  SetProperty(prop::kRsaPrime2, prime2);
}

void TKvRSAKeyMaterial::Generate(int bits) { ProviderKey()->Generate(bits); }
ByteString TKvRSAKeyMaterial::Modulus() const { return GetProperty(prop::kRsaModulus); }
ByteString TKvRSAKeyMaterial::PublicExponent() const {
  return GetProperty(prop::kRsaPublicExponent);
}

TKvDSAKeyMaterial::TKvDSAKeyMaterial(TKvCustomCryptoProviderManager* manager,
                                     TKvCustomCryptoProvider* provider)
    : TKvPublicKeyMaterial(kAlgDSA, manager, provider) {}

void TKvDSAKeyMaterial::LoadPublic(std::string_view p, std::string_view q, std::string_view g,
                                   std::string_view y) {
  // A public load is a secret load with an empty x, so the x property is set to empty as well.
  LoadSecret(p, q, g, y, {});
}

void TKvDSAKeyMaterial::LoadSecret(std::string_view p, std::string_view q, std::string_view g,
                                   std::string_view y, std::string_view x) {
  // Each value is set as its own property, from p through x in order, one call to the provider key
  // at a time.
  SetProperty(prop::kDsaP, p);
  SetProperty(prop::kDsaQ, q);
  SetProperty(prop::kDsaG, g);
  SetProperty(prop::kDsaY, y);
  SetProperty(prop::kDsaX, x);
}

ByteString TKvDSAKeyMaterial::P() const { return GetProperty(prop::kDsaP); }
ByteString TKvDSAKeyMaterial::Q() const { return GetProperty(prop::kDsaQ); }
ByteString TKvDSAKeyMaterial::G() const { return GetProperty(prop::kDsaG); }
ByteString TKvDSAKeyMaterial::Y() const { return GetProperty(prop::kDsaY); }

TKvEd25519KeyMaterial::TKvEd25519KeyMaterial(TKvCustomCryptoProviderManager* manager,
                                             TKvCustomCryptoProvider* provider)
    : TKvPublicKeyMaterial(kAlgEd25519, manager, provider) {}

// The Ed25519 public key is imported as the raw bytes given, without the DER wrapping used for
// RSA.
void TKvEd25519KeyMaterial::LoadPublic(std::string_view publicKey) {
  ProviderKey()->ImportPublic(publicKey);
}
void TKvEd25519KeyMaterial::LoadSecret(std::string_view seed) {
  // Only the seed is set; no public key is passed with it.
  SetProperty(prop::kEd25519Seed, seed);
}
// 256 is passed to the provider as the generation size in bits.
void TKvEd25519KeyMaterial::Generate() { ProviderKey()->Generate(256); }
ByteString TKvEd25519KeyMaterial::PublicKey() const { return GetProperty(prop::kEd25519Public); }

}  // namespace pelorin
