// The vector-file reader, and the number of records in every file under tests/data: a file
// that loses a record (a bad merge, a stray blank line splitting one in two) fails here even
// when the test that reads it would still pass on what is left.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include "tests/support/VectorFile.h"

namespace pelorin::testing {
namespace {

TEST(VectorFile, EveryDataFileHoldsItsRecords) {
  const std::map<std::string, std::size_t> expected = {
      {"cipher/aes.txt", 6},
      {"cipher/blowfish.txt", 54},
      {"cipher/cast128.txt", 3},
      {"cipher/cast128_maintenance.txt", 1},
      {"cipher/chacha20_poly1305.txt", 6},
      {"cipher/des.txt", 7},
      {"cipher/des_rivest.txt", 1},
      {"cipher/gcm.txt", 18},
      {"cipher/rc4.txt", 62},
      {"cipher/serpent.txt", 7},
      {"cipher/tripledes.txt", 1},
      {"cipher/twofish.txt", 9},
      {"hash/md5_rfc1321.txt", 7},
      {"hash/ripemd160.txt", 9},
      {"hash/sha_fips180.txt", 20},
      {"hash/umac_rfc4418.txt", 24},
      {"kdf/bcrypt_pbkdf.txt", 10},
      {"pk/SigVer15_186-3_mod1024.txt", 9},
      {"pk/ed25519_rfc8032.txt", 13},
      {"pk/rfc6979_dsa1024.txt", 5},  // the key pair and four signatures
      {"pk/x25519_rfc7748.txt", 7},
      {"provider/hmac_rfc2202_rfc4231.txt", 42},
      {"provider/sp800_38a.txt", 8},
      {"ssh/kex_derivation.txt", 4},
  };
  std::size_t files = 0;
  const std::filesystem::path root = PELORIN_TEST_DATA_DIR;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".txt") continue;
    const std::string relative = entry.path().lexically_relative(root).generic_string();
    SCOPED_TRACE(relative);
    const auto it = expected.find(relative);
    ASSERT_NE(it, expected.end()) << "a data file this test does not know";
    const auto records = ReadVectorFile(relative);
    EXPECT_EQ(records.size(), it->second);
    ++files;
  }
  EXPECT_EQ(files, expected.size());
}

TEST(VectorFile, ValuesAreHexOrQuotedTextOrNumbers) {
  VectorRecord r("x.txt", 3);
  r.Set("hex", "00 ff 7A");
  r.Set("text", "\"a = b\"");
  r.Set("empty", "");
  r.Set("count", "1000000");
  EXPECT_EQ(r.Bytes("hex"), std::string("\x00\xff\x7a", 3));
  EXPECT_EQ(r.Bytes("text"), "a = b");
  EXPECT_EQ(r.Bytes("empty"), "");
  EXPECT_EQ(r.Number("count"), 1000000);
  EXPECT_EQ(r.Where(), "x.txt:3");
  EXPECT_THROW(r.Bytes("missing"), std::runtime_error);
  EXPECT_THROW(r.Number("hex"), std::runtime_error);
  EXPECT_THROW(r.Set("hex", "01"), std::runtime_error);
  VectorRecord odd;
  odd.Set("v", "abc");
  EXPECT_THROW(odd.Bytes("v"), std::runtime_error);
  EXPECT_THROW(ReadVectorFile("no/such/file.txt"), std::runtime_error);
}

}  // namespace
}  // namespace pelorin::testing
