// Secret independence of the X25519 ladder and of Ed25519 signing, checked the ctgrind way:
// the secret inputs are marked undefined for valgrind memcheck, so a branch or a memory index
// that depends on them is reported ("Conditional jump or move depends on uninitialised
// value", "Use of uninitialised value"). ctest runs this program under valgrind with
// --error-exitcode=1; run natively it still checks the results.
#include <gtest/gtest.h>
#include <valgrind/memcheck.h>

#include <random>

#include "../cipher/CipherVectors.h"
#include "crypto/curve25519/Ed25519.h"
#include "crypto/curve25519/X25519.h"

namespace pelorin::curve25519 {
namespace {

using cipher::test::Bytes;
using cipher::test::RandomBytes;

void Secret(Bytes& b) { VALGRIND_MAKE_MEM_UNDEFINED(b.data(), b.size()); }
template <typename T>
void Public(T& b) {
  VALGRIND_MAKE_MEM_DEFINED(b.data(), b.size());
}

TEST(SecretIndependence, X25519LadderTouchesNothingByTheScalar) {
  std::mt19937_64 rng(25519);
  for (int round = 0; round < 4; ++round) {
    Bytes scalar = RandomBytes(rng, 32);
    const Bytes u = RandomBytes(rng, 32);
    Bytes again = scalar;
    Secret(scalar);
    Bytes out(32);
    bool nonZero = X25519(std::span<const std::uint8_t, 32>(scalar.data(), 32),
                          std::span<const std::uint8_t, 32>(u.data(), 32),
                          std::span<std::uint8_t, 32>(out.data(), 32));
    VALGRIND_MAKE_MEM_DEFINED(&nonZero, sizeof nonZero);
    Public(out);
    Bytes reference(32);
    X25519(std::span<const std::uint8_t, 32>(again.data(), 32),
           std::span<const std::uint8_t, 32>(u.data(), 32),
           std::span<std::uint8_t, 32>(reference.data(), 32));
    EXPECT_TRUE(nonZero);
    EXPECT_EQ(out, reference);
  }
}

TEST(SecretIndependence, Ed25519SigningTouchesNothingByTheKey) {
  std::mt19937_64 rng(8032);
  for (int round = 0; round < 4; ++round) {
    Bytes seed = RandomBytes(rng, 32);
    const Bytes message = RandomBytes(rng, 100);
    const Bytes again = seed;
    Secret(seed);
    auto signature = Ed25519Sign(std::span<const std::uint8_t, 32>(seed.data(), 32), message);
    auto publicKey = Ed25519PublicKey(std::span<const std::uint8_t, 32>(seed.data(), 32));
    Public(signature);
    Public(publicKey);
    EXPECT_TRUE(Ed25519Verify(publicKey, message, signature));
    EXPECT_EQ(signature, Ed25519Sign(std::span<const std::uint8_t, 32>(again.data(), 32), message));
  }
}

}  // namespace
}  // namespace pelorin::curve25519
