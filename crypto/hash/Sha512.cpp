// SHA-512 compression (FIPS 180-4) over 128-byte blocks; SHA-384 shares it.
#include "core/ByteOrder.h"
#include "crypto/hash/DigestBlocks.h"
#include "crypto/hash/Sha2Constants.h"

namespace pelorin::hash {
namespace {

constexpr std::uint64_t Rotr64(std::uint64_t v, unsigned n) { return (v >> n) | (v << (64 - n)); }

}  // namespace

void Sha512Blocks(std::uint64_t state[8], const std::uint8_t* data, std::size_t blocks) {
  for (; blocks > 0; --blocks, data += 128) {
    std::uint64_t w[16];
    std::uint64_t s[8];
    for (int k = 0; k < 8; ++k) s[k] = state[k];
#pragma GCC unroll 80
    for (int t = 0; t < 80; ++t) {
      std::uint64_t word;
      if (t < 16) {
        word = w[t] = LoadBe64(data + 8 * t);
      } else {
        const std::uint64_t w15 = w[(t - 15) & 15], w2 = w[(t - 2) & 15];
        const std::uint64_t sigma0 = Rotr64(w15, 1) ^ Rotr64(w15, 8) ^ (w15 >> 7);
        const std::uint64_t sigma1 = Rotr64(w2, 19) ^ Rotr64(w2, 61) ^ (w2 >> 6);
        word = w[t & 15] = w[t & 15] + sigma0 + w[(t - 7) & 15] + sigma1;
      }
      std::uint64_t& a = s[(0 - t) & 7];
      std::uint64_t& b = s[(1 - t) & 7];
      std::uint64_t& c = s[(2 - t) & 7];
      std::uint64_t& d = s[(3 - t) & 7];
      std::uint64_t& e = s[(4 - t) & 7];
      std::uint64_t& f = s[(5 - t) & 7];
      std::uint64_t& g = s[(6 - t) & 7];
      std::uint64_t& h = s[(7 - t) & 7];
      const std::uint64_t t1 = h + (Rotr64(e, 14) ^ Rotr64(e, 18) ^ Rotr64(e, 41)) +
                               (g ^ (e & (f ^ g))) + kSha512Rounds[t] + word;
      const std::uint64_t t2 =
          (Rotr64(a, 28) ^ Rotr64(a, 34) ^ Rotr64(a, 39)) + ((a & b) | (c & (a | b)));
      d += t1;
      h = t1 + t2;
    }
    for (int k = 0; k < 8; ++k) state[k] += s[k];
  }
}

}  // namespace pelorin::hash
