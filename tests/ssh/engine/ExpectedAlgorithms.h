#pragma once
// What the documents that define each SSH cipher and MAC name give for it (RFC 4253 section
// 6.3 and 6.4, RFC 4344, RFC 4345, RFC 6668, OpenSSH's PROTOCOL and the UMAC draft), written
// from those documents and never from the engine's own table, for the tests that hold the
// engine's table and its packets against them.
#include <map>
#include <string>

#include "crypto/AlgorithmIds.h"

namespace pelorin::testing {

enum class CipherMode { Stream, CBC, CTR };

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
  };
  return table;
}

struct MacFacts {
  int algorithm;
  int keyBytes;
  int macBytes;
};

inline const std::map<std::string, MacFacts>& ExpectedMacs() {
  static const std::map<std::string, MacFacts> table = {
      // RFC 4253 section 6.4: the key is as long as the digest; "-96" keeps the first 12 bytes
      {"hmac-sha1", {kAlgHMACSHA1, 20, 20}},
      {"hmac-sha1-96", {kAlgHMACSHA1, 20, 12}},
      {"hmac-md5", {kAlgHMACMD5, 16, 16}},
      {"hmac-md5-96", {kAlgHMACMD5, 16, 12}},
      // RFC 6668
      {"hmac-sha2-256", {kAlgHMACSHA256, 32, 32}},
      {"hmac-sha2-256-96", {kAlgHMACSHA256, 32, 12}},
      // RIPEMD-160 (OpenSSH's name and the older ones): a 160-bit key and digest
      {"hmac-ripemd160", {kAlgHMACRIPEMD160, 20, 20}},
      {"hmac-ripemd", {kAlgHMACRIPEMD160, 20, 20}},
      {"hmac-ripemd160@openssh.com", {kAlgHMACRIPEMD160, 20, 20}},
      // UMAC (RFC 4418) as OpenSSH names it: a 128-bit key, the tag as long as the name says
      {"umac-32@openssh.com", {kAlgUMAC32, 16, 4}},
      {"umac-64@openssh.com", {kAlgUMAC64, 16, 8}},
      {"umac-96@openssh.com", {kAlgUMAC96, 16, 12}},
      {"umac-128@openssh.com", {kAlgUMAC128, 16, 16}},
  };
  return table;
}

}  // namespace pelorin::testing
