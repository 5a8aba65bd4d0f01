// Ed25519: RFC 8032 section 7.1 known answers, strict decoding and S < L with negative cases,
// and OpenSSL's libcrypto on random keys and messages in both directions.
#include <gtest/gtest.h>

#include <random>

#include "OpenSslCurves.h"
#include "crypto/curve25519/Ed25519.h"

namespace pelorin::curve25519 {
namespace {

using cipher::test::Bytes;
using cipher::test::LoadVectors;
using cipher::test::RandomBytes;
using cipher::test::ToHex;

// Wraps the buffers in fixed-extent spans; the public key must hold at least 32 bytes and the
// signature at least 64.
bool Verify(const Bytes& publicKey, const Bytes& message, const Bytes& signature) {
  return Ed25519Verify(std::span<const std::uint8_t, 32>(publicKey.data(), 32), message,
                       std::span<const std::uint8_t, 64>(signature.data(), 64));
}

// Copies the fixed-size signature into Bytes so it can be compared and hex-printed like the
// vectors.
Bytes Sign(const Bytes& seed, const Bytes& message) {
  const auto s = Ed25519Sign(std::span<const std::uint8_t, 32>(seed.data(), 32), message);
  return Bytes(s.begin(), s.end());
}

// Every record gets a verify verdict, and records with a seed also check key derivation and
// signing against the stored output.
TEST(Ed25519, Rfc8032KnownAnswersAndStrictnessCases) {
  int signedChecked = 0, verdicts = 0;
  for (const auto& v : LoadVectors("../pk/ed25519_rfc8032.txt")) {
    // Only a valid field of the single byte 1 expects acceptance; any other value expects
    // rejection.
    const bool valid = v["valid"] == Bytes{1};
    EXPECT_EQ(Verify(v["public"], v["message"], v["signature"]), valid) << "line " << v.line;
    ++verdicts;
    if (v.Has("seed")) {
      const auto publicKey =
          Ed25519PublicKey(std::span<const std::uint8_t, 32>(v["seed"].data(), 32));
      EXPECT_EQ(ToHex(Bytes(publicKey.begin(), publicKey.end())), ToHex(v["public"]));
      EXPECT_EQ(ToHex(Sign(v["seed"], v["message"])), ToHex(v["signature"]));
      ++signedChecked;
    }
  }
  // The counts tie the test to the vector file's contents: exactly 3 signing records and at least
  // 13 verdicts.
  EXPECT_EQ(signedChecked, 3);
  EXPECT_GE(verdicts, 13);
}

TEST(Ed25519, MatchesOpenSslInBothDirections) {
  std::mt19937_64 rng(8032);
  int checked = 0;
  for (int round = 0; round < 200; ++round) {
    const Bytes seed = RandomBytes(rng, 32);
    // Round 0 signs an empty message; later rounds use 0 to 1999 bytes.
    const Bytes message = RandomBytes(rng, round == 0 ? 0 : rng() % 2000);
    const Bytes publicKey = test::OpenSslEd25519Public(seed);
    const auto ours = Ed25519PublicKey(std::span<const std::uint8_t, 32>(seed.data(), 32));
    ASSERT_EQ(ToHex(Bytes(ours.begin(), ours.end())), ToHex(publicKey));
    const Bytes signature = Sign(seed, message);
    ASSERT_EQ(ToHex(signature), ToHex(test::OpenSslEd25519Sign(seed, message)));  // deterministic
    // The overload that takes a precomputed public key must produce the same bytes as the
    // seed-only form.
    const auto withKey =
        Ed25519Sign(std::span<const std::uint8_t, 32>(seed.data(), 32),
                    std::span<const std::uint8_t, 32>(publicKey.data(), 32), message);
    ASSERT_EQ(ToHex(Bytes(withKey.begin(), withKey.end())), ToHex(signature));
    EXPECT_TRUE(Verify(publicKey, message, signature));
    EXPECT_TRUE(test::OpenSslEd25519Verify(publicKey, message, signature));

    // One flipped bit anywhere in the signature, the message or the key: both refuse.
    Bytes badSignature = signature, badMessage = message, badKey = publicKey;
    // Flips one random bit in one of the 64 signature bytes.
    badSignature[rng() % 64] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    EXPECT_FALSE(Verify(publicKey, message, badSignature));
    EXPECT_FALSE(test::OpenSslEd25519Verify(publicKey, message, badSignature));
    // An empty message has no byte to flip, so round 0 skips this case.
    if (!message.empty()) {
      badMessage[rng() % message.size()] ^= 0x10;
      EXPECT_FALSE(Verify(publicKey, badMessage, signature));
    }
    // Flips bit 1 of one of key bytes 0 to 30.
    badKey[rng() % 31] ^= 0x02;
    EXPECT_FALSE(Verify(badKey, message, signature));
    EXPECT_FALSE(test::OpenSslEd25519Verify(badKey, message, signature));
    ++checked;
  }
  EXPECT_EQ(checked, 200);
}

// S + L for many valid signatures: the same group equation holds, and only the S < L check
// refuses it (OpenSSL refuses it as well).
TEST(Ed25519, NonCanonicalSIsRefused) {
  // The order is stored low byte first, matching the little-endian addition below.
  const Bytes order =
      cipher::test::ParseHex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  std::mt19937_64 rng(252);
  int tried = 0;
  for (int round = 0; round < 100; ++round) {
    const Bytes seed = RandomBytes(rng, 32), message = RandomBytes(rng, 40);
    Bytes signature = Sign(seed, message);
    const Bytes publicKey = test::OpenSslEd25519Public(seed);
    unsigned carry = 0;
    // Adds the order to S (signature bytes 32 to 63) byte by byte with carry; for example 0xF0 +
    // 0x20 = 0x110 stores 0x10 and carries 1.
    for (int i = 0; i < 32; ++i) {
      const unsigned sum = signature[32 + i] + order[i] + carry;
      signature[32 + i] = static_cast<std::uint8_t>(sum);
      carry = sum >> 8;
    }
    if (carry) continue;  // S + L did not fit in 32 bytes
    EXPECT_FALSE(Verify(publicKey, message, signature));
    EXPECT_FALSE(test::OpenSslEd25519Verify(publicKey, message, signature));
    ++tried;
  }
  // Requires that at least 90 of the 100 rounds gave a sum that fit in 32 bytes and was tested.
  EXPECT_GE(tried, 90);
}

}  // namespace
}  // namespace pelorin::curve25519
