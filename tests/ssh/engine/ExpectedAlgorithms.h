#pragma once
// What the documents that define each SSH cipher and MAC name give for it (RFC 4253 section
// 6.3 and 6.4, RFC 4344, RFC 4345, RFC 5647, RFC 6668, OpenSSH's PROTOCOL,
// PROTOCOL.chacha20poly1305 and the UMAC draft), written
// from those documents and never from the engine's own table, for the tests that hold the
// engine's table and its packets against them.
#include <map>
#include <string>

#include "crypto/AlgorithmIds.h"

namespace pelorin::testing {

enum class CipherMode { Stream, CBC, CTR, ChaChaPoly, GCM };

struct CipherFacts {
  int algorithm;
  CipherMode mode;
  int keyBytes;
  int blockBytes;  // the cipher's block; 8 for the stream ciphers (the padding minimum)
  int discardBytes;
};

inline const std::map<std::string, CipherFacts>& ExpectedCiphers() {
  static const std::map<std::string, CipherFacts> table = {
      // RFC 4253 section 6.3
      {"3des-cbc", {kAlg3DES, CipherMode::CBC, 24, 8, 0}},
      {"blowfish-cbc", {kAlgBlowfish, CipherMode::CBC, 16, 8, 0}},
      {"twofish256-cbc", {kAlgTwofish, CipherMode::CBC, 32, 16, 0}},
      {"twofish192-cbc", {kAlgTwofish, CipherMode::CBC, 24, 16, 0}},
      {"twofish128-cbc", {kAlgTwofish, CipherMode::CBC, 16, 16, 0}},
      {"aes256-cbc", {kAlgAES256, CipherMode::CBC, 32, 16, 0}},
      {"aes192-cbc", {kAlgAES192, CipherMode::CBC, 24, 16, 0}},
      {"aes128-cbc", {kAlgAES128, CipherMode::CBC, 16, 16, 0}},
      {"serpent256-cbc", {kAlgSerpent, CipherMode::CBC, 32, 16, 0}},
      {"serpent192-cbc", {kAlgSerpent, CipherMode::CBC, 24, 16, 0}},
      {"serpent128-cbc", {kAlgSerpent, CipherMode::CBC, 16, 16, 0}},
      {"arcfour", {kAlgRC4, CipherMode::Stream, 16, 8, 0}},
      {"idea-cbc", {kAlgIDEA, CipherMode::CBC, 16, 8, 0}},
      {"cast128-cbc", {kAlgCAST128, CipherMode::CBC, 16, 8, 0}},
      {"des-cbc", {kAlgDES, CipherMode::CBC, 8, 8, 0}},  // historic; 56 bits in 8 bytes with parity
      // RFC 4344 section 4
      {"aes128-ctr", {kAlgAES128, CipherMode::CTR, 16, 16, 0}},
      {"aes192-ctr", {kAlgAES192, CipherMode::CTR, 24, 16, 0}},
      {"aes256-ctr", {kAlgAES256, CipherMode::CTR, 32, 16, 0}},
      {"3des-ctr", {kAlg3DES, CipherMode::CTR, 24, 8, 0}},
      {"blowfish-ctr", {kAlgBlowfish, CipherMode::CTR, 32, 8, 0}},  // a 256-bit key
      {"twofish128-ctr", {kAlgTwofish, CipherMode::CTR, 16, 16, 0}},
      {"twofish192-ctr", {kAlgTwofish, CipherMode::CTR, 24, 16, 0}},
      {"twofish256-ctr", {kAlgTwofish, CipherMode::CTR, 32, 16, 0}},
      {"serpent128-ctr", {kAlgSerpent, CipherMode::CTR, 16, 16, 0}},
      {"serpent192-ctr", {kAlgSerpent, CipherMode::CTR, 24, 16, 0}},
      {"serpent256-ctr", {kAlgSerpent, CipherMode::CTR, 32, 16, 0}},
      {"idea-ctr", {kAlgIDEA, CipherMode::CTR, 16, 8, 0}},
      {"cast128-ctr", {kAlgCAST128, CipherMode::CTR, 16, 8, 0}},
      // RFC 4345: the first 1536 bytes of key stream are discarded
      {"arcfour128", {kAlgRC4, CipherMode::Stream, 16, 8, 1536}},
      {"arcfour256", {kAlgRC4, CipherMode::Stream, 32, 8, 1536}},
      // OpenSSH PROTOCOL.chacha20poly1305: two 256-bit ChaCha20 keys, padding to 8 bytes
      {"chacha20-poly1305@openssh.com", {kAlgChaCha20Poly1305, CipherMode::ChaChaPoly, 64, 8, 0}},
      // RFC 5647 (OpenSSH PROTOCOL section 1.6 names): AES in GCM, 16-byte blocks
      {"aes128-gcm@openssh.com", {kAlgAES128, CipherMode::GCM, 16, 16, 0}},
      {"aes256-gcm@openssh.com", {kAlgAES256, CipherMode::GCM, 32, 16, 0}},
  };
  return table;
}

// The authenticated ciphers: bytes of the key-exchange IV they take and of their tag.
struct AeadFacts {
  int ivBytes;
  int tagBytes;
};
inline const std::map<std::string, AeadFacts>& ExpectedAeadCiphers() {
  static const std::map<std::string, AeadFacts> table = {
      {"chacha20-poly1305@openssh.com", {0, 16}},  // the nonce is the sequence number
      {"aes128-gcm@openssh.com",
       {12, 16}},  // RFC 5647 section 7.1: 4-byte fixed field, 8-byte counter
      {"aes256-gcm@openssh.com", {12, 16}},
  };
  return table;
}

struct MacFacts {
  int algorithm;
  int keyBytes;
  int macBytes;
  bool encryptThenMac;  // OpenSSH PROTOCOL section 1.5: the "-etm@openssh.com" forms
};

inline const std::map<std::string, MacFacts>& ExpectedMacs() {
  static const std::map<std::string, MacFacts> table = {
      // RFC 4253 section 6.4: the key is as long as the digest; "-96" keeps the first 12 bytes
      {"hmac-sha1", {kAlgHMACSHA1, 20, 20, false}},
      {"hmac-sha1-96", {kAlgHMACSHA1, 20, 12, false}},
      {"hmac-md5", {kAlgHMACMD5, 16, 16, false}},
      {"hmac-md5-96", {kAlgHMACMD5, 16, 12, false}},
      // RFC 6668
      {"hmac-sha2-256", {kAlgHMACSHA256, 32, 32, false}},
      {"hmac-sha2-256-96", {kAlgHMACSHA256, 32, 12, false}},
      // RIPEMD-160 (OpenSSH's name and the older ones): a 160-bit key and digest
      {"hmac-ripemd160", {kAlgHMACRIPEMD160, 20, 20, false}},
      {"hmac-ripemd", {kAlgHMACRIPEMD160, 20, 20, false}},
      {"hmac-ripemd160@openssh.com", {kAlgHMACRIPEMD160, 20, 20, false}},
      // UMAC (RFC 4418) as OpenSSH names it: a 128-bit key, the tag as long as the name says
      {"umac-32@openssh.com", {kAlgUMAC32, 16, 4, false}},
      {"umac-64@openssh.com", {kAlgUMAC64, 16, 8, false}},
      {"umac-96@openssh.com", {kAlgUMAC96, 16, 12, false}},
      {"umac-128@openssh.com", {kAlgUMAC128, 16, 16, false}},
      // RFC 6668
      {"hmac-sha2-512", {kAlgHMACSHA512, 64, 64, false}},
      // OpenSSH PROTOCOL section 1.5: the same MACs over the encrypted packet
      {"hmac-sha2-256-etm@openssh.com", {kAlgHMACSHA256, 32, 32, true}},
      {"hmac-sha2-512-etm@openssh.com", {kAlgHMACSHA512, 64, 64, true}},
      {"hmac-sha1-etm@openssh.com", {kAlgHMACSHA1, 20, 20, true}},
      {"umac-64-etm@openssh.com", {kAlgUMAC64, 16, 8, true}},
      {"umac-128-etm@openssh.com", {kAlgUMAC128, 16, 16, true}},
  };
  return table;
}

}  // namespace pelorin::testing
