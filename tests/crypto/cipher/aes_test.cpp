#include <gtest/gtest.h>

#include <functional>

#include "CipherVectors.h"
#include "crypto/cipher/BlockCipher.h"
#include "tests/support/OpenSslOracle.h"

using namespace pelorin::cipher;
using namespace pelorin::cipher::test;
using pelorin::testing::OpenSslRun;

namespace {

struct AesImpl {
  const char* name;
  std::function<std::unique_ptr<BlockCipher>(std::span<const std::uint8_t>)> make;
};

std::vector<AesImpl> Implementations() {
  std::vector<AesImpl> impls{{"Portable", NewAesPortable}};
  if (AesHardwareAvailable()) impls.push_back({"AesNi", NewAes});
  return impls;
}

void PrintTo(const AesImpl& impl, std::ostream* os) { *os << impl.name; }

const char* EcbName(std::size_t keyBytes) {
  return keyBytes == 16 ? "AES-128-ECB" : keyBytes == 24 ? "AES-192-ECB" : "AES-256-ECB";
}
const char* CtrName(std::size_t keyBytes) {
  return keyBytes == 16 ? "AES-128-CTR" : keyBytes == 24 ? "AES-192-CTR" : "AES-256-CTR";
}

class AesTest : public ::testing::TestWithParam<AesImpl> {};

TEST_P(AesTest, KnownAnswersEncryptDecryptAndInPlace) {
  for (const auto& v : LoadVectors("aes.txt")) {
    SCOPED_TRACE("line " + std::to_string(v.line));
    auto aes = GetParam().make(v["key"]);
    const std::size_t blocks = v["plain"].size() / 16;
    Bytes out(v["plain"].size());
    aes->EncryptBlocks(v["plain"].data(), out.data(), blocks);
    EXPECT_EQ(out, v["cipher"]);
    aes->DecryptBlocks(out.data(), out.data(), blocks);  // in place
    EXPECT_EQ(out, v["plain"]);
  }
}

TEST_P(AesTest, MatchesOpenSslOnRandomKeysAndBatches) {
  std::mt19937_64 rng(1);
  for (int i = 0; i < 300; ++i) {
    const std::size_t keyBytes = 16 + 8 * (i % 3);
    const Bytes key = RandomBytes(rng, keyBytes);
    const std::size_t blocks = 1 + rng() % 37;  // crosses the 8-block batches with odd tails
    const Bytes plain = RandomBytes(rng, 16 * blocks);
    auto aes = GetParam().make(key);
    Bytes out(plain.size());
    aes->EncryptBlocks(plain.data(), out.data(), blocks);
    ASSERT_EQ(out, OpenSslRun(EcbName(keyBytes), key, {}, plain, true));
    aes->DecryptBlocks(out.data(), out.data(), blocks);
    ASSERT_EQ(out, plain);
  }
}

TEST_P(AesTest, RejectsKeyLengthsOtherThan16_24_32) {
  for (std::size_t n : {0, 1, 8, 15, 17, 20, 23, 25, 31, 33, 64}) {
    const Bytes key(n, 0x42);
    EXPECT_THROW(GetParam().make(key), std::invalid_argument) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Aes, AesTest, ::testing::ValuesIn(Implementations()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AesPortable, HasNoFusedCounterPath) {
  const Bytes key(16, 1);
  std::uint8_t counter[16] = {}, data[16] = {};
  EXPECT_FALSE(NewAesPortable(key)->CtrXorBigEndian(counter, data, data, 1));
}

// The fused CTR path against OpenSSL's AES-CTR (a 128-bit big-endian counter), with counters
// placed so that carries cross the low 64 bits and wrap at all-0xFF, split over several calls.
TEST(AesNiCtr, MatchesOpenSslCtrIncludingCarriesAndSplitCalls) {
  if (!AesHardwareAvailable()) GTEST_SKIP() << "no AES instructions";
  std::mt19937_64 rng(2);
  const Bytes counterStarts[] = {
      ParseHex("00000000000000000000000000000000"), ParseHex("000102030405060708090a0b0c0d0e0f"),
      ParseHex("0000000000000000fffffffffffffffb"), ParseHex("00000000000000fffffffffffffffffe"),
      ParseHex("fffffffffffffffffffffffffffffffd"), ParseHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"),
      // Either side of the last start whose 8-block batch needs no carry out of the low half.
      ParseHex("0000000000000000fffffffffffffff7"), ParseHex("0000000000000000fffffffffffffff8")};
  constexpr int kStarts = sizeof counterStarts / sizeof counterStarts[0];
  for (int i = 0; i < 240; ++i) {
    const std::size_t keyBytes = 16 + 8 * (i % 3);
    const Bytes key = RandomBytes(rng, keyBytes);
    const Bytes iv = i < kStarts * 12 ? counterStarts[i % kStarts] : RandomBytes(rng, 16);
    const std::size_t blocks = 1 + rng() % 41;
    const Bytes plain = RandomBytes(rng, 16 * blocks);
    auto aes = NewAes(key);
    Bytes counter = iv, out(plain.size());
    // Split the run into two calls; the counter must continue across them.
    const std::size_t first = rng() % (blocks + 1);
    ASSERT_TRUE(aes->CtrXorBigEndian(counter.data(), plain.data(), out.data(), first));
    ASSERT_TRUE(aes->CtrXorBigEndian(counter.data(), plain.data() + 16 * first,
                                     out.data() + 16 * first, blocks - first));
    ASSERT_EQ(out, OpenSslRun(CtrName(keyBytes), key, iv, plain, true)) << "iv " << i;
    // The counter has advanced by `blocks`: OpenSSL on one more block shows the next keystream.
    Bytes extended = plain;
    extended.resize(plain.size() + 16, 0);
    const Bytes reference = OpenSslRun(CtrName(keyBytes), key, iv, extended, true);
    Bytes next(16, 0);
    ASSERT_TRUE(aes->CtrXorBigEndian(counter.data(), next.data(), next.data(), 1));
    ASSERT_EQ(next, Bytes(reference.end() - 16, reference.end()));
  }
}

TEST(AesNiCtr, CounterWrapsFromAllOnesToZeroAndWorksInPlace) {
  if (!AesHardwareAvailable()) GTEST_SKIP() << "no AES instructions";
  const Bytes key(16, 7);
  Bytes counter(16, 0xFF);
  Bytes data(16 * 3, 0);
  auto aes = NewAes(key);
  ASSERT_TRUE(aes->CtrXorBigEndian(counter.data(), data.data(), data.data(), 3));
  EXPECT_EQ(counter, ParseHex("00000000000000000000000000000002"));
  // Keystream blocks are E(ff..ff), E(0), E(1).
  Bytes expected(16 * 3);
  Bytes blocks = ParseHex(
      "ffffffffffffffffffffffffffffffff 00000000000000000000000000000000 00000000000000000000000000000001");
  NewAesPortable(key)->EncryptBlocks(blocks.data(), expected.data(), 3);
  EXPECT_EQ(data, expected);
}

}  // namespace
