// ChaCha20 on AVX2: eight blocks side by side, one vector per state word (lane b = block b),
// transposed back into block order before the XOR. Only this file's functions use AVX2.
#include <immintrin.h>

#include "crypto/aead/ChaCha20Core.h"

// Enables AVX2 one function at a time, so only functions marked with this macro may contain AVX2
// instructions.
#define PELORIN_AVX2 __attribute__((target("avx2")))

namespace pelorin::aead::detail {

namespace {

// Rotating by 16 (and by 8 in Rotl8) moves whole bytes, so a single byte shuffle inside each
// 32-bit lane replaces the two shifts and the OR that Rotl needs.
PELORIN_AVX2 inline __m256i Rotl16(__m256i v) {
  const __m256i shuffle = _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2, 13,
                                          12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2);
  return _mm256_shuffle_epi8(v, shuffle);
}
PELORIN_AVX2 inline __m256i Rotl8(__m256i v) {
  const __m256i shuffle = _mm256_set_epi8(14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3, 14,
                                          13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3);
  return _mm256_shuffle_epi8(v, shuffle);
}
// Generic rotate, used for 12 and 7, which are not byte multiples. N must be between 1 and 31.
template <int N>
PELORIN_AVX2 inline __m256i Rotl(__m256i v) {
  return _mm256_or_si256(_mm256_slli_epi32(v, N), _mm256_srli_epi32(v, 32 - N));
}

// The portable quarter round applied lane by lane, so the eight lanes compute eight independent
// blocks.
PELORIN_AVX2 inline void QuarterRound(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  a = _mm256_add_epi32(a, b), d = Rotl16(_mm256_xor_si256(d, a));
  c = _mm256_add_epi32(c, d), b = Rotl<12>(_mm256_xor_si256(b, c));
  a = _mm256_add_epi32(a, b), d = Rotl8(_mm256_xor_si256(d, a));
  c = _mm256_add_epi32(c, d), b = Rotl<7>(_mm256_xor_si256(b, c));
}

// XORs 256 bytes: words 0..7 (or 8..15) of eight blocks, held one word per vector.
PELORIN_AVX2 inline void TransposeXor(const __m256i (&w)[8], const std::uint8_t* in,
                                      std::uint8_t* out) {
  // The 32-bit unpacks interleave word pairs within each 128-bit half. After the 64-bit unpacks,
  // each u holds four consecutive words of one block per half; for example, u0 holds words 0..3 of
  // block 0 in its low half and of block 4 in its high half.
  const __m256i t0 = _mm256_unpacklo_epi32(w[0], w[1]), t1 = _mm256_unpackhi_epi32(w[0], w[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(w[2], w[3]), t3 = _mm256_unpackhi_epi32(w[2], w[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(w[4], w[5]), t5 = _mm256_unpackhi_epi32(w[4], w[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(w[6], w[7]), t7 = _mm256_unpackhi_epi32(w[6], w[7]);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  // Half-block b (32 bytes) sits at offset 64 * b.
  const __m256i blocks[8] = {
      _mm256_permute2x128_si256(u0, u4, 0x20), _mm256_permute2x128_si256(u1, u5, 0x20),
      _mm256_permute2x128_si256(u2, u6, 0x20), _mm256_permute2x128_si256(u3, u7, 0x20),
      _mm256_permute2x128_si256(u0, u4, 0x31), _mm256_permute2x128_si256(u1, u5, 0x31),
      _mm256_permute2x128_si256(u2, u6, 0x31), _mm256_permute2x128_si256(u3, u7, 0x31)};
  // Unaligned 32-byte loads and stores, stepping 64 bytes per block. Each input span is read
  // before the same span is written, so in-place use works.
  for (int b = 0; b < 8; ++b) {
    const __m256i data = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 64 * b));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64 * b),
                        _mm256_xor_si256(data, blocks[b]));
  }
}

}  // namespace

// Vector i carries state word i for eight blocks. Lane b of word 12 is the counter plus b,
// wrapping at 32 bits just like the portable core.
PELORIN_AVX2 void ChaChaBlocksAvx2(const std::uint32_t* state, const std::uint8_t* in,
                                   std::uint8_t* out, std::size_t blocks) {
  __m256i initial[16];
  for (int i = 0; i < 16; ++i) initial[i] = _mm256_set1_epi32(static_cast<int>(state[i]));
  initial[12] = _mm256_add_epi32(initial[12], _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256i eight = _mm256_set1_epi32(8);
  // Each full step covers eight blocks, 512 bytes; state is only read.
  for (; blocks >= 8; blocks -= 8, in += 512, out += 512) {
    __m256i x[16];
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
    // The feed-forward is split in two: words 0..7 fill bytes 0..31 of each block and words 8..15
    // fill bytes 32..63, hence the in + 32 below.
    __m256i low[8], high[8];
    for (int i = 0; i < 8; ++i) {
      low[i] = _mm256_add_epi32(x[i], initial[i]);
      high[i] = _mm256_add_epi32(x[8 + i], initial[8 + i]);
    }
    TransposeXor(low, in, out);
    TransposeXor(high, in + 32, out + 32);
    // Advances all eight lane counters by 8 for the next step.
    initial[12] = _mm256_add_epi32(initial[12], eight);
  }
  // One to seven blocks remain, and lane 0 holds the next block's counter. Example: counter 5 with
  // 11 blocks runs one step for 5..12, then the portable core handles 13, 14 and 15.
  if (blocks) {
    std::uint32_t rest[16];
    for (int i = 0; i < 16; ++i) rest[i] = state[i];
    rest[12] = static_cast<std::uint32_t>(_mm256_extract_epi32(initial[12], 0));
    ChaChaBlocksPortable(rest, in, out, blocks);
  }
}

}  // namespace pelorin::aead::detail
