/*
 * Runs Poly1305's Horner evaluation eight blocks at a time on AVX-512 IFMA, each 64-bit lane
 * keeping its own accumulator in 44/44/42-bit limbs. Poly1305BlocksIfma adds the running h into
 * lane 0 and multiplies all lanes by r^8 per group of eight blocks. At the end it multiplies lane
 * i by r^(8-i) and sums the lanes back into scalar limbs. The caller supplies r^1..r^8 and must
 * check Poly1305IfmaAvailable first, since these functions execute AVX-512 instructions.
 */
#include "crypto/aead/Poly1305Ifma.h"

// GCC 12's AVX-512 intrinsics pass an intentionally undefined vector as the merge operand,
// which its own -Wmaybe-uninitialized then reports inside the header.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

// Enables AVX-512F and IFMA code generation per function, so the rest of the program is not built
// for those instructions.
#define PELORIN_IFMA __attribute__((target("avx512f,avx512ifma")))

namespace pelorin::aead::detail {

namespace {

constexpr std::uint64_t kMask44 = (1ULL << 44) - 1;
constexpr std::uint64_t kMask42 = (1ULL << 42) - 1;

// Lane k of l0, l1 and l2 together form one value; eight values per Limbs.
struct Limbs {
  __m512i l0, l1, l2;
};

// a * s mod p per lane, s20 = 20 * s. Each 52-bit multiply-add splits a product into its low
// 52 bits and the bits above; the high part of a limb-k product lands 8 bits up in limb k+1
// (2^52 = 2^44 * 2^8), and from limb 2 it wraps to limb 0 times 20 (2^132 = 20 mod p).
PELORIN_IFMA inline Limbs MulMod(const Limbs& a, const Limbs& s, const Limbs& s20) {
  // The 52-bit multiply-adds read only the low 52 bits of each operand, so limbs of a, s and s20
  // must stay below 2^52; limbs under about 2^45 keep 20 * s below 2^50.
  const __m512i zero = _mm512_setzero_si512();
  __m512i lo0 = _mm512_madd52lo_epu64(zero, a.l0, s.l0);
  lo0 = _mm512_madd52lo_epu64(lo0, a.l1, s20.l2);
  lo0 = _mm512_madd52lo_epu64(lo0, a.l2, s20.l1);
  __m512i hi0 = _mm512_madd52hi_epu64(zero, a.l0, s.l0);
  hi0 = _mm512_madd52hi_epu64(hi0, a.l1, s20.l2);
  hi0 = _mm512_madd52hi_epu64(hi0, a.l2, s20.l1);
  __m512i lo1 = _mm512_madd52lo_epu64(zero, a.l0, s.l1);
  lo1 = _mm512_madd52lo_epu64(lo1, a.l1, s.l0);
  lo1 = _mm512_madd52lo_epu64(lo1, a.l2, s20.l2);
  __m512i hi1 = _mm512_madd52hi_epu64(zero, a.l0, s.l1);
  hi1 = _mm512_madd52hi_epu64(hi1, a.l1, s.l0);
  hi1 = _mm512_madd52hi_epu64(hi1, a.l2, s20.l2);
  __m512i lo2 = _mm512_madd52lo_epu64(zero, a.l0, s.l2);
  lo2 = _mm512_madd52lo_epu64(lo2, a.l1, s.l1);
  lo2 = _mm512_madd52lo_epu64(lo2, a.l2, s.l0);
  __m512i hi2 = _mm512_madd52hi_epu64(zero, a.l0, s.l2);
  hi2 = _mm512_madd52hi_epu64(hi2, a.l1, s.l1);
  hi2 = _mm512_madd52hi_epu64(hi2, a.l2, s.l0);

  // hi2 sits at 2^(88+52) = 2^140 = 2^130 * 2^10, which is 5 * 2^10 = 20 * 2^8 mod p; shifted by 8
  // and then taken as 16x + 4x, it joins limb 0.
  const __m512i hi2Shifted = _mm512_slli_epi64(hi2, 8);
  __m512i d0 = _mm512_add_epi64(
      lo0, _mm512_add_epi64(_mm512_slli_epi64(hi2Shifted, 4), _mm512_slli_epi64(hi2Shifted, 2)));
  __m512i d1 = _mm512_add_epi64(lo1, _mm512_slli_epi64(hi0, 8));
  __m512i d2 = _mm512_add_epi64(lo2, _mm512_slli_epi64(hi1, 8));

  // Carry chain as in the scalar MulMod; d1 can end just above 44 bits.
  const __m512i mask44 = _mm512_set1_epi64(static_cast<long long>(kMask44));
  const __m512i mask42 = _mm512_set1_epi64(static_cast<long long>(kMask42));
  d1 = _mm512_add_epi64(d1, _mm512_srli_epi64(d0, 44));
  d0 = _mm512_and_si512(d0, mask44);
  d2 = _mm512_add_epi64(d2, _mm512_srli_epi64(d1, 44));
  d1 = _mm512_and_si512(d1, mask44);
  const __m512i c = _mm512_srli_epi64(d2, 42);
  d2 = _mm512_and_si512(d2, mask42);
  d0 = _mm512_add_epi64(d0, _mm512_add_epi64(c, _mm512_slli_epi64(c, 2)));  // + 5c
  d1 = _mm512_add_epi64(d1, _mm512_srli_epi64(d0, 44));
  d0 = _mm512_and_si512(d0, mask44);
  return {d0, d1, d2};
}

// 20v computed with shifts as 16v + 4v.
PELORIN_IFMA inline __m512i Times20(__m512i v) {
  return _mm512_add_epi64(_mm512_slli_epi64(v, 4), _mm512_slli_epi64(v, 2));
}
PELORIN_IFMA inline Limbs Times20(const Limbs& s) {
  return {Times20(s.l0), Times20(s.l1), Times20(s.l2)};
}

PELORIN_IFMA inline Limbs Broadcast(const std::uint64_t* p) {
  return {_mm512_set1_epi64(static_cast<long long>(p[0])),
          _mm512_set1_epi64(static_cast<long long>(p[1])),
          _mm512_set1_epi64(static_cast<long long>(p[2]))};
}

// Limb `limb` of r^(8-i) in lane i.
PELORIN_IFMA inline __m512i DescendingPowers(const std::uint64_t (*powers)[3], int limb) {
  return _mm512_set_epi64(
      static_cast<long long>(powers[0][limb]), static_cast<long long>(powers[1][limb]),
      static_cast<long long>(powers[2][limb]), static_cast<long long>(powers[3][limb]),
      static_cast<long long>(powers[4][limb]), static_cast<long long>(powers[5][limb]),
      static_cast<long long>(powers[6][limb]), static_cast<long long>(powers[7][limb]));
}

// Eight blocks, block i in lane i, as limbs with the 2^128 bit set.
PELORIN_IFMA inline Limbs LoadBlocks(const std::uint8_t* data) {
  // x holds blocks 0..3 and y blocks 4..7; indices 8..15 select from y, so t0 gathers each block's
  // low 64-bit word and t1 its high word, with block i in lane i.
  const __m512i x = _mm512_loadu_si512(data), y = _mm512_loadu_si512(data + 64);
  const __m512i t0 = _mm512_permutex2var_epi64(x, _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0), y);
  const __m512i t1 = _mm512_permutex2var_epi64(x, _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1), y);
  const __m512i mask44 = _mm512_set1_epi64(static_cast<long long>(kMask44));
  // Same split as the scalar code; t1 >> 24 has at most 40 bits, so limb 2 needs no mask and takes
  // bit 40 as the 2^128 bit.
  return {_mm512_and_si512(t0, mask44),
          _mm512_and_si512(_mm512_or_si512(_mm512_srli_epi64(t0, 44), _mm512_slli_epi64(t1, 20)),
                           mask44),
          _mm512_or_si512(_mm512_srli_epi64(t1, 24), _mm512_set1_epi64(1LL << 40))};
}

// Lane-wise add with no carry: limbs grow by one block's worth before the next MulMod reduces
// them.
PELORIN_IFMA inline Limbs Add(const Limbs& a, const Limbs& b) {
  return {_mm512_add_epi64(a.l0, b.l0), _mm512_add_epi64(a.l1, b.l1), _mm512_add_epi64(a.l2, b.l2)};
}

}  // namespace

bool Poly1305IfmaAvailable() {
  // Tested once and cached in a function-local static; __builtin_cpu_init fills the CPU data that
  // the two queries read.
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
  }();
  return available;
}

PELORIN_IFMA void Poly1305BlocksIfma(std::uint64_t* h, const std::uint64_t (*powers)[3],
                                     const std::uint8_t* data, std::size_t blocks) {
  const Limbs r8 = Broadcast(powers[7]);
  const Limbs r8x20 = Times20(r8);

  // The running h joins lane 0 of the first group: (h + m_0) r^n.
  Limbs acc = Add(LoadBlocks(data),
                  Limbs{_mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, static_cast<long long>(h[0])),
                        _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, static_cast<long long>(h[1])),
                        _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, static_cast<long long>(h[2]))});
  // Each round computes acc = acc * r^8 + the next eight blocks. The first group was loaded above,
  // so blocks must be at least 8. Example: 24 blocks run two rounds, leaving m_i r^16 + m_(8+i)
  // r^8 + m_(16+i) in lane i.
  for (std::size_t done = 8; done < blocks; done += 8) {
    data += 128;
    acc = Add(MulMod(acc, r8, r8x20), LoadBlocks(data));
  }
  // Lane i times r^(8-i), then the lanes summed.
  const Limbs last{DescendingPowers(powers, 0), DescendingPowers(powers, 1),
                   DescendingPowers(powers, 2)};
  // Each block j now carries r^(n-j) for n blocks, and h carries r^n in lane 0, so the lane sum is
  // Horner's result.
  const Limbs joined = MulMod(acc, last, Times20(last));
  // Each summed limb adds eight partial limbs, well inside 64 bits; the carries below return to
  // the scalar widths.
  std::uint64_t h0 = static_cast<std::uint64_t>(_mm512_reduce_add_epi64(joined.l0));
  std::uint64_t h1 = static_cast<std::uint64_t>(_mm512_reduce_add_epi64(joined.l1));
  std::uint64_t h2 = static_cast<std::uint64_t>(_mm512_reduce_add_epi64(joined.l2));
  h1 += h0 >> 44;
  h0 &= kMask44;
  h2 += h1 >> 44;
  h1 &= kMask44;
  // Bits at and above 2^130 fold back times 5, as in Poly1305::Blocks.
  const std::uint64_t c = h2 >> 42;
  h2 &= kMask42;
  h0 += c * 5;
  h1 += h0 >> 44;
  h0 &= kMask44;
  h[0] = h0, h[1] = h1, h[2] = h2;
}

}  // namespace pelorin::aead::detail
