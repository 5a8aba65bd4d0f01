// SHA-256 compression (FIPS 180-4), portable code; SHA-224 shares it.
#include "core/ByteOrder.h"
#include "crypto/hash/DigestBlocks.h"
#include "crypto/hash/Sha2Constants.h"

namespace pelorin::hash {

void Sha256Blocks(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) {
    std::uint32_t w[16];
    std::uint32_t s[8];
    for (int k = 0; k < 8; ++k) s[k] = state[k];
#pragma GCC unroll 64
    for (int t = 0; t < 64; ++t) {
      std::uint32_t word;
      if (t < 16) {
        word = w[t] = LoadBe32(data + 4 * t);
      } else {
        const std::uint32_t w15 = w[(t - 15) & 15], w2 = w[(t - 2) & 15];
        const std::uint32_t sigma0 = Rotr32(w15, 7) ^ Rotr32(w15, 18) ^ (w15 >> 3);
        const std::uint32_t sigma1 = Rotr32(w2, 17) ^ Rotr32(w2, 19) ^ (w2 >> 10);
        word = w[t & 15] = w[t & 15] + sigma0 + w[(t - 7) & 15] + sigma1;
      }
      // s[] is addressed by rotating names instead of moving eight words every step.
      std::uint32_t& a = s[(0 - t) & 7];
      std::uint32_t& b = s[(1 - t) & 7];
      std::uint32_t& c = s[(2 - t) & 7];
      std::uint32_t& d = s[(3 - t) & 7];
      std::uint32_t& e = s[(4 - t) & 7];
      std::uint32_t& f = s[(5 - t) & 7];
      std::uint32_t& g = s[(6 - t) & 7];
      std::uint32_t& h = s[(7 - t) & 7];
      const std::uint32_t t1 = h + (Rotr32(e, 6) ^ Rotr32(e, 11) ^ Rotr32(e, 25)) +
                               (g ^ (e & (f ^ g))) + kSha256Rounds[t] + word;
      const std::uint32_t t2 =
          (Rotr32(a, 2) ^ Rotr32(a, 13) ^ Rotr32(a, 22)) + ((a & b) | (c & (a | b)));
      d += t1;
      h = t1 + t2;  // h becomes the next step's a
    }
    for (int k = 0; k < 8; ++k) state[k] += s[k];
  }
}

}  // namespace pelorin::hash
