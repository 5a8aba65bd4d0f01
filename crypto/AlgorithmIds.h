#pragma once
// Numeric algorithm identifiers of the crypto framework, their classes and the operation
// codes (cipher modes: crypto/CipherMode.h).
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/ByteString.h"

namespace pelorin {

// An identifier's class is bits 8..22 (value >> 8, top bit cleared).
inline constexpr int kAlgClassSymmetric = 0x70;
inline constexpr int kAlgClassHash = 0x71;
inline constexpr int kAlgClassMAC = 0x73;
inline constexpr int kAlgClassPublicKey = 0x74;
constexpr int AlgorithmIdClass(int algorithm) { return (algorithm >> 8) & 0x7FFF; }

inline constexpr int kAlgUnknown = 0x7FFF;

// Symmetric ciphers.
inline constexpr int kAlgRC4 = 0x7001;
inline constexpr int kAlgDES = 0x7002;
inline constexpr int kAlg3DES = 0x7003;
inline constexpr int kAlgRC2 = 0x7004;
inline constexpr int kAlgAES128 = 0x7005;
inline constexpr int kAlgAES192 = 0x7006;
inline constexpr int kAlgAES256 = 0x7007;
inline constexpr int kAlgIdentity = 0x700A;
inline constexpr int kAlgBlowfish = 0x7010;
inline constexpr int kAlgTwofish = 0x7011;
inline constexpr int kAlgCamellia = 0x7012;
inline constexpr int kAlgCAST128 = 0x7013;
inline constexpr int kAlgIDEA = 0x7014;
inline constexpr int kAlgSerpent = 0x7015;
inline constexpr int kAlgTwofish128 = 0x7016;
inline constexpr int kAlgTwofish192 = 0x7017;
inline constexpr int kAlgTwofish256 = 0x7018;
inline constexpr int kAlgCamellia128 = 0x7019;
inline constexpr int kAlgCamellia192 = 0x701A;
inline constexpr int kAlgCamellia256 = 0x701B;
inline constexpr int kAlgSerpent128 = 0x701C;
inline constexpr int kAlgSerpent192 = 0x701D;
inline constexpr int kAlgSerpent256 = 0x701E;
inline constexpr int kAlgSEED = 0x7020;
inline constexpr int kAlgRabbit = 0x7021;
inline constexpr int kAlgGenericSecretKey = 0x7022;  // key objects only
inline constexpr int kAlgGOST28147 = 0x7023;
inline constexpr int kAlgChaCha20Poly1305 = 0x7024;  // RFC 8439 AEAD (AES-GCM is AES in GCM mode)

// Hash functions.
inline constexpr int kAlgSHA1 = 0x7101;
inline constexpr int kAlgMD5 = 0x7102;
inline constexpr int kAlgMD2 = 0x7103;
inline constexpr int kAlgSHA256 = 0x7104;
inline constexpr int kAlgSHA384 = 0x7105;
inline constexpr int kAlgSHA512 = 0x7106;
inline constexpr int kAlgSHA224 = 0x7107;
inline constexpr int kAlgRIPEMD160 = 0x7109;
inline constexpr int kAlgCRC32 = 0x710A;
inline constexpr int kAlgMD5SHA1 = 0x710B;
inline constexpr int kAlgGOSTR3411 = 0x710C;

// MACs.
inline constexpr int kAlgHMACSHA1 = 0x7301;
inline constexpr int kAlgHMACSHA224 = 0x7302;
inline constexpr int kAlgHMACSHA256 = 0x7303;
inline constexpr int kAlgHMACSHA384 = 0x7304;
inline constexpr int kAlgHMACSHA512 = 0x7305;
inline constexpr int kAlgHMACMD5 = 0x7306;
inline constexpr int kAlgHMACRIPEMD160 = 0x7307;
inline constexpr int kAlgGenericMACKey = 0x7308;  // key objects only
inline constexpr int kAlgUMAC32 = 0x7310;
inline constexpr int kAlgUMAC64 = 0x7311;
inline constexpr int kAlgUMAC96 = 0x7312;
inline constexpr int kAlgUMAC128 = 0x7313;
inline constexpr int kAlgGOST28147MAC = 0x7314;

// Public-key algorithms.
inline constexpr int kAlgRSA = 0x7401;
inline constexpr int kAlgDSA = 0x7402;
inline constexpr int kAlgElgamal = 0x7403;
inline constexpr int kAlgGOSTR3410_94 = 0x7404;
inline constexpr int kAlgEC = 0x7405;
inline constexpr int kAlgECDSA = 0x7406;
inline constexpr int kAlgDH = 0x7407;
inline constexpr int kAlgECDH = 0x7409;
inline constexpr int kAlgGOSTR3410_2001 = 0x740A;
inline constexpr int kAlgX25519 = 0x740B;   // RFC 7748 key agreement
inline constexpr int kAlgEd25519 = 0x740C;  // RFC 8032 signatures

// Class codes answered by AlgorithmClass.
inline constexpr int kClassUnknown = 0;
inline constexpr int kClassBlockCipher = 1;
inline constexpr int kClassStreamCipher = 2;
inline constexpr int kClassPublicKey = 3;
inline constexpr int kClassHash = 4;  // hash or MAC
int AlgorithmClassCode(int algorithm);

// Padding of a cipher.
inline constexpr int kPaddingNone = 0;
inline constexpr int kPaddingBlock = 1;  // PKCS#5 style

// Operation codes (SupportsOperation, the manager's error message).
inline constexpr int kOpAny = 0;
inline constexpr int kOpEncrypt = 1;
inline constexpr int kOpDecrypt = 2;
inline constexpr int kOpSign = 3;
inline constexpr int kOpSignDetached = 4;
inline constexpr int kOpVerify = 5;
inline constexpr int kOpVerifyDetached = 6;
inline constexpr int kOpHash = 7;
inline constexpr int kOpDecryptKey = 9;
inline constexpr int kOpCreateKey = 11;

// Digest/MAC output size in bits; nullopt for an identifier without a size.
std::optional<int> DigestSizeBits(int algorithm);

// The identifier table: algorithm names given as object-identifier bytes (DER contents) or
// as pseudo-identifiers with the vendor-domain suffix ("umac64@pelorin.dev").
int AlgorithmIdByName(std::string_view oid);  // kAlgUnknown when not listed
ByteString AlgorithmNameById(int algorithm);  // empty when not listed

}  // namespace pelorin
