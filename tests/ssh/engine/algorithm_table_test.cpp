// Every cipher and MAC name the engine knows, checked against a table written from the
// documents that define the names (RFC 4253 section 6.3 and 6.4, RFC 4344, RFC 4345,
// RFC 6668, OpenSSH's PROTOCOL and the UMAC draft), not from the engine's own table: a wrong
// mode, key length, block or MAC length would otherwise pass every test that builds its
// peer from the same table.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "crypto/AlgorithmIds.h"
#include "ssh/QBSSHConstants.h"

using namespace pelorin;

namespace {

enum class Mode { Stream, CBC, CTR };

struct CipherFacts {
  int algorithm;
  Mode mode;
  int keyBytes;
  int blockBytes;  // the cipher's block; 8 for the stream ciphers (the padding minimum)
  int discardBytes;
};

const std::map<std::string, CipherFacts>& ExpectedCiphers() {
  static const std::map<std::string, CipherFacts> table = {
      // RFC 4253 section 6.3
      {"3des-cbc", {kAlg3DES, Mode::CBC, 24, 8, 0}},
      {"blowfish-cbc", {kAlgBlowfish, Mode::CBC, 16, 8, 0}},
      {"twofish256-cbc", {kAlgTwofish, Mode::CBC, 32, 16, 0}},
      {"twofish192-cbc", {kAlgTwofish, Mode::CBC, 24, 16, 0}},
      {"twofish128-cbc", {kAlgTwofish, Mode::CBC, 16, 16, 0}},
      {"aes256-cbc", {kAlgAES256, Mode::CBC, 32, 16, 0}},
      {"aes192-cbc", {kAlgAES192, Mode::CBC, 24, 16, 0}},
      {"aes128-cbc", {kAlgAES128, Mode::CBC, 16, 16, 0}},
      {"serpent256-cbc", {kAlgSerpent, Mode::CBC, 32, 16, 0}},
      {"serpent192-cbc", {kAlgSerpent, Mode::CBC, 24, 16, 0}},
      {"serpent128-cbc", {kAlgSerpent, Mode::CBC, 16, 16, 0}},
      {"arcfour", {kAlgRC4, Mode::Stream, 16, 8, 0}},
      {"idea-cbc", {kAlgIDEA, Mode::CBC, 16, 8, 0}},
      {"cast128-cbc", {kAlgCAST128, Mode::CBC, 16, 8, 0}},
      {"des-cbc", {kAlgDES, Mode::CBC, 8, 8, 0}},  // historic; 56 bits in 8 bytes with parity
      // RFC 4344 section 4
      {"aes128-ctr", {kAlgAES128, Mode::CTR, 16, 16, 0}},
      {"aes192-ctr", {kAlgAES192, Mode::CTR, 24, 16, 0}},
      {"aes256-ctr", {kAlgAES256, Mode::CTR, 32, 16, 0}},
      {"3des-ctr", {kAlg3DES, Mode::CTR, 24, 8, 0}},
      {"blowfish-ctr", {kAlgBlowfish, Mode::CTR, 32, 8, 0}},  // a 256-bit key
      {"twofish128-ctr", {kAlgTwofish, Mode::CTR, 16, 16, 0}},
      {"twofish192-ctr", {kAlgTwofish, Mode::CTR, 24, 16, 0}},
      {"twofish256-ctr", {kAlgTwofish, Mode::CTR, 32, 16, 0}},
      {"serpent128-ctr", {kAlgSerpent, Mode::CTR, 16, 16, 0}},
      {"serpent192-ctr", {kAlgSerpent, Mode::CTR, 24, 16, 0}},
      {"serpent256-ctr", {kAlgSerpent, Mode::CTR, 32, 16, 0}},
      {"idea-ctr", {kAlgIDEA, Mode::CTR, 16, 8, 0}},
      {"cast128-ctr", {kAlgCAST128, Mode::CTR, 16, 8, 0}},
      // RFC 4345: the first 1536 bytes of key stream are discarded
      {"arcfour128", {kAlgRC4, Mode::Stream, 16, 8, 1536}},
      {"arcfour256", {kAlgRC4, Mode::Stream, 32, 8, 1536}},
  };
  return table;
}

struct MacFacts {
  int algorithm;
  int keyBytes;
  int macBytes;
};

const std::map<std::string, MacFacts>& ExpectedMacs() {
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

Mode EngineMode(int mode) {
  switch (mode) {
    case kSSHModeCBC: return Mode::CBC;
    case kSSHModeCTR: return Mode::CTR;
    default: return Mode::Stream;
  }
}

TEST(AlgorithmTables, EveryCipherNameHasTheParametersItsDefinitionGives) {
  std::size_t checked = 0;
  for (const TSSHCipherInfo& c : kSSHCiphers) {
    const std::string name(c.name);
    SCOPED_TRACE(name);
    if (name == "none") {
      EXPECT_EQ(c.algorithm, 0);
      continue;
    }
    const auto it = ExpectedCiphers().find(name);
    ASSERT_NE(it, ExpectedCiphers().end()) << "a cipher name with no expected entry: add it from its definition";
    const CipherFacts& f = it->second;
    EXPECT_EQ(c.algorithm, f.algorithm);
    EXPECT_EQ(EngineMode(c.mode), f.mode);
    EXPECT_EQ(c.keyLength, f.keyBytes);
    EXPECT_EQ(c.blockLength, f.blockBytes);
    EXPECT_EQ(c.skipKeystream, f.discardBytes);
    ++checked;
  }
  EXPECT_EQ(checked, ExpectedCiphers().size()) << "an expected cipher is missing from the engine";
}

TEST(AlgorithmTables, EveryMacNameHasTheParametersItsDefinitionGives) {
  std::size_t checked = 0;
  for (const TSSHMacInfo& m : kSSHMacs) {
    const std::string name(m.name);
    SCOPED_TRACE(name);
    if (name == "none") {
      EXPECT_EQ(m.algorithm, 0);
      continue;
    }
    const auto it = ExpectedMacs().find(name);
    ASSERT_NE(it, ExpectedMacs().end()) << "a MAC name with no expected entry: add it from its definition";
    EXPECT_EQ(m.algorithm, it->second.algorithm);
    EXPECT_EQ(m.keyLength, it->second.keyBytes);
    EXPECT_EQ(m.macLength, it->second.macBytes);
    EXPECT_EQ(m.umac, name.rfind("umac-", 0) == 0);
    ++checked;
  }
  EXPECT_EQ(checked, ExpectedMacs().size()) << "an expected MAC is missing from the engine";
}

}  // namespace
