// X25519: RFC 7748 known answers including the iterated test to 1,000 iterations, OpenSSL's
// libcrypto on random scalars and points, and the all-zero result of small-order points.
#include <gtest/gtest.h>

#include <random>

#include "OpenSslCurves.h"
#include "crypto/curve25519/X25519.h"

namespace pelorin::curve25519 {
namespace {

using cipher::test::Bytes;
using cipher::test::LoadVectors;
using cipher::test::RandomBytes;
using cipher::test::ToHex;

using Span32 = std::span<const std::uint8_t, 32>;

Bytes Shared(const Bytes& scalar, const Bytes& u, bool* nonZero = nullptr) {
  Bytes out(32);
  const bool ok = X25519(Span32(scalar.data(), 32), Span32(u.data(), 32),
                         std::span<std::uint8_t, 32>(out.data(), 32));
  if (nonZero) *nonZero = ok;
  return out;
}

TEST(X25519, Rfc7748KnownAnswers) {
  int checked = 0;
  for (const auto& v : LoadVectors("../pk/x25519_rfc7748.txt")) {
    if (!v.Has("scalar")) continue;
    EXPECT_EQ(ToHex(Shared(v["scalar"], v["u"])), ToHex(v["out"])) << "line " << v.line;
    ++checked;
  }
  EXPECT_EQ(checked, 6);
}

TEST(X25519, Rfc7748IteratedTo1000) {
  const auto records = LoadVectors("../pk/x25519_rfc7748.txt");
  const auto& iterated = records.back();
  Bytes k(32, 0), u(32, 0);
  k[0] = u[0] = 9;
  for (int i = 1; i <= 1000; ++i) {
    Bytes next = Shared(k, u);
    u = k;
    k = next;
    if (i == 1) {
      EXPECT_EQ(ToHex(k), ToHex(iterated["iter1"]));
    }
  }
  EXPECT_EQ(ToHex(k), ToHex(iterated["iter1000"]));
}

TEST(X25519, MatchesOpenSslOnRandomScalarsAndPoints) {
  std::mt19937_64 rng(7748);
  int checked = 0;
  for (int round = 0; round < 300; ++round) {
    const Bytes scalar = RandomBytes(rng, 32);
    // A peer's public key, or arbitrary 32 bytes (top bit and values >= p included).
    Bytes u = round % 2 ? test::OpenSslX25519Public(RandomBytes(rng, 32)) : RandomBytes(rng, 32);
    if (round % 10 == 4)
      std::fill(u.begin() + 1, u.end(), 0xFF), u[0] = static_cast<std::uint8_t>(0xED + rng() % 18);
    Bytes expected;
    const bool opensslOk = test::OpenSslX25519(scalar, u, expected);
    bool nonZero = false;
    const Bytes ours = Shared(scalar, u, &nonZero);
    EXPECT_EQ(nonZero, opensslOk) << ToHex(u);
    if (opensslOk) {
      EXPECT_EQ(ToHex(ours), ToHex(expected)) << "round " << round;
    }
    Bytes publicKey(32);
    X25519PublicKey(Span32(scalar.data(), 32), std::span<std::uint8_t, 32>(publicKey.data(), 32));
    EXPECT_EQ(ToHex(publicKey), ToHex(test::OpenSslX25519Public(scalar)));
    ++checked;
  }
  EXPECT_EQ(checked, 300);
}

// Points of small order (the usual list of u values: 0, 1, the order-8 points and their
// encodings plus p) give the all-zero shared secret, which is reported; OpenSSL refuses them too.
TEST(X25519, SmallOrderPointsGiveAllZeroAndAreReported) {
  const char* smallOrder[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000000",
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
      "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  };
  std::mt19937_64 rng(0);
  for (const char* hex : smallOrder) {
    const Bytes u = cipher::test::ParseHex(hex), scalar = RandomBytes(rng, 32);
    bool nonZero = true;
    EXPECT_EQ(Shared(scalar, u, &nonZero), Bytes(32, 0)) << hex;
    EXPECT_FALSE(nonZero) << hex;
    Bytes ignored;
    EXPECT_FALSE(test::OpenSslX25519(scalar, u, ignored)) << hex;
  }
}

}  // namespace
}  // namespace pelorin::curve25519
