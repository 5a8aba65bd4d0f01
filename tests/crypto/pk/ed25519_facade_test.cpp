// Ed25519 through the provider and the public-key facade (TKvEd25519KeyMaterial,
// TKvEd25519PublicKeyCrypto): RFC 8032 signatures verify, signatures match OpenSSL's,
// tampering gives 1, and the operations Ed25519 does not have are refused.
#include <gtest/gtest.h>

#include <random>

#include "crypto/AlgorithmIds.h"
#include "crypto/CryptoErrors.h"
#include "crypto/CryptoProviderManager.h"
#include "crypto/pk/PublicKeyCrypto.h"
#include "tests/crypto/curve25519/OpenSslCurves.h"

namespace pelorin {
namespace {

using cipher::test::Bytes;
using cipher::test::RandomBytes;

// Copies a byte vector into std::string, the form the key material loads and returns keys in.
std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(Ed25519Facade, VerifiesAndSignsAsOpenSsl) {
  ASSERT_TRUE(DefaultCryptoProviderManager()->AnyProviderSupports(kAlgEd25519, 0));
  // A fixed seed makes the 30 rounds repeatable; message lengths run from 0 to 299 bytes, so an
  // empty message can occur.
  std::mt19937_64 rng(812);
  for (int round = 0; round < 30; ++round) {
    const Bytes seed = RandomBytes(rng, 32), message = RandomBytes(rng, rng() % 300);
    const Bytes expected = curve25519::test::OpenSslEd25519Sign(seed, message);

    TKvEd25519KeyMaterial secret;
    secret.LoadSecret(Str(seed));
    // The public key derived from the seed must equal OpenSSL's derivation from the same seed.
    EXPECT_EQ(secret.PublicKey(), Str(curve25519::test::OpenSslEd25519Public(seed)));
    TKvEd25519PublicKeyCrypto signer(&secret);
    std::size_t length = 0;
    // A null output buffer is a size query; length must come back as 64.
    signer.SignDetached(message.data(), message.size(), nullptr, length);
    ASSERT_EQ(length, 64u);
    Bytes signature(length);
    signer.SignDetached(message.data(), message.size(), signature.data(), length);
    // Ed25519 signing is deterministic, so the signature must match OpenSSL's byte for byte.
    EXPECT_EQ(signature, expected);

    TKvEd25519KeyMaterial publicOnly;
    publicOnly.LoadPublic(secret.PublicKey());
    EXPECT_FALSE(publicOnly.IsSecret());
    TKvEd25519PublicKeyCrypto verifier(&publicOnly);
    EXPECT_EQ(
        verifier.VerifyDetached(message.data(), message.size(), expected.data(), expected.size()),
        0);
    Bytes bad = expected;
    // Flips one bit at a random position in the 64 bytes; the next two checks show both a changed
    // and a truncated signature answer 1 rather than throw.
    bad[rng() % 64] ^= 0x40;
    EXPECT_EQ(verifier.VerifyDetached(message.data(), message.size(), bad.data(), bad.size()), 1);
    EXPECT_EQ(verifier.VerifyDetached(message.data(), message.size(), expected.data(), 63), 1);
  }
}

TEST(Ed25519Facade, RefusesWhatEd25519CannotDo) {
  TKvEd25519KeyMaterial key;
  key.Generate();
  ASSERT_TRUE(key.IsSecret());
  TKvEd25519PublicKeyCrypto crypto(&key);
  std::uint8_t data[8] = {}, out[64];
  std::size_t length = sizeof out;
  EXPECT_THROW(crypto.Encrypt(data, sizeof data, out, length), EKvPublicKeyCryptoError);
  // A generated key signs what it verifies.
  length = sizeof out;
  crypto.SignDetached(data, sizeof data, out, length);
  EXPECT_EQ(crypto.VerifyDetached(data, sizeof data, out, length), 0);
  // Signing without the private part.
  TKvEd25519KeyMaterial publicOnly;
  publicOnly.LoadPublic(key.PublicKey());
  TKvEd25519PublicKeyCrypto verifier(&publicOnly);
  length = sizeof out;
  EXPECT_THROW(verifier.SignDetached(data, sizeof data, out, length), EKvPublicKeyCryptoError);
  // A public key of the wrong length.
  TKvEd25519KeyMaterial broken;
  // Ed25519 public keys are 32 bytes; 31 is refused by the key material itself with
  // EHalvorkitError, not by the facade.
  EXPECT_THROW(broken.LoadPublic(std::string(31, 'x')), EHalvorkitError);
}

}  // namespace
}  // namespace pelorin
