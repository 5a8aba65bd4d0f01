// Known answers, oracle cross-checks and key-length rules for the 8- and 16-byte block
// ciphers other than AES (which has its own test for the hardware path), as one table.
#include <gtest/gtest.h>
#include <nettle/cast128.h>
#include <nettle/serpent.h>
#include <nettle/twofish.h>

#include <functional>

#include "CipherVectors.h"
#include "crypto/cipher/BlockCipher.h"
#include "tests/support/OpenSslOracle.h"

using namespace pelorin::cipher;
using namespace pelorin::cipher::test;
using pelorin::testing::OpenSslRun;

namespace {

using Factory = std::function<std::unique_ptr<BlockCipher>(std::span<const std::uint8_t>)>;
using Oracle = std::function<Bytes(const Bytes& key, const Bytes& data, bool encrypt)>;

Oracle OpenSsl(const char* name) {
  return [name](const Bytes& key, const Bytes& data, bool encrypt) {
    return OpenSslRun(name, key, {}, data, encrypt);
  };
}

// Nettle's ciphers share one shape: set_key(ctx, length, key), crypt(ctx, length, dst, src).
template <class Ctx, auto SetKey, auto Encrypt, auto Decrypt>
Bytes NettleRun(const Bytes& key, const Bytes& data, bool encrypt) {
  Ctx ctx;
  SetKey(&ctx, key.size(), key.data());
  Bytes out(data.size());
  (encrypt ? Encrypt : Decrypt)(&ctx, data.size(), out.data(), data.data());
  return out;
}

struct CipherCase {
  const char* name;
  Factory make;
  const char* vectors;
  std::size_t blockSize;
  std::vector<std::size_t> keyLengths;  // sampled by the random cross-check
  std::vector<std::size_t> badKeyLengths;
  Oracle oracle;
};

std::vector<std::size_t> Range(std::size_t from, std::size_t to) {
  std::vector<std::size_t> r;
  for (auto n = from; n <= to; ++n) r.push_back(n);
  return r;
}

std::vector<CipherCase> Cases() {
  return {
      {"Des", NewDes, "des.txt", 8, {8}, {0, 7, 9, 16, 24}, OpenSsl("DES-ECB")},
      {"TripleDes",
       NewTripleDes,
       "tripledes.txt",
       8,
       {24},
       {0, 8, 16, 23, 25, 32},
       OpenSsl("DES-EDE3-ECB")},
      {"Blowfish",
       NewBlowfish,
       "blowfish.txt",
       8,
       Range(4, 56),
       {0, 1, 3, 57, 64},
       OpenSsl("BF-ECB")},
      {"Cast128", NewCast128, "cast128.txt", 8, Range(5, 16), {0, 4, 17, 24}, OpenSsl("CAST5-ECB")},
      {"Cast128Nettle",
       NewCast128,
       "cast128.txt",
       8,
       Range(5, 16),
       {},
       NettleRun<cast128_ctx, nettle_cast5_set_key, nettle_cast128_encrypt,
                 nettle_cast128_decrypt>},
      {"Twofish",
       NewTwofish,
       "twofish.txt",
       16,
       {16, 24, 32},
       {0, 8, 15, 17, 20, 31, 33, 40},
       NettleRun<twofish_ctx, nettle_twofish_set_key, nettle_twofish_encrypt,
                 nettle_twofish_decrypt>},
      {"Serpent",
       NewSerpent,
       "serpent.txt",
       16,
       {16, 24, 32},
       {0, 8, 15, 17, 20, 31, 33, 40},
       NettleRun<serpent_ctx, nettle_serpent_set_key, nettle_serpent_encrypt,
                 nettle_serpent_decrypt>},
  };
}

void PrintTo(const CipherCase& c, std::ostream* os) { *os << c.name; }

class BlockCipherTest : public ::testing::TestWithParam<CipherCase> {};

TEST_P(BlockCipherTest, KnownAnswersEncryptDecryptAndInPlace) {
  const auto& c = GetParam();
  for (const auto& v : LoadVectors(c.vectors)) {
    SCOPED_TRACE(std::string(c.vectors) + " line " + std::to_string(v.line));
    auto cipher = c.make(v["key"]);
    ASSERT_EQ(cipher->BlockSize(), c.blockSize);
    const std::size_t blocks = v["plain"].size() / c.blockSize;
    Bytes out(v["plain"].size());
    cipher->EncryptBlocks(v["plain"].data(), out.data(), blocks);
    EXPECT_EQ(ToHex(out), ToHex(v["cipher"]));
    cipher->DecryptBlocks(out.data(), out.data(), blocks);
    EXPECT_EQ(ToHex(out), ToHex(v["plain"]));
  }
}

// Encryption and decryption are each compared with the oracle on independent random data,
// so a mistake in one direction cannot hide behind the other.
TEST_P(BlockCipherTest, MatchesOracleOnRandomKeysAndData) {
  const auto& c = GetParam();
  std::mt19937_64 rng(3);
  for (int i = 0; i < 300; ++i) {
    const Bytes key = RandomBytes(rng, c.keyLengths[rng() % c.keyLengths.size()]);
    const std::size_t blocks = 1 + rng() % 9;
    const Bytes plain = RandomBytes(rng, c.blockSize * blocks);
    const Bytes other = RandomBytes(rng, c.blockSize * blocks);
    auto cipher = c.make(key);
    Bytes out = plain;
    cipher->EncryptBlocks(out.data(), out.data(), blocks);
    ASSERT_EQ(ToHex(out), ToHex(c.oracle(key, plain, true))) << "key " << ToHex(key);
    cipher->DecryptBlocks(out.data(), out.data(), blocks);
    ASSERT_EQ(out, plain);
    Bytes decrypted(other.size());
    cipher->DecryptBlocks(other.data(), decrypted.data(), blocks);
    ASSERT_EQ(ToHex(decrypted), ToHex(c.oracle(key, other, false))) << "key " << ToHex(key);
  }
}

TEST_P(BlockCipherTest, RejectsKeyLengthsTheAlgorithmCannotTake) {
  for (std::size_t n : GetParam().badKeyLengths) {
    const Bytes key(n, 0x5A);
    EXPECT_THROW(GetParam().make(key), std::invalid_argument) << n << " bytes";
  }
}

TEST_P(BlockCipherTest, HasNoFusedCounterPath) {
  const auto& c = GetParam();
  const Bytes key(c.keyLengths.front(), 1);
  Bytes counter(c.blockSize, 0), data(c.blockSize, 0);
  EXPECT_FALSE(c.make(key)->CtrXorBigEndian(counter.data(), data.data(), data.data(), 1));
}

INSTANTIATE_TEST_SUITE_P(Ciphers, BlockCipherTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Des, RivestIterativeTest) {
  const auto v = LoadVectors("des_rivest.txt").at(0);
  Bytes x = v["start"];
  for (int i = 0; i < 16; ++i) {
    auto des = NewDes(x);
    if (i % 2 == 0)
      des->EncryptBlocks(x.data(), x.data(), 1);
    else
      des->DecryptBlocks(x.data(), x.data(), 1);
  }
  EXPECT_EQ(ToHex(x), ToHex(v["x16"]));
}

TEST(TripleDes, WithThreeEqualKeysIsSingleDes) {
  const Bytes key = ParseHex("133457799bbcdff1");
  Bytes tripleKey;
  for (int i = 0; i < 3; ++i) tripleKey.insert(tripleKey.end(), key.begin(), key.end());
  Bytes a = ParseHex("0123456789abcdef"), b = a;
  NewDes(key)->EncryptBlocks(a.data(), a.data(), 1);
  NewTripleDes(tripleKey)->EncryptBlocks(b.data(), b.data(), 1);
  EXPECT_EQ(a, b);
}

TEST(Cast128, RfcMaintenanceTest) {
  const auto v = LoadVectors("cast128_maintenance.txt").at(0);
  Bytes a = v["start"], b = v["start"];
  for (int i = 0; i < 1000000; ++i) {
    NewCast128(b)->EncryptBlocks(a.data(), a.data(), 2);
    NewCast128(a)->EncryptBlocks(b.data(), b.data(), 2);
  }
  EXPECT_EQ(ToHex(a), ToHex(v["a"]));
  EXPECT_EQ(ToHex(b), ToHex(v["b"]));
}

}  // namespace
