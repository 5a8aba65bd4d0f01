// Digest primitives against the published vectors and, on random inputs fed through random
// chunkings, against OpenSSL's libcrypto; both the portable and the SHA-instruction code.
#include "crypto/hash/Digest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <map>
#include <random>
#include <stdexcept>
#include <string>

#include "core/ByteString.h"
#include "tests/crypto/hash/MessageVectors.h"

namespace pelorin {
namespace {

using Implementation = TDigest::Implementation;

// Every published vector and every cross-check runs once per entry, covering the portable code and
// the fastest one available.
constexpr Implementation kImplementations[] = {Implementation::kPortable, Implementation::kFastest};

// Maps algorithm names from the vector files; at() throws on a name that is not listed.
const std::map<std::string, TDigest::Kind> kKindByName = {{"md5", TDigest::kMD5},
                                                          {"sha1", TDigest::kSHA1},
                                                          {"sha224", TDigest::kSHA224},
                                                          {"sha256", TDigest::kSHA256},
                                                          {"sha384", TDigest::kSHA384},
                                                          {"sha512", TDigest::kSHA512},
                                                          {"ripemd160", TDigest::kRIPEMD160}};

// Gives the matching OpenSSL EVP_MD for the reference hash; a kind outside the switch falls
// through to nullptr.
const EVP_MD* OpenSslDigest(TDigest::Kind kind) {
  switch (kind) {
    case TDigest::kMD5:
      return EVP_md5();
    case TDigest::kSHA1:
      return EVP_sha1();
    case TDigest::kSHA224:
      return EVP_sha224();
    case TDigest::kSHA256:
      return EVP_sha256();
    case TDigest::kSHA384:
      return EVP_sha384();
    case TDigest::kSHA512:
      return EVP_sha512();
    case TDigest::kRIPEMD160:
      return EVP_ripemd160();
  }
  return nullptr;
}

ByteString OpenSslHash(TDigest::Kind kind, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EXPECT records a failed OpenSSL call without stopping, and the length OpenSSL reports sets the
  // result size.
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out, &length, OpenSslDigest(kind), nullptr), 1);
  return ByteString(reinterpret_cast<const char*>(out), length);
}

// Feeds `data` in pieces of random sizes (some empty, some longer than a block).
ByteString ChunkedHash(TDigest& digest, std::string_view data, std::mt19937& rng) {
  // Piece sizes of 0 to 300 include empty updates and pieces larger than the 64- and 128-byte
  // blocks.
  std::uniform_int_distribution<std::size_t> piece(0, 300);
  while (!data.empty()) {
    // Clamping to the remaining data ends the loop exactly at the message end.
    const std::size_t take = std::min(piece(rng), data.size());
    digest.Update(data.substr(0, take));
    data.remove_prefix(take);
  }
  return digest.Final();
}

// Each byte is the low 8 bits of one mt19937 draw.
ByteString RandomBytes(std::mt19937& rng, std::size_t length) {
  ByteString bytes(length, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

// The parameter pairs a vector file name with the number of records it must contain.
class PublishedVectors : public ::testing::TestWithParam<std::pair<const char*, std::size_t>> {};

TEST_P(PublishedVectors, MatchBothImplementations) {
  const auto [file, count] = GetParam();
  const auto vectors = testing::ReadMessageVectors(file);
  EXPECT_EQ(vectors.size(), count);
  for (const auto& v : vectors) {
    SCOPED_TRACE(std::string(file) + ":" + std::to_string(v.line));
    for (Implementation implementation : kImplementations) {
      TDigest digest(kKindByName.at(v.algorithm), implementation);
      // Seeding from the vector's line makes each vector's chunking reproducible.
      std::mt19937 rng(v.line);
      EXPECT_EQ(ToHex(ChunkedHash(digest, v.message, rng)), v.expectedHex);
    }
    // The one-shot static Hash is checked against the same expected value.
    EXPECT_EQ(ToHex(TDigest::Hash(kKindByName.at(v.algorithm), v.message)), v.expectedHex);
  }
}

INSTANTIATE_TEST_SUITE_P(Digest, PublishedVectors,
                         ::testing::Values(std::pair{"md5_rfc1321.txt", 7u},
                                           std::pair{"sha_fips180.txt", 20u},
                                           std::pair{"ripemd160.txt", 9u}));

class DigestCrossCheck : public ::testing::TestWithParam<TDigest::Kind> {};

TEST_P(DigestCrossCheck, RandomMessagesAndChunkingsMatchOpenSsl) {
  const TDigest::Kind kind = GetParam();
  // Each kind gets its own seed, so the kinds see different messages.
  std::mt19937 rng(1234 + kind);
  std::uniform_int_distribution<std::size_t> length(0, 2100);
  for (int round = 0; round < 150; ++round) {
    // Short rounds walk every length around the padding edges, the rest are random.
    const std::size_t size = round < 70 ? 90 + round : length(rng);
    const ByteString message = RandomBytes(rng, size);
    const ByteString expected = OpenSslHash(kind, message);
    for (Implementation implementation : kImplementations) {
      TDigest digest(kind, implementation);
      // The same generator draws messages and chunkings, so the sequence depends on this order.
      ASSERT_EQ(ToHex(ChunkedHash(digest, message, rng)), ToHex(expected)) << "length " << size;
    }
  }
}

TEST_P(DigestCrossCheck, SizesMatchOpenSsl) {
  // Built with the default implementation; only the size queries are compared.
  const TDigest digest(GetParam());
  EXPECT_EQ(digest.DigestSize(),
            static_cast<std::size_t>(EVP_MD_get_size(OpenSslDigest(GetParam()))));
  EXPECT_EQ(digest.BlockSize(),
            static_cast<std::size_t>(EVP_MD_get_block_size(OpenSslDigest(GetParam()))));
}

// A copy taken mid-message carries the running state and then goes its own way; Final
// leaves the context ready for a new message.
TEST_P(DigestCrossCheck, CopyForksStateAndFinalStartsAfresh) {
  std::mt19937 rng(99);
  const ByteString head = RandomBytes(rng, 200), tailA = RandomBytes(rng, 77),
                   tailB = RandomBytes(rng, 130);
  TDigest original(GetParam());
  original.Update(head);
  original.Update(nullptr, 0);  // nothing to add, with bytes buffered
  // The copy must hold the 200 buffered bytes independently of the original.
  TDigest fork = original;
  original.Update(tailA);
  fork.Update(tailB);
  EXPECT_EQ(original.Final(), OpenSslHash(GetParam(), head + tailA));
  EXPECT_EQ(fork.Final(), OpenSslHash(GetParam(), head + tailB));
  original.Update(tailB);
  // After Final the original starts empty, so it hashes tailB alone.
  EXPECT_EQ(original.Final(), OpenSslHash(GetParam(), tailB));
}

INSTANTIATE_TEST_SUITE_P(Digest, DigestCrossCheck,
                         ::testing::Values(TDigest::kMD5, TDigest::kSHA1, TDigest::kSHA224,
                                           TDigest::kSHA256, TDigest::kSHA384, TDigest::kSHA512,
                                           TDigest::kRIPEMD160));

TEST(DigestKind, ValueOutsideTheEnumerationIsRejected) {
  // Casting 7 into Kind must make the constructor throw std::invalid_argument.
  EXPECT_THROW(TDigest(static_cast<TDigest::Kind>(7)), std::invalid_argument);
}

TEST(DigestOneShot, Sha1AndMd5HelpersMatchOpenSsl) {
  std::mt19937 rng(7);
  // 55 and 56 sit on the edge where the length padding still fits in one 64-byte block or spills
  // into a second.
  for (std::size_t size : {0u, 1u, 55u, 56u, 64u, 1000u}) {
    const ByteString message = RandomBytes(rng, size);
    // Covers both helper forms: a pointer with a length, and a whole ByteString.
    EXPECT_EQ(SHA1(message.data(), message.size()), OpenSslHash(TDigest::kSHA1, message));
    EXPECT_EQ(MD5(message), OpenSslHash(TDigest::kMD5, message));
  }
}

}  // namespace
}  // namespace pelorin
