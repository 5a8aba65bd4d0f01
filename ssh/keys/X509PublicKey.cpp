/*
 * Reads a DER certificate only as far as its subject public key. FromDER steps over the
 * TBSCertificate fields that come before SubjectPublicKeyInfo and passes the reader on.
 * ReadSubjectPublicKeyInfo branches on the algorithm OID, reads the key integers in their fixed
 * order and refuses zero values. EDerError raised by any step propagates out of
 * ReadSubjectPublicKeyInfo; FromDER turns it into nothing.
 */
#include "ssh/keys/X509PublicKey.h"

#include "crypto/pk/Der.h"

namespace pelorin {

namespace {

// Object identifier contents: rsaEncryption 1.2.840.113549.1.1.1, id-dsa 1.2.840.10040.4.1.
constexpr std::string_view kRsaEncryptionOid{"\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01", 9};
constexpr std::string_view kDsaOid{"\x2A\x86\x48\xCE\x38\x04\x01", 7};

}  // namespace

std::optional<TX509PublicKey> ReadSubjectPublicKeyInfo(TDerReader& reader) {
  TDerReader info(reader.Expect(kDerSequence));
  TDerReader algorithm(info.Expect(kDerSequence));
  std::string_view oid = algorithm.Expect(kDerObjectIdentifier);
  TX509PublicKey key;
  if (oid == kRsaEncryptionOid) {
    // The RSA key sits inside the bit string as a sequence of modulus then exponent.
    TDerReader rsa(info.BitStringBytes());
    TDerReader values(rsa.Expect(kDerSequence));
    key.Algorithm = SSH_KEY_RSA;
    key.RSAModulus = values.Unsigned();
    key.RSAExponent = values.Unsigned();
  } else if (oid == kDsaOid) {
    // The domain parameters may be inherited from the issuer (RFC 3279); such a key cannot
    // be used on its own, so an absent parameter sequence is refused below.
    if (algorithm.AtEnd() || algorithm.PeekTag() != kDerSequence) return std::nullopt;
    // For DSA, p, q and g come from the algorithm identifier's parameters, while y is the integer
    // inside the bit string.
    TDerReader params(algorithm.Expect(kDerSequence));
    key.Algorithm = SSH_KEY_DSA;
    key.DSAP = params.Unsigned();
    key.DSAQ = params.Unsigned();
    key.DSAG = params.Unsigned();
    TDerReader y(info.BitStringBytes());
    key.DSAY = y.Unsigned();
  } else {
    // An unknown OID yields nothing without raising.
    return std::nullopt;
  }
  // A value counts as zero when Unsigned gives it as empty or as a single zero byte.
  auto zero = [](const ByteString& v) { return v.empty() || v == std::string_view("\0", 1); };
  if (key.Algorithm == SSH_KEY_RSA && (zero(key.RSAModulus) || zero(key.RSAExponent)))
    return std::nullopt;
  if (key.Algorithm == SSH_KEY_DSA &&
      (zero(key.DSAP) || zero(key.DSAQ) || zero(key.DSAG) || zero(key.DSAY)))
    return std::nullopt;
  return key;
}

std::optional<TKvX509Certificate> TKvX509Certificate::FromDER(std::string_view der) {
  try {
    TDerReader outer(der);
    TDerReader certificate(outer.Expect(kDerSequence));
    TDerReader tbs(certificate.Expect(kDerSequence));
    // The [0] version is optional, so it is skipped only when present; the five Expect calls then
    // consume the fields in their fixed order.
    if (tbs.PeekTag() == kDerContext0) tbs.Next();  // version
    tbs.Expect(kDerInteger);                        // serial number
    tbs.Expect(kDerSequence);                       // signature algorithm
    tbs.Expect(kDerSequence);                       // issuer
    tbs.Expect(kDerSequence);                       // validity
    tbs.Expect(kDerSequence);                       // subject
    std::optional<TX509PublicKey> key = ReadSubjectPublicKeyInfo(tbs);
    if (!key) return std::nullopt;
    TKvX509Certificate result;
    result.der_.assign(der);
    result.publicKey_ = std::move(*key);
    return result;
  } catch (const EDerError&) {
    return std::nullopt;
  }
}

}  // namespace pelorin
