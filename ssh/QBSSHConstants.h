#pragma once
// Fixed values of the SSH-2 client: message numbers, error codes and their texts, and the
// algorithm tables (names in index order with the parameters the packet layer needs).
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "crypto/CipherMode.h"

namespace pelorin {

// Message numbers (RFC 4250 section 4.1).
enum : std::uint8_t {
  SSH_MSG_DISCONNECT = 1,
  SSH_MSG_IGNORE = 2,
  SSH_MSG_UNIMPLEMENTED = 3,
  SSH_MSG_DEBUG = 4,
  SSH_MSG_SERVICE_REQUEST = 5,
  SSH_MSG_SERVICE_ACCEPT = 6,
  SSH_MSG_EXT_INFO = 7,  // RFC 8308
  SSH_MSG_KEXINIT = 20,
  SSH_MSG_NEWKEYS = 21,
  SSH_MSG_KEXDH_INIT = 30,   // also KEXRSA_PUBKEY, KEXGSS_INIT
  SSH_MSG_KEXDH_REPLY = 31,  // also KEX_DH_GEX_GROUP, KEXRSA_SECRET, KEXGSS_CONTINUE
  SSH_MSG_KEX_DH_GEX_INIT = 32,
  SSH_MSG_KEX_DH_GEX_REPLY = 33,
  SSH_MSG_KEX_DH_GEX_REQUEST = 34,
  SSH_MSG_KEXGSS_GROUPREQ = 40,
  SSH_MSG_KEXGSS_GROUP = 41,
  SSH_MSG_USERAUTH_REQUEST = 50,
  SSH_MSG_USERAUTH_FAILURE = 51,
  SSH_MSG_USERAUTH_SUCCESS = 52,
  SSH_MSG_USERAUTH_BANNER = 53,
  SSH_MSG_USERAUTH_INFO_REQUEST = 60,  // also PK_OK, PASSWD_CHANGEREQ
  SSH_MSG_USERAUTH_INFO_RESPONSE = 61,
  SSH_MSG_GLOBAL_REQUEST = 80,
  SSH_MSG_REQUEST_SUCCESS = 81,
  SSH_MSG_REQUEST_FAILURE = 82,
  SSH_MSG_CHANNEL_OPEN = 90,
  SSH_MSG_CHANNEL_OPEN_CONFIRMATION = 91,
  SSH_MSG_CHANNEL_OPEN_FAILURE = 92,
  SSH_MSG_CHANNEL_WINDOW_ADJUST = 93,
  SSH_MSG_CHANNEL_DATA = 94,
  SSH_MSG_CHANNEL_EXTENDED_DATA = 95,
  SSH_MSG_CHANNEL_EOF = 96,
  SSH_MSG_CHANNEL_CLOSE = 97,
  SSH_MSG_CHANNEL_REQUEST = 98,
  SSH_MSG_CHANNEL_SUCCESS = 99,
  SSH_MSG_CHANNEL_FAILURE = 100,
};

inline constexpr std::uint32_t SSH_DISCONNECT_BY_APPLICATION = 11;

// Pseudo-algorithms appended to the first key-exchange list only: RFC 8308's "ext-info-c"
// asks the server for its SSH_MSG_EXT_INFO, and the strict key exchange (OpenSSH's answer to
// the prefix-truncation attack of 2023) is in force when the server lists its own marker.
inline constexpr std::string_view kSSHExtInfoClient = "ext-info-c";
inline constexpr std::string_view kSSHStrictKexClient = "kex-strict-c-v00@openssh.com";
inline constexpr std::string_view kSSHStrictKexServer = "kex-strict-s-v00@openssh.com";

// Error codes given to OnError and kept in LastError.
enum : int {
  SSH_ERROR_INVALID_IDENTIFICATION_STRING = 1,
  SSH_ERROR_INVALID_VERSION = 2,
  SSH_ERROR_INVALID_MESSAGE_CODE = 3,
  SSH_ERROR_INVALID_PACKET = 6,
  SSH_ERROR_UNSUPPORTED_CIPHER = 7,
  SSH_ERROR_INVALID_PACKET_SIZE = 11,
  SSH_ERROR_UNKNOWN_CHANNEL_REQUEST = 102,
  SSH_ERROR_KEY_EXCHANGE_FAILED = 103,
  SSH_ERROR_INVALID_MAC = 105,
  SSH_ERROR_COMPRESSION = 106,
  SSH_ERROR_HOST_KEY_NOT_VERIFIABLE = 109,
  SSH_ERROR_NO_MORE_AUTH_METHODS = 114,
  SSH_ERROR_INTERNAL = 200,
  SSH_ERROR_NOT_ACTIVE = 222,
  SSH_ERROR_GSS_KEX = 601,
  SSH_ERROR_GSS_AUTH = 603,
};

// Tunnel error codes (a tunnel's OnError).
enum : int {
  SSH_TUNNEL_ERROR_NO_CLIENT = 701,
  SSH_TUNNEL_ERROR_NOT_ACTIVE = 702,
  SSH_TUNNEL_ERROR_UNSUPPORTED_TUNNEL = 704,
};

// Texts of the library's resource table.
inline constexpr std::string_view SInvalidPacket = "Invalid packet";
inline constexpr std::string_view SWindowExceeded = "Channel data beyond the granted window";
inline constexpr std::string_view SUnsupportedCipher = "Unsupported cipher";
inline constexpr std::string_view SInvalidPacketSize = "Invalid packet size";
inline constexpr std::string_view SKeyExchangeFailed = "Key exchange failed";
inline constexpr std::string_view SInvalidMAC = "Invalid MAC";
inline constexpr std::string_view SHostKeyNotVerifiable = "Host key not verifiable";
inline constexpr std::string_view SNoMoreAuthMethods = "No more authentication methods available";
inline constexpr std::string_view SInternalError = "Internal error";
inline constexpr std::string_view SConnectionClosed = "Connection closed";
inline constexpr std::string_view SAssertionFailure = "Assertion failure";
inline constexpr const char* SCompressionFailed = "Compression failed, deflate returned [%d]";
inline constexpr const char* SDecompressionFailed = "Decompression failed, inflate returned [%d]";
inline constexpr std::string_view SKeyValidationHandlerMissing =
    "Key validation handler is not assigned. Please handle the OnKeyValidate event and "
    "implement proper key validation code there.";

// Sizes of the packet layer.
inline constexpr std::size_t kSSHReceiveBufferSize = 263168;  // 0x40400, grows on demand
inline constexpr std::size_t kSSHPacketBufferSize = 132072;   // outgoing packet, inflate output
inline constexpr std::size_t kSSHIdentificationLimit = 255;
inline constexpr std::size_t kSSHMaxChannelDataBlock = 131944;

// After a packet length that cannot be right, at most this many more bytes are read before
// the session ends.
inline constexpr std::uint32_t kSSHDiscardLimit = 32768;

// Limits that keep a stalled or hostile peer from holding the session's memory or keys.
// Messages held back between our KEXINIT and our NEWKEYS: at most this many, this many bytes.
inline constexpr std::size_t kSSHHeldMessageLimit = 1024;
inline constexpr std::size_t kSSHHeldByteLimit = 256 * 1024;
// A channel takes no more data than this while it cannot send (CanSend turns false
// earlier, at the smaller of the peer's window and kSSHChannelQueueAdvice).
inline constexpr std::size_t kSSHChannelQueueAdvice = 4 * 1024 * 1024;
inline constexpr std::size_t kSSHChannelQueueLimit = 16 * 1024 * 1024;
// A key exchange (from the identification line or a KEXINIT to the server's NEWKEYS) that
// takes longer than this ends the session.
inline constexpr std::uint32_t kSSHKeyExchangeTimeLimitMs = 120000;
// New keys after this many bytes in either direction (RFC 4253 section 9), and well before
// the 32-bit sequence numbers wrap (RFC 4344 section 3.1).
inline constexpr std::uint64_t kSSHRekeyByteLimit = std::uint64_t(1) << 30;
inline constexpr std::uint32_t kSSHRekeyPacketLimit = std::uint32_t(1) << 31;

// ---- Algorithm tables -------------------------------------------------------------------

enum : int {
  SSH_KEX_DH_GEX_SHA1 = 1,
  SSH_KEX_DH_GROUP1 = 2,
  SSH_KEX_DH_GROUP14 = 3,
  SSH_KEX_DH_GEX_SHA256 = 4,
  SSH_KEX_RSA1024_SHA1 = 5,
  SSH_KEX_RSA2048_SHA256 = 6,
  SSH_KEX_GSS_GEX_SHA1 = 7,
  SSH_KEX_GSS_GROUP1_SHA1 = 8,
  SSH_KEX_GSS_GROUP14_SHA1 = 9,
  // Appended after the classic table; the classic indexes keep their meaning.
  SSH_KEX_CURVE25519_SHA256 = 10,
  SSH_KEX_CURVE25519_SHA256_LIBSSH = 11,
  SSH_KEX_DH_GROUP14_SHA256 = 12,
  SSH_KEX_DH_GROUP16_SHA512 = 13,
  SSH_KEX_DH_GROUP18_SHA512 = 14,
};
enum : int {
  SSH_PK_DSS = 0,
  SSH_PK_RSA = 1,
  SSH_PK_X509_RSA = 2,
  SSH_PK_X509_DSS = 3,
  SSH_PK_SPKI_RSA = 4,
  SSH_PK_SPKI_DSS = 5,
  SSH_PK_PGP_RSA = 6,
  SSH_PK_PGP_DSS = 7,
  SSH_PK_RSA_SHA2_256 = 8,
  SSH_PK_RSA_SHA2_512 = 9,
  SSH_PK_ED25519 = 10,
};
enum : int {
  SSH_CIPHER_NONE = 14,
  SSH_CIPHER_CHACHA20_POLY1305 = 31,
  SSH_CIPHER_AES128_GCM = 32,
  SSH_CIPHER_AES256_GCM = 33,
};
enum : int {
  SSH_MAC_NONE = 4,
  SSH_MAC_HMAC_SHA2_512 = 14,
  SSH_MAC_HMAC_SHA2_256_ETM = 15,
  SSH_MAC_HMAC_SHA2_512_ETM = 16,
  SSH_MAC_UMAC64_ETM = 17,
  SSH_MAC_UMAC128_ETM = 18,
  SSH_MAC_HMAC_SHA1_ETM = 19,
};
enum : int { SSH_CMP_NONE = 0, SSH_CMP_ZLIB = 1, SSH_CMP_ZLIB_OPENSSH = 2 };

inline constexpr int kSSHKexCount = 15;  // index 0 unused
inline constexpr int kSSHPublicKeyCount = 11;
inline constexpr int kSSHCipherCount = 34;
inline constexpr int kSSHMacCount = 20;
inline constexpr int kSSHCompressionCount = 3;
// Where each table's appended entries begin (the classic tables end there).
inline constexpr int kSSHClassicKexCount = 10, kSSHClassicPublicKeyCount = 8,
                     kSSHClassicCipherCount = 31, kSSHClassicMacCount = 14;

// Facade cipher modes the table uses.
inline constexpr int kSSHModeStream = FacadeMode(TKvCipherMode::kDefault),
                     kSSHModeCBC = FacadeMode(TKvCipherMode::kCBC),
                     kSSHModeCTR = FacadeMode(TKvCipherMode::kCTR);
// Authenticated packet ciphers (not facade modes): they carry their own tag, send the packet
// length apart from the rest, and make the negotiated MAC unused.
inline constexpr int kSSHModeChaChaPoly = 100, kSSHModeGCM = 101;

// A key-exchange method's unit (ssh/kex/SSHKexMethod.h) is made by the factory its row names.
class TSSHKexMethod;
struct TSSHKexInputs;
using TSSHKexFactory = std::unique_ptr<TSSHKexMethod> (*)(TSSHKexInputs inputs);

struct TSSHKexInfo {
  std::string_view name;
  bool sha256;             // exchange hash
  bool gss;                // GSS-API prefix, completed by a mechanism suffix
  bool sha512;             // exchange hash SHA-512 (sha256 false then)
  TSSHKexFactory factory;  // null: no method behind the name (the GSS-API prefixes)
};
struct TSSHPublicKeyInfo {
  std::string_view name;
  int algorithm;  // crypto algorithm identifier (RSA or DSA)
};
// A row names the crypto algorithm (its descriptor in crypto/SymmetricAlgorithms.h) and the
// mode; the key length is the descriptor's default unless the name fixes another one, the
// block length is the descriptor's (8 for the stream ciphers, the padding minimum).
struct TSSHCipherInfo {
  std::string_view name;
  int algorithm;  // crypto algorithm identifier; 0 for "none"
  int mode;       // facade mode
  int keyLength;
  int blockLength;    // IV length and the padding block (0: none)
  int skipKeystream;  // RC4 bytes discarded after keying
};
// Authenticated cipher: tag instead of a MAC, length field apart.
constexpr bool SSHCipherIsAead(const TSSHCipherInfo& c) {
  return c.mode == kSSHModeChaChaPoly || c.mode == kSSHModeGCM;
}
// Bytes of the key-exchange IV the cipher takes (letters A and B).
constexpr int SSHCipherIVLength(const TSSHCipherInfo& c) {
  return c.mode == kSSHModeGCM ? 12 : c.mode == kSSHModeChaChaPoly ? 0 : c.blockLength;
}
// Length of the authentication tag of an authenticated cipher.
inline constexpr int kSSHAeadTagLength = 16;
// A row names the MAC algorithm (its descriptor in crypto/MacAlgorithms.h), the length the
// name cuts the MAC to, and the packet layout; key length, MAC length and construction are
// filled in from the descriptor.
struct TSSHMacInfo {
  std::string_view name;
  int algorithm;  // crypto algorithm identifier; 0 for "none"
  int keyLength;
  int macLength;  // bytes sent: the descriptor's output, or less when the name truncates it
  bool umac;
  bool etm;  // encrypt-then-MAC: the MAC covers the encrypted packet, the length travels in clear
};

// Default priorities of the stronger, appended algorithms, so that they lead their lists
// with the classic entries (priority 0) behind them as fallbacks.
struct TSSHDefaultRank {
  int index;
  int priority;
};
inline constexpr TSSHDefaultRank kSSHKexRanks[] = {{SSH_KEX_CURVE25519_SHA256, 5},
                                                   {SSH_KEX_CURVE25519_SHA256_LIBSSH, 4},
                                                   {SSH_KEX_DH_GROUP16_SHA512, 3},
                                                   {SSH_KEX_DH_GROUP18_SHA512, 2},
                                                   {SSH_KEX_DH_GROUP14_SHA256, 1}};
inline constexpr TSSHDefaultRank kSSHPublicKeyRanks[] = {
    {SSH_PK_ED25519, 3}, {SSH_PK_RSA_SHA2_512, 2}, {SSH_PK_RSA_SHA2_256, 1}};
inline constexpr TSSHDefaultRank kSSHCipherRanks[] = {
    {SSH_CIPHER_AES256_GCM, 3}, {SSH_CIPHER_AES128_GCM, 2}, {SSH_CIPHER_CHACHA20_POLY1305, 1}};
inline constexpr TSSHDefaultRank kSSHMacRanks[] = {
    {SSH_MAC_HMAC_SHA2_512_ETM, 6}, {SSH_MAC_HMAC_SHA2_256_ETM, 5}, {SSH_MAC_UMAC128_ETM, 4},
    {SSH_MAC_HMAC_SHA2_512, 3},     {SSH_MAC_UMAC64_ETM, 2},        {SSH_MAC_HMAC_SHA1_ETM, 1}};

extern const std::array<TSSHKexInfo, kSSHKexCount> kSSHKexAlgorithms;
extern const std::array<TSSHPublicKeyInfo, kSSHPublicKeyCount> kSSHPublicKeyAlgorithms;
extern const std::array<TSSHCipherInfo, kSSHCipherCount> kSSHCiphers;
extern const std::array<TSSHMacInfo, kSSHMacCount> kSSHMacs;
extern const std::array<std::string_view, kSSHCompressionCount> kSSHCompressionAlgorithms;

}  // namespace pelorin
