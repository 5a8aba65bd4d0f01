// SHA-1 compression (FIPS 180-4), portable code: 80 steps over big-endian words with the
// message schedule kept in a 16-word ring.
#include "core/ByteOrder.h"
#include "crypto/hash/DigestBlocks.h"

namespace pelorin::hash {

void Sha1Blocks(std::uint32_t state[5], const std::uint8_t* data, std::size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) {
    std::uint32_t w[16];
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
#pragma GCC unroll 80
    for (int t = 0; t < 80; ++t) {
      std::uint32_t word;
      if (t < 16) {
        word = w[t] = LoadBe32(data + 4 * t);
      } else {
        word = w[t & 15] =
            Rotl32(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
      }
      std::uint32_t f, k;
      if (t < 20) {
        f = d ^ (b & (c ^ d)), k = 0x5a827999;
      } else if (t < 40) {
        f = b ^ c ^ d, k = 0x6ed9eba1;
      } else if (t < 60) {
        f = (b & c) | (d & (b | c)), k = 0x8f1bbcdc;
      } else {
        f = b ^ c ^ d, k = 0xca62c1d6;
      }
      const std::uint32_t next = Rotl32(a, 5) + f + e + k + word;
      e = d;
      d = c;
      c = Rotl32(b, 30);
      b = a;
      a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

}  // namespace pelorin::hash
