// Every cipher and MAC name the engine knows, checked against a table written from the
// documents that define the names (RFC 4253 section 6.3 and 6.4, RFC 4344, RFC 4345,
// RFC 5647, RFC 6668, OpenSSH's PROTOCOL and the UMAC draft), not from the engine's own table: a
// wrong mode, key length, block or MAC length would otherwise pass every test that builds its peer
// from the same table.
#include <gtest/gtest.h>

#include <string>

#include "ssh/QBSSHConstants.h"
#include "tests/ssh/engine/ExpectedAlgorithms.h"

using namespace pelorin;
using namespace pelorin::testing;

namespace {

CipherMode EngineMode(int mode) {
  switch (mode) {
    case kSSHModeCBC:
      return CipherMode::CBC;
    case kSSHModeCTR:
      return CipherMode::CTR;
    case kSSHModeChaChaPoly:
      return CipherMode::ChaChaPoly;
    case kSSHModeGCM:
      return CipherMode::GCM;
    default:
      return CipherMode::Stream;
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
    ASSERT_NE(it, ExpectedCiphers().end())
        << "a cipher name with no expected entry: add it from its definition";
    const CipherFacts& f = it->second;
    EXPECT_EQ(c.algorithm, f.algorithm);
    EXPECT_EQ(EngineMode(c.mode), f.mode);
    EXPECT_EQ(c.keyLength, f.keyBytes);
    EXPECT_EQ(c.blockLength, f.blockBytes);
    EXPECT_EQ(c.skipKeystream, f.discardBytes);
    const auto aead = ExpectedAeadCiphers().find(name);
    EXPECT_EQ(SSHCipherIsAead(c), aead != ExpectedAeadCiphers().end());
    if (aead != ExpectedAeadCiphers().end()) {
      EXPECT_EQ(SSHCipherIVLength(c), aead->second.ivBytes);
      EXPECT_EQ(kSSHAeadTagLength, aead->second.tagBytes);
    } else if (f.mode != CipherMode::Stream) {
      EXPECT_EQ(SSHCipherIVLength(c), f.blockBytes);  // CBC and CTR take a block of IV
    }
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
    ASSERT_NE(it, ExpectedMacs().end())
        << "a MAC name with no expected entry: add it from its definition";
    EXPECT_EQ(m.algorithm, it->second.algorithm);
    EXPECT_EQ(m.keyLength, it->second.keyBytes);
    EXPECT_EQ(m.macLength, it->second.macBytes);
    EXPECT_EQ(m.umac, name.rfind("umac-", 0) == 0);
    EXPECT_EQ(m.etm, it->second.encryptThenMac);
    ++checked;
  }
  EXPECT_EQ(checked, ExpectedMacs().size()) << "an expected MAC is missing from the engine";
}

}  // namespace
