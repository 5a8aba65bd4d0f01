/*
 * Turns a TKvSSHKey into signing material and produces SSH signature blobs made of a string
 * algorithm name followed by a string signature. BuildKeyMaterial loads RSA or DSA values into the
 * provider's key material, recovering the RSA primes from PrivateKeyDER. MakeSSHSignature signs
 * Ed25519 keys directly and RSA/DSA keys through that material, reusing key.KeyMaterial when it is
 * set.
 */
#include "ssh/keys/SSHKeySignature.h"

#include <span>

#include "crypto/curve25519/Ed25519.h"

#include "crypto/AlgorithmIds.h"
#include "crypto/pk/Der.h"
#include "crypto/pk/PublicKeyCrypto.h"
#include "ssh/SSHError.h"
#include "ssh/wire/WireEncoding.h"

namespace pelorin {

namespace {

// The primes of a PKCS#1 RSAPrivateKey, or nothing when the DER is absent or unreadable.
std::pair<ByteString, ByteString> RsaPrimes(std::string_view der) {
  // Skips version, n, e and d, then returns p and q; only EDerError is turned into the empty pair.
  try {
    TDerReader outer(der);
    TDerReader seq(outer.Expect(kDerSequence));
    for (int i = 0; i < 4; ++i) seq.Unsigned();  // version, n, e, d
    ByteString p = seq.Unsigned();
    return {p, seq.Unsigned()};
  } catch (const EDerError&) {
    return {};
  }
}

// Exactly 20 bytes, the form of r and s in an "ssh-dss" blob.
ByteString Fixed20(std::string_view value) {
  // Leading zero bytes are dropped first: a 21-byte value starting with 0x00 becomes 20 bytes, and
  // a 19-byte value gets one zero byte in front.
  std::size_t first = value.find_first_not_of('\0');
  std::string_view v = first == std::string_view::npos ? std::string_view() : value.substr(first);
  if (v.size() > 20) throw EKvSSHError("DSA signature value too long");
  return ByteString(20 - v.size(), '\0') + ByteString(v);
}

}  // namespace

std::unique_ptr<TKvPublicKeyMaterial> BuildKeyMaterial(const TKvSSHKey& key,
                                                       TKvCustomCryptoProviderManager* manager) {
  if (key.Algorithm == SSH_KEY_RSA) {
    auto material = std::make_unique<TKvRSAKeyMaterial>(manager);
    // A private RSA key without a private exponent is loaded as public only; p and q are empty
    // when PrivateKeyDER does not parse.
    if (key.IsPrivate && !key.RSAPrivateExponent.empty()) {
      auto [p, q] = RsaPrimes(key.PrivateKeyDER);
      material->LoadSecret(key.RSAModulus, key.RSAExponent, key.RSAPrivateExponent, p, q);
      SecureWipe(p), SecureWipe(q);
    } else {
      material->LoadPublic(key.RSAModulus, key.RSAExponent);
    }
    return material;
  }
  if (key.Algorithm == SSH_KEY_DSA) {
    auto material = std::make_unique<TKvDSAKeyMaterial>(manager);
    // DSA always goes through LoadSecret; a public key passes an empty x.
    material->LoadSecret(key.DSAP, key.DSAQ, key.DSAG, key.DSAY,
                         key.IsPrivate ? key.DSAX : ByteString());
    return material;
  }
  throw EKvSSHError("Unsupported key algorithm");
}

ByteString MakeSSHSignature(const TKvSSHKey& key, std::string_view data,
                            std::string_view rsaAlgorithm) {
  if (key.Algorithm == SSH_KEY_ED25519) {
    // Both the seed and the public point must be 32 bytes; the fixed-size span casts below rely on
    // these sizes.
    if (key.Ed25519Seed.size() != 32 || key.Ed25519Public.size() != 32)
      throw EKvSSHError("Key has no private part");
    const auto bytes = [](std::string_view v) {
      return reinterpret_cast<const std::uint8_t*>(v.data());
    };
    const auto signature =
        curve25519::Ed25519Sign(std::span<const std::uint8_t, 32>(bytes(key.Ed25519Seed), 32),
                                std::span<const std::uint8_t, 32>(bytes(key.Ed25519Public), 32),
                                std::span<const std::uint8_t>(bytes(data), data.size()));
    return WriteString("ssh-ed25519") +
           WriteString(
               std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()));
  }
  std::unique_ptr<TKvPublicKeyMaterial> built;
  TKvPublicKeyMaterial* material = key.KeyMaterial.get();
  // Without cached KeyMaterial, a temporary one is built from the key's fields and released on
  // return.
  if (!material) material = (built = BuildKeyMaterial(key)).get();
  if (!material->IsSecret()) throw EKvSSHError("Key has no private part");

  if (key.Algorithm == SSH_KEY_RSA) {
    TKvRSAPublicKeyCrypto rsa(material);
    const bool sha512 = rsaAlgorithm == "rsa-sha2-512", sha256 = rsaAlgorithm == "rsa-sha2-256";
    // Any rsaAlgorithm other than the two SHA-2 names signs with SHA-1 and is labelled "ssh-rsa".
    rsa.SetHashAlgorithm(sha512 ? kAlgSHA512 : sha256 ? kAlgSHA256 : kAlgSHA1);
    std::size_t length = 0;
    // The first call with a null buffer reports the needed length; the second signs into a buffer
    // of that size.
    rsa.SignDetached(data.data(), data.size(), nullptr, length);
    ByteString signature(length, '\0');
    rsa.SignDetached(data.data(), data.size(), signature.data(), length);
    signature.resize(length);
    return WriteString(sha512 || sha256 ? rsaAlgorithm : std::string_view("ssh-rsa")) +
           WriteString(signature);
  }
  TKvDSAPublicKeyCrypto dsa(material);
  dsa.SetHashAlgorithm(kAlgSHA1);
  std::size_t length = 0;
  dsa.SignDetached(data.data(), data.size(), nullptr, length);
  ByteString der(length, '\0');
  dsa.SignDetached(data.data(), data.size(), der.data(), length);
  der.resize(length);
  // The provider's DER signature is split into r and s, sized by a first call; each is then made
  // exactly 20 bytes, giving the 40-byte ssh-dss signature.
  std::size_t rLength = 0, sLength = 0;
  TKvDSAPublicKeyCrypto::DecodeSignature(der.data(), der.size(), nullptr, rLength, nullptr,
                                         sLength);
  ByteString r(rLength, '\0'), s(sLength, '\0');
  if (!TKvDSAPublicKeyCrypto::DecodeSignature(der.data(), der.size(), r.data(), rLength, s.data(),
                                              sLength))
    throw EKvSSHError("Malformed DSA signature");
  r.resize(rLength), s.resize(sLength);
  return WriteString("ssh-dss") + WriteString(Fixed20(r) + Fixed20(s));
}

}  // namespace pelorin
