#pragma once
// Server host key verification for the key exchange, independent of the engine: reading the
// host key K_S against the negotiated host-key algorithm, building the TKvSSHKey, the
// TrustedKeys / OnKeyValidate decision, and checking the server's signature over the
// exchange hash H. Each step answers with a TSSHKexOutcome that the engine maps to its
// fatal errors.
#include <functional>
#include <string_view>

#include "core/ByteString.h"
#include "ssh/keys/QBSSHKeyStorage.h"

namespace pelorin {

// Results of the key-exchange steps. The engine turns each failure into its fatal error:
// kInvalidPacket 6 "Invalid packet", kKeyExchangeFailed 103 "Key exchange failed",
// kHostKeyNotVerifiable 109 "Host key not verifiable".
enum class TSSHKexOutcome { kOk, kInvalidPacket, kKeyExchangeFailed, kHostKeyNotVerifiable };
int SSHErrorCodeOf(TSSHKexOutcome outcome);  // 0, 6, 103, 109

enum class TSSHHostKeyKind { kRsaKey, kDsaKey, kRsaCertificate, kDsaCertificate, kEd25519Key };

// The host-key algorithm names that can be verified.
inline constexpr std::string_view kHostKeySshRsa = "ssh-rsa";
inline constexpr std::string_view kHostKeySshDss = "ssh-dss";
inline constexpr std::string_view kHostKeyX509Rsa = "x509v3-sign-rsa";
inline constexpr std::string_view kHostKeyX509Dss = "x509v3-sign-dss";
// RFC 8332: "ssh-rsa" keys signing with SHA-2; RFC 8709: Ed25519 keys.
inline constexpr std::string_view kHostKeyRsaSha256 = "rsa-sha2-256";
inline constexpr std::string_view kHostKeyRsaSha512 = "rsa-sha2-512";
inline constexpr std::string_view kHostKeyEd25519 = "ssh-ed25519";

// K_S taken apart: its kind and, for the certificate kinds, the DER certificate.
struct TSSHHostKeyBlob {
  TSSHHostKeyKind Kind = TSSHHostKeyKind::kRsaKey;
  std::string_view Certificate;  // a view into K_S
};

// Reads the key type name of K_S and pairs it with the negotiated host-key algorithm:
// kInvalidPacket when K_S has no readable name (and no x509v3 algorithm was negotiated),
// kKeyExchangeFailed for any pairing other than equal names among the four verifiable ones.
TSSHKexOutcome ReadHostKeyBlob(std::string_view hostKey, std::string_view negotiatedAlgorithm,
                               TSSHHostKeyBlob& blob);

// Size limits for keys a server sends. Nothing real comes near them, while a key far beyond
// them (a 100 000-bit modulus with an exponent as long) would keep the client computing for
// hours inside one verification or encryption.
inline constexpr int kMaxServerModulusBits = 16384;  // RSA n, DSA p
inline constexpr int kMaxServerRsaExponentBits = 64;
inline constexpr int kMaxServerDsaSubgroupBits = 256;  // DSA q
// True when the key's values are within the limits above (and it is RSA or DSA).
bool ServerKeySizeAcceptable(const TKvSSHKey& key);

// Extracts the public values of K_S (the key's mpints, or the certificate's key) into `key`;
// kInvalidPacket for unreadable values, empty values, values beyond the size limits or a
// certificate that cannot be read or holds the other algorithm. `key.PublicKeyBlob`
// receives K_S.
TSSHKexOutcome BuildHostKey(std::string_view hostKey, const TSSHHostKeyBlob& blob, TKvSSHKey& key);

// For the RSA key exchange: K_S is imported as a whole (or read as a certificate when an
// x509v3 algorithm was negotiated); any failure (the size limits included) is
// kHostKeyNotVerifiable.
TSSHKexOutcome BuildRsaExchangeHostKey(std::string_view hostKey,
                                       std::string_view negotiatedAlgorithm, TKvSSHKey& key);

// The owner's decision on a host key: `validate` starts as the value the function chose
// (see ValidateHostKey) and decides after the call.
using TSSHHostKeyValidator = std::function<void(TKvSSHKey& key, bool& validate)>;

// Accepted (true) when `trustedKeys` finds the key (the handler is then not called);
// otherwise the handler decides with Validate starting False with a storage and True without.
// Without storage and handler raises EKvSSHError "Key validation handler is not assigned...".
bool ValidateHostKey(TKvSSHKey& key, TKvSSHCustomKeyStorage* trustedKeys,
                     const TSSHHostKeyValidator& onKeyValidate);

// The signature over H in a Diffie-Hellman exchange. RSA: string name (must equal the
// negotiated "ssh-rsa" / "x509v3-sign-rsa", else kKeyExchangeFailed) and string signature,
// RSASSA-PKCS1-v1_5 with SHA-1. DSA: r and s by the blob's form (55 bytes "ssh-dss", 63 bytes
// "x509v3-sign-dss"; with `fixedGroupForms` also bare 40 bytes and 81 bytes "pgp-sign-dss").
// An invalid signature or unknown form is kInvalidPacket.
TSSHKexOutcome VerifyExchangeSignature(const TKvSSHKey& key, std::string_view negotiatedAlgorithm,
                                       std::string_view exchangeHash, std::string_view signature,
                                       bool fixedGroupForms);

// The signature in SSH_MSG_KEXRSA_DONE: string name and string signature, or the whole blob
// as the signature when that does not parse. RSA: PKCS1-v1_5 with SHA-1; DSA: r and s the
// first 40 bytes. Invalid: kKeyExchangeFailed.
TSSHKexOutcome VerifyRsaExchangeSignature(const TKvSSHKey& key, std::string_view exchangeHash,
                                          std::string_view signature);

// The host key steps of a Diffie-Hellman exchange after H is known, in their order: build the
// key from K_S (kInvalidPacket), copy it into `lastServerKey` and validate it
// (kHostKeyNotVerifiable; the missing-handler exception passes through), then verify the
// signature over H (kInvalidPacket / kKeyExchangeFailed). `blob` comes from ReadHostKeyBlob.
TSSHKexOutcome CheckExchangeHostKey(std::string_view hostKey, const TSSHHostKeyBlob& blob,
                                    std::string_view negotiatedAlgorithm,
                                    std::string_view exchangeHash, std::string_view signature,
                                    bool fixedGroupForms, TKvSSHCustomKeyStorage* trustedKeys,
                                    const TSSHHostKeyValidator& onKeyValidate,
                                    TKvSSHKey& lastServerKey);

// The host key step of SSH_MSG_KEXRSA_PUBKEY: builds `key` from K_S, copies it into
// `lastServerKey` and validates it; kHostKeyNotVerifiable for an unusable or rejected key,
// kKeyExchangeFailed when the key's name does not match the negotiated algorithm. `key` then
// checks the signature of SSH_MSG_KEXRSA_DONE (VerifyRsaExchangeSignature).
TSSHKexOutcome CheckRsaExchangeHostKey(std::string_view hostKey,
                                       std::string_view negotiatedAlgorithm,
                                       TKvSSHCustomKeyStorage* trustedKeys,
                                       const TSSHHostKeyValidator& onKeyValidate,
                                       TKvSSHKey& lastServerKey, TKvSSHKey& key);

}  // namespace pelorin
