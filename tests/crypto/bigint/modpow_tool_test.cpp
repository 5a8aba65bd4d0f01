// kvcrypt modpow: the command-line form of BigModPow, checked against OpenSSL.
#include <gtest/gtest.h>

#include "tests/crypto/bigint/BnOracle.h"
#include "tests/support/PeerProcess.h"

namespace pelorin {
namespace {

const std::string kTool = std::string(PELORIN_BIN_DIR) + "/kvcrypt";

TEST(ModPowTool, PrintsTheResultInHex) {
  ASSERT_TRUE(testing::ProgramExists(kTool)) << kTool << " is missing";
  testing::BnCtxPtr ctx(BN_CTX_new());
  for (int bits : {64, 1024}) {
    testing::BnPtr m = testing::RandomBn(bits, true), e = testing::RandomBn(bits / 2),
                   b = testing::RandomBn(bits - 1);
    testing::BnPtr expected = testing::NewBn();
    BN_mod_exp(expected.get(), b.get(), e.get(), m.get(), ctx.get());
    std::string output;
    ASSERT_EQ(testing::RunCommand(kTool + " modpow " + testing::BnHex(b.get()) + " " +
                                      testing::BnHex(e.get()) + " " + testing::BnHex(m.get()),
                                  &output),
              0)
        << output;
    // The system's form: 8 upper-case digits per limb, leading zeros kept.
    std::string hex = testing::BnHex(expected.get());
    hex.insert(0, (8 - hex.size() % 8) % 8, '0');
    EXPECT_EQ(output, hex + "\n");
  }
  std::string output;
  EXPECT_NE(testing::RunCommand(kTool + " modpow 2 A 3E8 2>&1", &output), 0);
  EXPECT_NE(output.find("Even modulus"), std::string::npos) << output;
  EXPECT_NE(testing::RunCommand(kTool + " modpow 2 A 2>/dev/null"), 0);
}

}  // namespace
}  // namespace pelorin
