#include "crypto/curve25519/Scalar25519.h"

#include <string.h>
#include <cstring>

namespace pelorin::curve25519 {

namespace {

__extension__ typedef unsigned __int128 u128;

constexpr std::uint64_t kL[4] = {0x5812631a5cf5d3edULL, 0x14def9dea2f79cd6ULL, 0,
                                 0x1000000000000000ULL};

inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// r = (number of `words` 64-bit words, little-endian) mod L, most significant bit first:
// r = 2r + bit, then subtract L unless that borrows. r < L < 2^253 keeps 2r + 1 in 4 words.
void ReduceWords(const std::uint64_t* words, int count, std::uint8_t* out) {
  std::uint64_t r[4] = {0, 0, 0, 0};
  for (int bit = 64 * count - 1; bit >= 0; --bit) {
    const std::uint64_t in = (words[bit >> 6] >> (bit & 63)) & 1;
    r[3] = (r[3] << 1) | (r[2] >> 63);
    r[2] = (r[2] << 1) | (r[1] >> 63);
    r[1] = (r[1] << 1) | (r[0] >> 63);
    r[0] = (r[0] << 1) | in;
    std::uint64_t t[4], borrow = 0;
    for (int i = 0; i < 4; ++i) {
      const u128 diff = u128(r[i]) - kL[i] - borrow;
      t[i] = static_cast<std::uint64_t>(diff);
      borrow = static_cast<std::uint64_t>(diff >> 64) & 1;
    }
    const std::uint64_t keep = 0 - borrow;  // all ones: r < L, keep r
    for (int i = 0; i < 4; ++i) r[i] = (r[i] & keep) | (t[i] & ~keep);
  }
  std::memcpy(out, r, 32);
  explicit_bzero(r, sizeof r);
}

}  // namespace

void ScalarReduce64(const std::uint8_t* in, std::uint8_t* out) {
  std::uint64_t words[8];
  for (int i = 0; i < 8; ++i) words[i] = Load64(in + 8 * i);
  ReduceWords(words, 8, out);
  explicit_bzero(words, sizeof words);
}

void ScalarMulAdd(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c,
                  std::uint8_t* out) {
  std::uint64_t x[4], y[4], product[8] = {};
  for (int i = 0; i < 4; ++i) x[i] = Load64(a + 8 * i), y[i] = Load64(b + 8 * i);
  for (int i = 0; i < 4; ++i) {
    std::uint64_t carry = 0;
    for (int j = 0; j < 4; ++j) {
      const u128 t = u128(x[i]) * y[j] + product[i + j] + carry;
      product[i + j] = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
    product[i + 4] = carry;
  }
  std::uint64_t carry = 0;
  for (int i = 0; i < 8; ++i) {
    const u128 t = u128(product[i]) + (i < 4 ? Load64(c + 8 * i) : 0) + carry;
    product[i] = static_cast<std::uint64_t>(t);
    carry = static_cast<std::uint64_t>(t >> 64);
  }
  ReduceWords(product, 8, out);
  explicit_bzero(x, sizeof x);
  explicit_bzero(y, sizeof y);
  explicit_bzero(product, sizeof product);
}

bool ScalarIsCanonical(const std::uint8_t* s) {
  for (int i = 3; i >= 0; --i) {
    const std::uint64_t w = Load64(s + 8 * i);
    if (w != kL[i]) return w < kL[i];
  }
  return false;  // equal to L
}

}  // namespace pelorin::curve25519
