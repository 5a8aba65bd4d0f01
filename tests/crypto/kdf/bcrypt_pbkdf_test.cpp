// bcrypt_pbkdf against known answers from an independent implementation (the data file says
// which), and the arguments OpenBSD's construction refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/ByteString.h"
#include "crypto/kdf/BcryptPbkdf.h"

namespace pelorin {
namespace {

TEST(BcryptPbkdf, KnownAnswers) {
  std::ifstream file(PELORIN_TEST_DATA_DIR "/kdf/bcrypt_pbkdf.txt");
  ASSERT_TRUE(file) << "missing data file";
  std::string line;
  int checked = 0;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    unsigned rounds = 0;
    std::string pass, salt, key;
    ASSERT_TRUE(fields >> rounds >> pass >> salt >> key) << line;
    SCOPED_TRACE(line.substr(0, 60));
    EXPECT_EQ(ToHex(BcryptPbkdf(FromHex(pass), FromHex(salt), rounds, key.size() / 2)), key);
    ++checked;
  }
  EXPECT_EQ(checked, 10);
}

TEST(BcryptPbkdf, RefusesWhatTheConstructionRefuses) {
  EXPECT_THROW(BcryptPbkdf("", "salt", 4, 32), std::invalid_argument);
  EXPECT_THROW(BcryptPbkdf("pass", "", 4, 32), std::invalid_argument);
  EXPECT_THROW(BcryptPbkdf("pass", "salt", 0, 32), std::invalid_argument);
  EXPECT_THROW(BcryptPbkdf("pass", "salt", 1, 0), std::invalid_argument);
  EXPECT_THROW(BcryptPbkdf("pass", "salt", 1, 1025), std::invalid_argument);
}

}  // namespace
}  // namespace pelorin
