#pragma once
// The arithmetic of the SSH key exchanges, apart from their messages: the two fixed
// Diffie-Hellman groups, the client's side of Diffie-Hellman (private exponent, e, K) with the
// range checks on the server's values, the exchange hashes of the fixed-group, group-exchange
// and RSA methods, the client's secret of the RSA key exchange, and session key derivation
// (RFC 4253 section 7.2). K travels between these as its mpint encoding (length field
// included), the form both the exchange hash and the key derivation take.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/ByteString.h"
#include "crypto/bigint/BigInt.h"
#include "crypto/hash/Digest.h"
#include "ssh/keys/SSHHostKey.h"

namespace pelorin {

// Group exchange request values (SSH_MSG_KEX_DH_GEX_REQUEST) and the sizes accepted back.
inline constexpr std::uint32_t kGexMinimumBits = 1024;
inline constexpr std::uint32_t kGexPreferredBits = 1024;
inline constexpr std::uint32_t kGexMaximumBits = 8192;

// A Diffie-Hellman group as unsigned big-endian magnitudes.
struct TSSHDHGroup {
  ByteString P, G;
};
// RFC 2409 Oakley group 2 (1024 bits, "diffie-hellman-group1-sha1") and RFC 3526 group 14
// (2048 bits, "diffie-hellman-group14-sha1"); generator 2.
const TSSHDHGroup& SSHGroup1();
const TSSHDHGroup& SSHGroup14();
// RFC 3526 groups 16 (4096 bits) and 18 (8192 bits), generator 2, for RFC 8268.
const TSSHDHGroup& SSHGroup16();
const TSSHDHGroup& SSHGroup18();

// A group sent by the server in a group exchange: kKeyExchangeFailed unless p is odd and has
// 1024 to 8192 bits and g lies in 2 .. p-2.
TSSHKexOutcome CheckExchangeGroup(std::string_view p, std::string_view g);

// The client's half of one Diffie-Hellman exchange.
class TSSHDiffieHellman {
 public:
  // Draws x (as many random bytes as p has 32-bit words) and computes e = g^x mod p.
  TSSHDiffieHellman(std::string_view p, std::string_view g);
  // With a given private exponent (tests and known-answer checks).
  TSSHDiffieHellman(std::string_view p, std::string_view g, std::string_view x);
  ~TSSHDiffieHellman();
  TSSHDiffieHellman(const TSSHDiffieHellman&) = delete;
  TSSHDiffieHellman& operator=(const TSSHDiffieHellman&) = delete;

  const ByteString& E() const { return e_; }  // magnitude
  std::size_t PrivateExponentBytes() const { return xBytes_; }
  // K = f^x mod p as an mpint field; kKeyExchangeFailed when f is outside 2 .. p-2 (such an
  // f makes K predictable: 0, 1 or ±1).
  TSSHKexOutcome ComputeSecret(std::string_view f, ByteString& kMpint) const;

 private:
  void Init(std::string_view p, std::string_view g);
  PBigInt p_, g_, x_;
  ByteString e_;
  std::size_t xBytes_ = 0;
};

// Exchange hashes. Strings are given as their contents, integers as magnitudes, K as its
// mpint field.
struct TSSHExchangeTexts {
  std::string_view ClientVersion, ServerVersion;  // V_C, V_S without CR LF
  std::string_view ClientKexInit, ServerKexInit;  // I_C, I_S: whole KEXINIT payloads
  std::string_view HostKey;                       // K_S
};
// H = HASH(V_C || V_S || I_C || I_S || K_S || the method's own fields || K): the one builder
// every method's exchange hash goes through; a method adds its fields in its order.
class TSSHExchangeHash {
 public:
  TSSHExchangeHash(TDigest::Kind hash, const TSSHExchangeTexts& texts);
  TSSHExchangeHash& String(std::string_view bytes);
  TSSHExchangeHash& MPInt(std::string_view magnitude);
  TSSHExchangeHash& UINT32(std::uint32_t value);
  // H with K (its mpint field) last.
  ByteString Final(std::string_view kMpint);

 private:
  TDigest::Kind hash_;
  ByteString data_;
};
// The methods' exchange hashes (RFC 4253 section 8, RFC 4419, RFC 8731, RFC 4432).
ByteString FixedGroupExchangeHash(TDigest::Kind hash, const TSSHExchangeTexts& texts,
                                  std::string_view e, std::string_view f, std::string_view kMpint);
ByteString GroupExchangeHash(TDigest::Kind hash, const TSSHExchangeTexts& texts,
                             std::uint32_t minBits, std::uint32_t preferredBits,
                             std::uint32_t maxBits, std::string_view p, std::string_view g,
                             std::string_view e, std::string_view f, std::string_view kMpint);
// RFC 8731: the public values Q_C and Q_S as strings, K the X25519 result read as an unsigned
// big-endian number.
ByteString Curve25519ExchangeHash(TDigest::Kind hash, const TSSHExchangeTexts& texts,
                                  std::string_view clientPublic, std::string_view serverPublic,
                                  std::string_view kMpint);
ByteString RsaExchangeHash(TDigest::Kind hash, const TSSHExchangeTexts& texts,
                           std::string_view transientKey, std::string_view encryptedSecret,
                           std::string_view kMpint);

// The client's secret in an RSA key exchange (RFC 4432): K of
// ((bits(K_T) - 2·hLen - 49) div 8) - 1 random bytes, its mpint encrypted with RSAES-OAEP
// under K_T. kInvalidPacket when K_T is not an RSA key blob, is shorter than 1024 bits
// (SHA-1) / 2048 bits (SHA-256) or is beyond the server key size limits (SSHHostKey.h).
struct TSSHRsaExchangeSecret {
  ByteString KMpint;
  ByteString EncryptedSecret;
};
TSSHKexOutcome MakeRsaExchangeSecret(std::string_view transientKey, TDigest::Kind hash,
                                     TSSHRsaExchangeSecret& out);
std::size_t RsaExchangeSecretBytes(int transientKeyBits, TDigest::Kind hash);

// One session key: HASH(K || H || letter || session_id), extended by HASH(K || H || so far)
// until `length` bytes are there.
ByteString DeriveSessionKey(TDigest::Kind hash, std::string_view kMpint, std::string_view h,
                            char letter, std::string_view sessionId, std::size_t length);

// The six keys of letters A to F with the lengths the chosen ciphers and MACs need.
struct TSSHKeyLengths {
  std::size_t IVClientToServer = 0, IVServerToClient = 0;
  std::size_t KeyClientToServer = 0, KeyServerToClient = 0;
  std::size_t MacClientToServer = 0, MacServerToClient = 0;
};
struct TSSHSessionKeys {
  ByteString IVClientToServer, IVServerToClient;    // A, B
  ByteString KeyClientToServer, KeyServerToClient;  // C, D
  ByteString MacClientToServer, MacServerToClient;  // E, F
  ~TSSHSessionKeys();                               // wiped
};
void DeriveSessionKeys(TDigest::Kind hash, std::string_view kMpint, std::string_view h,
                       std::string_view sessionId, const TSSHKeyLengths& lengths,
                       TSSHSessionKeys& keys);

}  // namespace pelorin
