// The kvcrypt verbs for the modern primitives end to end, against OpenSSL's libcrypto:
// x25519 (including the all-zero report), ed25519 sign/verify, and aead seal/open for the
// three names, a wrong tag giving status 1 with nothing written.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "../aead/OpenSslAead.h"
#include "../curve25519/OpenSslCurves.h"
#include "tests/support/PeerProcess.h"

namespace pelorin {
namespace {

using cipher::test::Bytes;
using cipher::test::RandomBytes;
using cipher::test::ToHex;
using pelorin::testing::TempDir;

// The directory comes from the build as a string literal, which is joined to the tool name at
// compile time.
const std::string kTool = PELORIN_BIN_DIR "/kvcrypt";

struct Result {
  int status;
  std::string out;
};

// Each call rewrites the same "in" and "out" files in dir, so a result must be read before the
// next call; stderr is thrown away.
Result RunTool(const TempDir& dir, const std::string& arguments, const Bytes& input = {}) {
  std::ofstream(dir.File("in"), std::ios::binary)
      .write(reinterpret_cast<const char*>(input.data()),
             static_cast<std::streamsize>(input.size()));
  const int status =
      pelorin::testing::RunCommand("(" + kTool + " " + arguments + " <" + dir.File("in") + " >" +
                                   dir.File("out") + " 2>/dev/null)");
  std::ifstream f(dir.File("out"), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  // The tests read status as the tool's exit status and compare it with 0 or 1.
  return {status, s.str()};
}

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(KvcryptModern, X25519MatchesOpenSslAndReportsAllZero) {
  ASSERT_TRUE(pelorin::testing::ProgramExists(kTool)) << kTool;
  TempDir dir;
  std::mt19937_64 rng(71);
  for (int round = 0; round < 6; ++round) {
    const Bytes scalar = RandomBytes(rng, 32),
                u = curve25519::test::OpenSslX25519Public(RandomBytes(rng, 32));
    Bytes expected;
    ASSERT_TRUE(curve25519::test::OpenSslX25519(scalar, u, expected));
    const Result r = RunTool(dir, "x25519 " + ToHex(scalar) + " " + ToHex(u));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ToHex(expected) + "\n");
    // With no second argument the tool must print the public key for scalar, as OpenSSL derives
    // it.
    const Result base = RunTool(dir, "x25519 " + ToHex(scalar));
    EXPECT_EQ(base.out, ToHex(curve25519::test::OpenSslX25519Public(scalar)) + "\n");
  }
  const Result zero =
      RunTool(dir, "x25519 " + ToHex(RandomBytes(rng, 32)) + " " + std::string(64, '0'));
  EXPECT_NE(zero.status, 0);
  EXPECT_EQ(zero.out, "");
}

TEST(KvcryptModern, Ed25519SignsAsOpenSslAndVerifies) {
  TempDir dir;
  std::mt19937_64 rng(72);
  for (int round = 0; round < 4; ++round) {
    // Message lengths run from 0 to 499 bytes, so an empty message can occur.
    const Bytes seed = RandomBytes(rng, 32), message = RandomBytes(rng, rng() % 500);
    const Bytes signature = curve25519::test::OpenSslEd25519Sign(seed, message);
    const Bytes publicKey = curve25519::test::OpenSslEd25519Public(seed);
    const Result s = RunTool(dir, "ed25519 sign --key " + ToHex(seed), message);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.out, ToHex(signature) + "\n");
    EXPECT_EQ(
        RunTool(dir, "ed25519 verify --key " + ToHex(publicKey) + " --sig " + ToHex(signature),
                message)
            .status,
        0);
    Bytes bad = signature;
    // One bit in one of the 64 signature bytes is flipped; verification must then exit with
    // exactly 1.
    bad[rng() % 64] ^= 0x08;
    EXPECT_EQ(
        RunTool(dir, "ed25519 verify --key " + ToHex(publicKey) + " --sig " + ToHex(bad), message)
            .status,
        1);
  }
}

TEST(KvcryptModern, AeadSealsAsOpenSslAndRefusesWrongTags) {
  TempDir dir;
  std::mt19937_64 rng(73);
  struct Name {
    const char* name;
    std::size_t keySize;
    const EVP_CIPHER* (*evp)();
  };
  const Name names[] = {{"chacha20-poly1305", 32, EVP_chacha20_poly1305},
                        {"aes128-gcm", 16, EVP_aes_128_gcm},
                        {"aes256-gcm", 32, EVP_aes_256_gcm}};
  for (const Name& n : names) {
    const Bytes key = RandomBytes(rng, n.keySize), nonce = RandomBytes(rng, 12),
                aad = RandomBytes(rng, 13);
    // Between 1 and 3000 bytes of plaintext.
    const Bytes plain = RandomBytes(rng, 1 + rng() % 3000);
    // The seal output from the tool must equal OpenSSL's bytes exactly, so both must lay out
    // ciphertext and tag in the same order.
    const Bytes expected = aead::test::OpenSslSeal(n.evp(), key, nonce, aad, plain);
    const std::string common =
        " --key " + ToHex(key) + " --nonce " + ToHex(nonce) + " --aad " + ToHex(aad);
    const Result sealed = RunTool(dir, std::string("aead ") + n.name + " seal" + common, plain);
    EXPECT_EQ(sealed.status, 0);
    EXPECT_EQ(sealed.out, Str(expected)) << n.name;
    const Result opened = RunTool(dir, std::string("aead ") + n.name + " open" + common, expected);
    EXPECT_EQ(opened.status, 0);
    EXPECT_EQ(opened.out, Str(plain));
    Bytes tampered = expected;
    // The flipped bit may land in the ciphertext or in the tag; either way open must fail and
    // write nothing.
    tampered[rng() % tampered.size()] ^= 0x01;
    const Result refused = RunTool(dir, std::string("aead ") + n.name + " open" + common, tampered);
    EXPECT_NE(refused.status, 0);
    EXPECT_EQ(refused.out, "");
  }
}

}  // namespace
}  // namespace pelorin
