/*
 * Turns the host key blob a server sends in a key exchange into a TKvSSHKey, accepts or refuses
 * it, and verifies the server's signature on the exchange hash. ReadHostKeyBlob classifies the
 * blob by its type name against the negotiated algorithm. BuildHostKey decodes the blob and checks
 * its sizes. CheckExchangeHostKey runs building, the copy into lastServerKey, ValidateHostKey and
 * VerifyExchangeSignature in that order. The RsaExchange variants take the algorithm from the blob
 * and accept an unframed signature. SSHErrorCodeOf maps the TSSHKexOutcome results to error codes.
 */
#include "ssh/keys/SSHHostKey.h"

#include <exception>

#include "crypto/curve25519/Ed25519.h"
#include "ssh/QBSSHConstants.h"
#include "ssh/SSHError.h"
#include "ssh/keys/SSHPublicKeyMath.h"
#include "ssh/wire/WireEncoding.h"

namespace pelorin {

namespace {

bool IsCertificateAlgorithm(std::string_view name) {
  return name == kHostKeyX509Rsa || name == kHostKeyX509Dss;
}

// The blob begins with the SSH string `name`.
bool HasNamePrefix(std::string_view blob, std::string_view name) {
  // For "ssh-dss" (7 bytes) the blob must start with 00 00 00 07 followed by the name, 11 bytes in
  // all.
  return blob.size() >= 4 + name.size() &&
         blob.substr(0, 4) == WriteUINT32(std::uint32_t(name.size())) &&
         blob.substr(4, name.size()) == name;
}

// Defaults to SHA-1, the digest of ssh-rsa and the x509v3 RSA form.
bool VerifyRsa(const TKvSSHKey& key, std::string_view h, std::string_view signature,
               TDigest::Kind digest = TDigest::kSHA1) {
  return VerifyRsaPkcs1(key.RSAModulus, key.RSAExponent, h, signature, digest);
}

bool IsRsaSha2(std::string_view name) {
  return name == kHostKeyRsaSha256 || name == kHostKeyRsaSha512;
}

// The key type name K_S carries for a negotiated host-key algorithm.
std::string_view KeyTypeOf(std::string_view algorithm) {
  // rsa-sha2-256 and rsa-sha2-512 sign with an "ssh-rsa" key, so both map to that type; every
  // other name maps to itself.
  return IsRsaSha2(algorithm) ? kHostKeySshRsa : algorithm;
}

bool VerifyEd25519(const TKvSSHKey& key, std::string_view h, std::string_view signature) {
  // The lengths are checked first because the fixed-extent spans below need exactly 32 and 64
  // bytes.
  if (key.Ed25519Public.size() != 32 || signature.size() != 64) return false;
  const auto bytes = [](std::string_view v) {
    return reinterpret_cast<const std::uint8_t*>(v.data());
  };
  return curve25519::Ed25519Verify(std::span<const std::uint8_t, 32>(bytes(key.Ed25519Public), 32),
                                   std::span<const std::uint8_t>(bytes(h), h.size()),
                                   std::span<const std::uint8_t, 64>(bytes(signature), 64));
}

bool VerifyDsa(const TKvSSHKey& key, std::string_view h, std::string_view r, std::string_view s) {
  return VerifyDsaSha1(key.DSAP, key.DSAQ, key.DSAG, key.DSAY, h, r, s);
}

// An empty component or one of only zero bytes counts as having no value.
bool HasValue(const ByteString& component) {
  return component.find_first_not_of('\0') != ByteString::npos;
}

}  // namespace

bool ServerKeySizeAcceptable(const TKvSSHKey& key) {
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // Fuzzing builds only: moduli up to 4096 bits (every size in common use), so that a made-up
  // 16384-bit DSA key does not cost a run two powers of a tenth of a second each.
  constexpr int kMaxModulusBits = 4096;
#else
  constexpr int kMaxModulusBits = kMaxServerModulusBits;
#endif
  // Checked after decoding, before any costly arithmetic on the values.
  if (key.Algorithm == SSH_KEY_RSA)
    return MagnitudeBits(key.RSAModulus) <= kMaxModulusBits &&
           MagnitudeBits(key.RSAExponent) <= kMaxServerRsaExponentBits;
  if (key.Algorithm == SSH_KEY_DSA)
    return MagnitudeBits(key.DSAP) <= kMaxModulusBits &&
           MagnitudeBits(key.DSAQ) <= kMaxServerDsaSubgroupBits;
  // Ed25519 has no modulus; only the 32-byte public key length is checked.
  if (key.Algorithm == SSH_KEY_ED25519) return key.Ed25519Public.size() == 32;
  return false;
}

int SSHErrorCodeOf(TSSHKexOutcome outcome) {
  switch (outcome) {
    case TSSHKexOutcome::kOk:
      return 0;
    case TSSHKexOutcome::kInvalidPacket:
      return SSH_ERROR_INVALID_PACKET;
    case TSSHKexOutcome::kKeyExchangeFailed:
      return SSH_ERROR_KEY_EXCHANGE_FAILED;
    case TSSHKexOutcome::kHostKeyNotVerifiable:
      return SSH_ERROR_HOST_KEY_NOT_VERIFIABLE;
  }
  // Reached only for a value outside the listed enumerators.
  return SSH_ERROR_INVALID_PACKET;
}

TSSHKexOutcome ReadHostKeyBlob(std::string_view hostKey, std::string_view negotiatedAlgorithm,
                               TSSHHostKeyBlob& blob) {
  ByteString typeName;
  // Cleared first so a certificate from an earlier call cannot remain.
  blob.Certificate = {};
  try {
    TSSHWireReader reader(hostKey);
    typeName = reader.String();
    // For the x509v3 algorithms, whatever follows the name is taken as the certificate.
    if (IsCertificateAlgorithm(negotiatedAlgorithm)) blob.Certificate = reader.Rest();
  } catch (const EKvSSHError&) {
    // A bare DER certificate (no name in front) is taken whole for the x509v3 algorithms.
    if (!IsCertificateAlgorithm(negotiatedAlgorithm)) return TSSHKexOutcome::kInvalidPacket;
    typeName.assign(negotiatedAlgorithm);
    blob.Certificate = hostKey;
  }
  // The name must fit the negotiated algorithm. A blob named "ssh-rsa" passes under rsa-sha2-256
  // but fails under ssh-dss.
  if (typeName != KeyTypeOf(negotiatedAlgorithm)) return TSSHKexOutcome::kKeyExchangeFailed;
  if (typeName == kHostKeyEd25519)
    blob.Kind = TSSHHostKeyKind::kEd25519Key;
  else if (typeName == kHostKeySshRsa)
    blob.Kind = TSSHHostKeyKind::kRsaKey;
  else if (typeName == kHostKeySshDss)
    blob.Kind = TSSHHostKeyKind::kDsaKey;
  else if (typeName == kHostKeyX509Rsa)
    blob.Kind = TSSHHostKeyKind::kRsaCertificate;
  else if (typeName == kHostKeyX509Dss)
    blob.Kind = TSSHHostKeyKind::kDsaCertificate;
  else
    return TSSHKexOutcome::kKeyExchangeFailed;  // spki/pgp forms cannot be verified
  return TSSHKexOutcome::kOk;
}

TSSHKexOutcome BuildHostKey(std::string_view hostKey, const TSSHHostKeyBlob& blob, TKvSSHKey& key) {
  key.Clear();
  if (blob.Kind == TSSHHostKeyKind::kRsaCertificate ||
      blob.Kind == TSSHHostKeyKind::kDsaCertificate) {
    // The certificate's key algorithm must match the kind the name promised; a DSA certificate
    // under the RSA name is refused.
    std::optional<TKvX509Certificate> certificate = TKvX509Certificate::FromDER(blob.Certificate);
    int wanted = blob.Kind == TSSHHostKeyKind::kRsaCertificate ? SSH_KEY_RSA : SSH_KEY_DSA;
    if (!certificate || certificate->PublicKey().Algorithm != wanted)
      return TSSHKexOutcome::kInvalidPacket;
    key.LoadFromCertificate(*certificate);
    // Set after LoadFromCertificate so the key keeps the blob exactly as received.
    key.PublicKeyBlob.assign(hostKey);
    return ServerKeySizeAcceptable(key) ? TSSHKexOutcome::kOk : TSSHKexOutcome::kInvalidPacket;
  }
  if (blob.Kind == TSSHHostKeyKind::kEd25519Key) {
    key.Certificate.reset();
    return key.ImportPublicKey(kHostKeyEd25519, hostKey) == SSH_KEY_SUCCESS
               ? TSSHKexOutcome::kOk
               : TSSHKexOutcome::kInvalidPacket;
  }
  // The key's values must be readable as mpints and non-empty.
  try {
    TSSHWireReader reader(hostKey);
    reader.String();
    // After the name, RSA carries e and n, and DSA carries p, q, g and y. Each must have a
    // non-zero byte, so a zero exponent or an empty p is refused before the import.
    int values = blob.Kind == TSSHHostKeyKind::kRsaKey ? 2 : 4;
    for (int i = 0; i < values; ++i)
      if (!HasValue(reader.MPInt())) return TSSHKexOutcome::kInvalidPacket;
  } catch (const EKvSSHError&) {
    return TSSHKexOutcome::kInvalidPacket;
  }
  std::string_view name = blob.Kind == TSSHHostKeyKind::kRsaKey ? kHostKeySshRsa : kHostKeySshDss;
  key.Certificate.reset();  // Clear keeps it; a plain key must not show an earlier certificate
  if (key.ImportPublicKey(name, hostKey) != SSH_KEY_SUCCESS || !ServerKeySizeAcceptable(key))
    return TSSHKexOutcome::kInvalidPacket;
  return TSSHKexOutcome::kOk;
}

TSSHKexOutcome BuildRsaExchangeHostKey(std::string_view hostKey,
                                       std::string_view negotiatedAlgorithm, TKvSSHKey& key) {
  TSSHHostKeyBlob blob;
  TSSHKexOutcome read = ReadHostKeyBlob(hostKey, negotiatedAlgorithm, blob);
  // A name/algorithm mismatch is passed on as it is; any other read failure becomes
  // kHostKeyNotVerifiable.
  if (read == TSSHKexOutcome::kKeyExchangeFailed) return read;  // name and algorithm disagree
  if (read != TSSHKexOutcome::kOk) return TSSHKexOutcome::kHostKeyNotVerifiable;
  if (blob.Kind == TSSHHostKeyKind::kRsaCertificate ||
      blob.Kind == TSSHHostKeyKind::kDsaCertificate)
    return BuildHostKey(hostKey, blob, key) == TSSHKexOutcome::kOk
               ? TSSHKexOutcome::kOk
               : TSSHKexOutcome::kHostKeyNotVerifiable;
  key.Clear();
  key.Certificate.reset();
  // The empty name lets ImportPublicKey take the algorithm from the blob, without the non-zero
  // check BuildHostKey makes.
  if (key.ImportPublicKey("", hostKey) != SSH_KEY_SUCCESS || !ServerKeySizeAcceptable(key))
    return TSSHKexOutcome::kHostKeyNotVerifiable;
  return TSSHKexOutcome::kOk;
}

bool ValidateHostKey(TKvSSHKey& key, TKvSSHCustomKeyStorage* trustedKeys,
                     const TSSHHostKeyValidator& onKeyValidate) {
  // A key found in the trusted storage is accepted without calling the handler.
  if (trustedKeys && trustedKeys->IndexOf(key) >= 0) return true;
  // The handler's default answer is to accept only when no storage was given. With a storage and
  // no match it defaults to refusal.
  bool validate = trustedKeys == nullptr;
  if (onKeyValidate) {
    onKeyValidate(key, validate);
    return validate;
  }
  // Neither a storage nor a handler means no way to decide, so this throws instead of returning.
  if (!trustedKeys) throw EKvSSHError(std::string(SKeyValidationHandlerMissing));
  return false;
}

TSSHKexOutcome VerifyExchangeSignature(const TKvSSHKey& key, std::string_view negotiatedAlgorithm,
                                       std::string_view exchangeHash, std::string_view signature,
                                       bool fixedGroupForms) {
  try {
    if (key.Algorithm == SSH_KEY_RSA) {
      TSSHWireReader reader(signature);
      ByteString name = reader.String();
      ByteString value = reader.String();
      // The signature's name must equal the negotiated algorithm and be an RSA name, so an ssh-rsa
      // signature under rsa-sha2-256 is refused.
      if (name != negotiatedAlgorithm ||
          (name != kHostKeySshRsa && name != kHostKeyX509Rsa && !IsRsaSha2(name)))
        return TSSHKexOutcome::kKeyExchangeFailed;
      const TDigest::Kind digest = name == kHostKeyRsaSha512   ? TDigest::kSHA512
                                   : name == kHostKeyRsaSha256 ? TDigest::kSHA256
                                                               : TDigest::kSHA1;
      return VerifyRsa(key, exchangeHash, value, digest) ? TSSHKexOutcome::kOk
                                                         : TSSHKexOutcome::kInvalidPacket;
    }
    if (key.Algorithm == SSH_KEY_ED25519) {
      TSSHWireReader reader(signature);
      ByteString name = reader.String();
      ByteString value = reader.String();
      if (name != negotiatedAlgorithm || name != kHostKeyEd25519)
        return TSSHKexOutcome::kKeyExchangeFailed;
      return VerifyEd25519(key, exchangeHash, value) ? TSSHKexOutcome::kOk
                                                     : TSSHKexOutcome::kInvalidPacket;
    }
    if (key.Algorithm == SSH_KEY_DSA) {
      // Where r and s sit, by the blob's form; every framed form carries a 40-byte string.
      std::size_t offset;
      // The ssh-dss form is 4 + 7 + 4 + 40 = 55 bytes, with r at 15. The x509v3 form is 4 + 15 + 4
      // + 40 = 63 bytes, with r at 23.
      if (signature.size() == 55 && HasNamePrefix(signature, kHostKeySshDss) &&
          signature.substr(11, 4) == WriteUINT32(40))
        offset = 15;
      else if (signature.size() == 63 && HasNamePrefix(signature, kHostKeyX509Dss) &&
               signature.substr(19, 4) == WriteUINT32(40))
        offset = 23;
      else if (fixedGroupForms && signature.size() == 40)
        offset = 0;
      else if (fixedGroupForms && signature.size() == 81 &&
               HasNamePrefix(signature, "pgp-sign-dss"))
        offset = 41;
      else
        return TSSHKexOutcome::kInvalidPacket;
      // r and s are each 20 bytes, one after the other.
      return VerifyDsa(key, exchangeHash, signature.substr(offset, 20),
                       signature.substr(offset + 20, 20))
                 ? TSSHKexOutcome::kOk
                 : TSSHKexOutcome::kInvalidPacket;
    }
    return TSSHKexOutcome::kKeyExchangeFailed;  // no key to verify with
  } catch (const std::exception&) {
    // Unreadable fields, or values the arithmetic refuses (oversized, even modulus).
    return TSSHKexOutcome::kInvalidPacket;
  }
}

TSSHKexOutcome VerifyRsaExchangeSignature(const TKvSSHKey& key, std::string_view exchangeHash,
                                          std::string_view signature) {
  std::string_view value = signature;
  // Declared outside the try because `value` views its bytes after the block ends.
  ByteString parsed;
  try {
    TSSHWireReader reader(signature);
    reader.String();
    parsed = reader.String();
    value = parsed;
  } catch (const EKvSSHError&) {
    // If the name/value framing cannot be read, the whole input is treated as the raw signature.
    value = signature;  // a bare signature
  }
  try {
    bool valid = false;
    if (key.Algorithm == SSH_KEY_RSA)
      valid = VerifyRsa(key, exchangeHash, value);
    else if (key.Algorithm == SSH_KEY_DSA)
      valid = value.size() == 40 &&
              VerifyDsa(key, exchangeHash, value.substr(0, 20), value.substr(20, 20));
    // A failed check gives kKeyExchangeFailed here, while VerifyExchangeSignature gives
    // kInvalidPacket; any other algorithm also gives kKeyExchangeFailed.
    return valid ? TSSHKexOutcome::kOk : TSSHKexOutcome::kKeyExchangeFailed;
  } catch (const std::exception&) {
    return TSSHKexOutcome::kInvalidPacket;
  }
}

TSSHKexOutcome CheckExchangeHostKey(std::string_view hostKey, const TSSHHostKeyBlob& blob,
                                    std::string_view negotiatedAlgorithm,
                                    std::string_view exchangeHash, std::string_view signature,
                                    bool fixedGroupForms, TKvSSHCustomKeyStorage* trustedKeys,
                                    const TSSHHostKeyValidator& onKeyValidate,
                                    TKvSSHKey& lastServerKey) {
  TKvSSHKey key;
  TSSHKexOutcome outcome = BuildHostKey(hostKey, blob, key);
  if (outcome != TSSHKexOutcome::kOk) return outcome;
  // Copied before validation, so lastServerKey holds the server's key even when it is then refused
  // or its signature fails.
  key.AssignTo(lastServerKey);
  // The key must be accepted before its signature is checked.
  if (!ValidateHostKey(key, trustedKeys, onKeyValidate))
    return TSSHKexOutcome::kHostKeyNotVerifiable;
  return VerifyExchangeSignature(key, negotiatedAlgorithm, exchangeHash, signature,
                                 fixedGroupForms);
}

TSSHKexOutcome CheckRsaExchangeHostKey(std::string_view hostKey,
                                       std::string_view negotiatedAlgorithm,
                                       TKvSSHCustomKeyStorage* trustedKeys,
                                       const TSSHHostKeyValidator& onKeyValidate,
                                       TKvSSHKey& lastServerKey, TKvSSHKey& key) {
  // `key` receives the decoded key for the caller. No signature is checked here.
  TSSHKexOutcome outcome = BuildRsaExchangeHostKey(hostKey, negotiatedAlgorithm, key);
  if (outcome != TSSHKexOutcome::kOk) return outcome;
  // As in CheckExchangeHostKey, lastServerKey is updated before the accept decision.
  key.AssignTo(lastServerKey);
  return ValidateHostKey(key, trustedKeys, onKeyValidate) ? TSSHKexOutcome::kOk
                                                          : TSSHKexOutcome::kHostKeyNotVerifiable;
}

}  // namespace pelorin
