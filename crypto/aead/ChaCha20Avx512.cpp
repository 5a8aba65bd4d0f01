// ChaCha20 on AVX-512: sixteen blocks side by side, one 512-bit vector per state word, with
// the native rotates; a 16x16 word transpose puts the keystream back into block order.
// GCC 12's AVX-512 intrinsics pass an intentionally undefined vector as the merge operand,
// which its own -Wmaybe-uninitialized then reports inside the header.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include <string.h>

#include <cstring>

#include "crypto/aead/ChaCha20Core.h"

#define PELORIN_AVX512 __attribute__((target("avx512f,avx512vl,avx2")))

namespace pelorin::aead::detail {

namespace {

template <int N>
PELORIN_AVX512 inline __m512i Rotl(__m512i v) {
  return _mm512_rol_epi32(v, N);
}

PELORIN_AVX512 inline void QuarterRound(__m512i& a, __m512i& b, __m512i& c, __m512i& d) {
  a = _mm512_add_epi32(a, b), d = Rotl<16>(_mm512_xor_si512(d, a));
  c = _mm512_add_epi32(c, d), b = Rotl<12>(_mm512_xor_si512(b, c));
  a = _mm512_add_epi32(a, b), d = Rotl<8>(_mm512_xor_si512(d, a));
  c = _mm512_add_epi32(c, d), b = Rotl<7>(_mm512_xor_si512(b, c));
}

// w[i] lane b = word i of block b; XORs the sixteen 64-byte blocks into in -> out.
PELORIN_AVX512 inline void TransposeXor(const __m512i (&w)[16], const std::uint8_t* in,
                                        std::uint8_t* out) {
  __m512i t[16], u[16];
  for (int k = 0; k < 8; ++k) {
    t[2 * k] = _mm512_unpacklo_epi32(w[2 * k], w[2 * k + 1]);
    t[2 * k + 1] = _mm512_unpackhi_epi32(w[2 * k], w[2 * k + 1]);
  }
  // u[4m + r], 128-bit lane j: words 4m..4m+3 of block 4j + r.
  for (int m = 0; m < 4; ++m) {
    u[4 * m + 0] = _mm512_unpacklo_epi64(t[4 * m], t[4 * m + 2]);
    u[4 * m + 1] = _mm512_unpackhi_epi64(t[4 * m], t[4 * m + 2]);
    u[4 * m + 2] = _mm512_unpacklo_epi64(t[4 * m + 1], t[4 * m + 3]);
    u[4 * m + 3] = _mm512_unpackhi_epi64(t[4 * m + 1], t[4 * m + 3]);
  }
  for (int r = 0; r < 4; ++r) {
    const __m512i v0 = _mm512_shuffle_i32x4(u[r], u[4 + r], 0x44);
    const __m512i v1 = _mm512_shuffle_i32x4(u[r], u[4 + r], 0xEE);
    const __m512i v2 = _mm512_shuffle_i32x4(u[8 + r], u[12 + r], 0x44);
    const __m512i v3 = _mm512_shuffle_i32x4(u[8 + r], u[12 + r], 0xEE);
    const __m512i block[4] = {
        _mm512_shuffle_i32x4(v0, v2, 0x88), _mm512_shuffle_i32x4(v0, v2, 0xDD),
        _mm512_shuffle_i32x4(v1, v3, 0x88), _mm512_shuffle_i32x4(v1, v3, 0xDD)};
    for (int j = 0; j < 4; ++j) {
      const std::size_t offset = 64 * static_cast<std::size_t>(4 * j + r);
      const __m512i data = _mm512_loadu_si512(in + offset);
      _mm512_storeu_si512(out + offset, _mm512_xor_si512(data, block[j]));
    }
  }
}

}  // namespace

PELORIN_AVX512 void ChaChaBlocksAvx512(const std::uint32_t* state, const std::uint8_t* in,
                                       std::uint8_t* out, std::size_t blocks) {
  __m512i initial[16];
  for (int i = 0; i < 16; ++i) initial[i] = _mm512_set1_epi32(static_cast<int>(state[i]));
  initial[12] = _mm512_add_epi32(
      initial[12], _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  const __m512i sixteen = _mm512_set1_epi32(16);
  std::uint32_t counter = state[12];
  // A tail of several blocks still runs as one sixteen-block step, through a scratch buffer;
  // a few blocks are cheaper on the narrower code.
  constexpr std::size_t kWideTail = 6;
  alignas(64) std::uint8_t scratch[1024];
  for (;;) {
    const std::uint8_t* src = in;
    std::uint8_t* dst = out;
    const std::size_t step = blocks < 16 ? blocks : 16;
    if (step < 16) {
      if (step < kWideTail) break;
      std::memcpy(scratch, in, 64 * step);
      src = dst = scratch;
    }
    __m512i x[16];
    for (int i = 0; i < 16; ++i) x[i] = initial[i];
    for (int round = 0; round < 10; ++round) {
      QuarterRound(x[0], x[4], x[8], x[12]);
      QuarterRound(x[1], x[5], x[9], x[13]);
      QuarterRound(x[2], x[6], x[10], x[14]);
      QuarterRound(x[3], x[7], x[11], x[15]);
      QuarterRound(x[0], x[5], x[10], x[15]);
      QuarterRound(x[1], x[6], x[11], x[12]);
      QuarterRound(x[2], x[7], x[8], x[13]);
      QuarterRound(x[3], x[4], x[9], x[14]);
    }
    for (int i = 0; i < 16; ++i) x[i] = _mm512_add_epi32(x[i], initial[i]);
    TransposeXor(x, src, dst);
    initial[12] = _mm512_add_epi32(initial[12], sixteen);
    if (step < 16) {
      std::memcpy(out, scratch, 64 * step);
      explicit_bzero(scratch, sizeof scratch);
      return;
    }
    blocks -= 16, in += 1024, out += 1024, counter += 16;
  }
  if (blocks) {
    std::uint32_t rest[16];
    for (int i = 0; i < 16; ++i) rest[i] = state[i];
    rest[12] = counter;
    ChaChaBlocksAvx2(rest, in, out, blocks);
  }
}

}  // namespace pelorin::aead::detail
