// bcrypt_pbkdf against known answers from an independent implementation (the data file says
// which), and the arguments OpenBSD's construction refuses.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/ByteString.h"
#include "crypto/kdf/BcryptPbkdf.h"
#include "tests/support/VectorFile.h"

namespace pelorin {
namespace {

TEST(BcryptPbkdf, KnownAnswers) {
  int checked = 0;
  for (const auto& record : testing::ReadVectorFile("kdf/bcrypt_pbkdf.txt")) {
    SCOPED_TRACE(record.Where());
    const ByteString key = record.Bytes("key");
    // Each record sets its own output size: the key length passed in is the expected key's length.
    const auto rounds = static_cast<unsigned>(record.Number("rounds"));
    EXPECT_EQ(
        ToHex(BcryptPbkdf(record.Bytes("passphrase"), record.Bytes("salt"), rounds, key.size())),
        ToHex(key));
    ++checked;
  }
  // Counting the records catches a vector file that reads as empty or short, where the loop would
  // check nothing and still pass.
  EXPECT_EQ(checked, 10);
}

TEST(BcryptPbkdf, RefusesWhatTheConstructionRefuses) {
  // Each call breaks one argument at a time: empty passphrase, empty salt, zero rounds, a
  // zero-byte key and a 1025-byte key.
  EXPECT_THROW(BcryptPbkdf("", "salt", 4, 32), std::invalid_argument);
  EXPECT_THROW(BcryptPbkdf("pass", "", 4, 32), std::invalid_argument);
  EXPECT_THROW(BcryptPbkdf("pass", "salt", 0, 32), std::invalid_argument);
  EXPECT_THROW(BcryptPbkdf("pass", "salt", 1, 0), std::invalid_argument);
  EXPECT_THROW(BcryptPbkdf("pass", "salt", 1, 1025), std::invalid_argument);
}

}  // namespace
}  // namespace pelorin
