/*
 * Checks RC4 against stored RFC 6229 keystream vectors and against OpenSSL for key lengths 1 to
 * 256, and checks that out-of-range key lengths are refused. Each test feeds the cipher in several
 * Process calls, so the generator state has to carry over from one call to the next. All
 * randomness comes from a fixed-seed mt19937_64, so every run uses the same keys and splits.
 */
#include <gtest/gtest.h>

#include "CipherVectors.h"
#include "crypto/cipher/BlockCipher.h"
#include "tests/support/OpenSslOracle.h"

using namespace pelorin::cipher;
using namespace pelorin::cipher::test;
using pelorin::testing::OpenSslRun;

namespace {

// Reads the bytes as a big-endian unsigned number; for example {0x01, 0x00} gives 256. Past
// sizeof(size_t) bytes, the high bytes are shifted out.
std::size_t Offset(const Bytes& bigEndian) {
  std::size_t n = 0;
  for (auto b : bigEndian) n = n << 8 | b;
  return n;
}

// The keystream is produced in uneven pieces (in place), so state must carry across calls.
TEST(Rc4, Rfc6229KeystreamAtEachOffset) {
  for (const auto& v : LoadVectors("rc4.txt")) {
    SCOPED_TRACE("line " + std::to_string(v.line));
    const std::size_t offset = Offset(v["offset"]);
    Rc4 rc4(v["key"]);
    // The stream starts as zeros, so the in-place XOR leaves the raw keystream in it; 16 extra
    // bytes hold the compared window.
    Bytes stream(offset + 16, 0);
    for (std::size_t done = 0, piece = 1; done < stream.size();
         done += piece, piece = piece % 61 + 7) {
      // The last piece is clamped to what remains so the loop never writes past the end.
      piece = std::min(piece, stream.size() - done);
      rc4.Process(stream.data() + done, stream.data() + done, piece);
    }
    // Only the 16 bytes starting at the offset are compared; the bytes before it exist only to
    // advance the generator.
    EXPECT_EQ(ToHex(Bytes(stream.begin() + offset, stream.end())), ToHex(v["stream"]));
  }
}

// Runs 256 rounds, one per key length, each with 1 to 2000 random plaintext bytes.
TEST(Rc4, MatchesOpenSslForEveryKeyLengthWithSplitCalls) {
  std::mt19937_64 rng(4);
  for (std::size_t keyBytes = 1; keyBytes <= 256; ++keyBytes) {
    const Bytes key = RandomBytes(rng, keyBytes);
    const Bytes plain = RandomBytes(rng, 1 + rng() % 2000);
    Rc4 rc4(key);
    Bytes out(plain.size());
    // The split ranges from 0 to the full size inclusive, so either call may process zero bytes.
    const std::size_t split = rng() % (plain.size() + 1);
    rc4.Process(plain.data(), out.data(), split);
    rc4.Process(plain.data() + split, out.data() + split, plain.size() - split);
    // ASSERT stops at the first key length that differs, and the streamed key length names it.
    ASSERT_EQ(out, OpenSslRun("RC4", key, {}, plain, true)) << keyBytes << "-byte key";
    // The same key decrypts: a fresh generator XORs the same keystream back out.
    Rc4(key).Process(out.data(), out.data(), out.size());
    ASSERT_EQ(out, plain);
  }
}

TEST(Rc4, RejectsEmptyAndOverlongKeys) {
  // Together with the test above, which accepts lengths 1 to 256, this pins both ends of the valid
  // range.
  for (std::size_t n : {0, 257, 300}) {
    const Bytes key(n, 1);
    EXPECT_THROW(Rc4{key}, std::invalid_argument) << n;
  }
}

}  // namespace
