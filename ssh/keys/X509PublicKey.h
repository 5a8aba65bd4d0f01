#pragma once
// The part of X.509 the "x509v3-sign-rsa" and "x509v3-sign-dss" host keys need: read a DER
// certificate far enough to find its subject public key (RSA modulus and exponent, or DSA
// p, q, g, y). Nothing else of the certificate (names, validity, extensions, the issuer's
// signature) is interpreted. Malformed or truncated input is refused, never trusted.
#include <optional>
#include <string_view>

#include "core/ByteString.h"

namespace pelorin {

class TDerReader;

// Key algorithms of the SSH key container (TKvSSHKey::Algorithm).
enum : int { SSH_KEY_RSA = 0, SSH_KEY_DSA = 1, SSH_KEY_ED25519 = 2, SSH_KEY_NONE = 65535 };

// Public values as unsigned big-endian magnitudes (no leading zero bytes).
struct TX509PublicKey {
  int Algorithm = SSH_KEY_NONE;
  ByteString RSAExponent, RSAModulus;
  ByteString DSAP, DSAQ, DSAG, DSAY;
};

// Reads a SubjectPublicKeyInfo (algorithm identifier and key bit string) from `reader`.
// Returns nothing for an algorithm other than RSA or DSA or for empty values; raises
// EDerError for malformed DER.
std::optional<TX509PublicKey> ReadSubjectPublicKeyInfo(TDerReader& reader);

// The certificate object a TKvSSHKey may carry: the DER bytes, the public key read from
// them, and optionally the matching private key (DER of the PKCS#1 or DSA key structure).
class TKvX509Certificate {
 public:
  // Nothing when the bytes are not a certificate whose key is RSA or DSA with non-empty values.
  static std::optional<TKvX509Certificate> FromDER(std::string_view der);

  const ByteString& DER() const { return der_; }
  const TX509PublicKey& PublicKey() const { return publicKey_; }
  bool HasPrivateKey() const { return !privateKeyDER_.empty(); }
  const ByteString& PrivateKeyDER() const { return privateKeyDER_; }
  void SetPrivateKeyDER(std::string_view der) { privateKeyDER_.assign(der); }

 private:
  ByteString der_;
  TX509PublicKey publicKey_;
  ByteString privateKeyDER_;
};

}  // namespace pelorin
