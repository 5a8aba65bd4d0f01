/*
 * Implements arithmetic in GF(2^255 - 19) on Fe values of five limbs of about 51 bits, with limb i
 * weighted 2^(51i). Products are summed in 128-bit columns, terms past 2^255 are folded back times
 * 19, and Carry brings the limbs back near 51 bits. Results stay only partly reduced until
 * FeToBytes produces the canonical encoding. FeIsZero, FeIsNegative and FeEqual all test through
 * that encoding, and FeInvert and FePow22523 share the chain in Pow250.
 */
#include "crypto/curve25519/Field25519.h"

#include <cstring>

namespace pelorin::curve25519 {

namespace {

__extension__ typedef unsigned __int128 u128;
constexpr std::uint64_t kMask51 = (1ULL << 51) - 1;

inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Carries the five 128-bit column sums into 51-bit limbs; the carry out of the top limb
// comes back times 19 (2^255 = 19 mod p).
inline Fe Carry(u128 r0, u128 r1, u128 r2, u128 r3, u128 r4) {
  r1 += r0 >> 51;
  r2 += r1 >> 51;
  r3 += r2 >> 51;
  r4 += r3 >> 51;
  u128 low = (r0 & kMask51) + (r4 >> 51) * 19;
  Fe h;
  h.v[0] = static_cast<std::uint64_t>(low) & kMask51;
  // The carry out of low goes into h.v[1] without another pass, so that limb can end slightly
  // above 2^51.
  h.v[1] = (static_cast<std::uint64_t>(r1) & kMask51) + static_cast<std::uint64_t>(low >> 51);
  h.v[2] = static_cast<std::uint64_t>(r2) & kMask51;
  h.v[3] = static_cast<std::uint64_t>(r3) & kMask51;
  h.v[4] = static_cast<std::uint64_t>(r4) & kMask51;
  return h;
}

inline void CarryPass(std::uint64_t (&h)[5]) {
  for (int i = 0; i < 4; ++i) {
    h[i + 1] += h[i] >> 51;
    h[i] &= kMask51;
  }
  h[0] += 19 * (h[4] >> 51);
  h[4] &= kMask51;
}

}  // namespace

Fe FeFromBytes(const std::uint8_t* in) {
  Fe h;
  // Limb i starts at bit 51i: byte 6 plus 3 bits is bit 51, 12 plus 6 is 102, 19 plus 1 is 153,
  // and 24 plus 12 is 204. The last mask drops bit 255.
  h.v[0] = Load64(in) & kMask51;
  h.v[1] = (Load64(in + 6) >> 3) & kMask51;
  h.v[2] = (Load64(in + 12) >> 6) & kMask51;
  h.v[3] = (Load64(in + 19) >> 1) & kMask51;
  h.v[4] = (Load64(in + 24) >> 12) & kMask51;
  return h;
}

void FeToBytes(std::uint8_t* out, const Fe& f) {
  std::uint64_t h[5] = {f.v[0], f.v[1], f.v[2], f.v[3], f.v[4]};
  CarryPass(h);
  CarryPass(h);
  // Now h < 2p. q = 1 exactly when h + 19 reaches 2^255, i.e. h >= p.
  std::uint64_t q = (h[0] + 19) >> 51;
  q = (h[1] + q) >> 51;
  q = (h[2] + q) >> 51;
  q = (h[3] + q) >> 51;
  q = (h[4] + q) >> 51;
  h[0] += 19 * q;
  for (int i = 0; i < 4; ++i) {
    h[i + 1] += h[i] >> 51;
    h[i] &= kMask51;
  }
  h[4] &= kMask51;  // drops the 2^255 of h + 19 - 2^255 = h - p
  // Packs the limbs into four 64-bit words: w0 holds h[0] and the low 13 bits of h[1], w1 the
  // other 38 bits of h[1] and 26 bits of h[2], and so on.
  const std::uint64_t w0 = h[0] | (h[1] << 51);
  const std::uint64_t w1 = (h[1] >> 13) | (h[2] << 38);
  const std::uint64_t w2 = (h[2] >> 26) | (h[3] << 25);
  const std::uint64_t w3 = (h[3] >> 39) | (h[4] << 12);
  std::memcpy(out, &w0, 8);
  std::memcpy(out + 8, &w1, 8);
  std::memcpy(out + 16, &w2, 8);
  std::memcpy(out + 24, &w3, 8);
}

Fe FeMul(const Fe& f, const Fe& g) {
  const std::uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
  const std::uint64_t g0 = g.v[0], g1 = g.v[1], g2 = g.v[2], g3 = g.v[3], g4 = g.v[4];
  // Products that land at 2^255 or above are folded down by premultiplying those g limbs by 19.
  const std::uint64_t g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4;
  const u128 r0 =
      u128(f0) * g0 + u128(f1) * g4_19 + u128(f2) * g3_19 + u128(f3) * g2_19 + u128(f4) * g1_19;
  const u128 r1 =
      u128(f0) * g1 + u128(f1) * g0 + u128(f2) * g4_19 + u128(f3) * g3_19 + u128(f4) * g2_19;
  const u128 r2 =
      u128(f0) * g2 + u128(f1) * g1 + u128(f2) * g0 + u128(f3) * g4_19 + u128(f4) * g3_19;
  const u128 r3 = u128(f0) * g3 + u128(f1) * g2 + u128(f2) * g1 + u128(f3) * g0 + u128(f4) * g4_19;
  const u128 r4 = u128(f0) * g4 + u128(f1) * g3 + u128(f2) * g2 + u128(f3) * g1 + u128(f4) * g0;
  return Carry(r0, r1, r2, r3, r4);
}

Fe FeSquare(const Fe& f) {
  const std::uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
  // Cross terms appear twice in a square, so one factor is doubled instead.
  const std::uint64_t f0_2 = 2 * f0, f1_2 = 2 * f1;
  const std::uint64_t f3_19 = 19 * f3, f4_19 = 19 * f4;
  const u128 r0 = u128(f0) * f0 + u128(f1_2) * f4_19 + u128(2 * f2) * f3_19;
  const u128 r1 = u128(f0_2) * f1 + u128(2 * f2) * f4_19 + u128(f3) * f3_19;
  const u128 r2 = u128(f0_2) * f2 + u128(f1) * f1 + u128(2 * f3) * f4_19;
  const u128 r3 = u128(f0_2) * f3 + u128(f1_2) * f2 + u128(f4) * f4_19;
  const u128 r4 = u128(f0_2) * f4 + u128(f1_2) * f3 + u128(f2) * f2;
  return Carry(r0, r1, r2, r3, r4);
}

Fe FeCarry(const Fe& f) {
  std::uint64_t h[5] = {f.v[0], f.v[1], f.v[2], f.v[3], f.v[4]};
  CarryPass(h);
  return {{h[0], h[1], h[2], h[3], h[4]}};
}

Fe FeSquareTimes(Fe f, int n) {
  for (int i = 0; i < n; ++i) f = FeSquare(f);
  return f;
}

Fe FeMulSmall(const Fe& f, std::uint32_t small) {
  return Carry(u128(f.v[0]) * small, u128(f.v[1]) * small, u128(f.v[2]) * small,
               u128(f.v[3]) * small, u128(f.v[4]) * small);
}

namespace {

// z^(2^250 - 1) and z^11, the common start of the inversion and square-root chains.
void Pow250(const Fe& z, Fe& z250, Fe& z11) {
  const Fe z2 = FeSquare(z);
  const Fe z9 = FeMul(FeSquareTimes(z2, 2), z);
  z11 = FeMul(z9, z2);
  const Fe z5_0 = FeMul(FeSquare(z11), z9);                  // 2^5 - 1
  const Fe z10_0 = FeMul(FeSquareTimes(z5_0, 5), z5_0);      // 2^10 - 1
  const Fe z20_0 = FeMul(FeSquareTimes(z10_0, 10), z10_0);   // 2^20 - 1
  const Fe z40_0 = FeMul(FeSquareTimes(z20_0, 20), z20_0);   // 2^40 - 1
  const Fe z50_0 = FeMul(FeSquareTimes(z40_0, 10), z10_0);   // 2^50 - 1
  const Fe z100_0 = FeMul(FeSquareTimes(z50_0, 50), z50_0);  // 2^100 - 1
  const Fe z200_0 = FeMul(FeSquareTimes(z100_0, 100), z100_0);
  z250 = FeMul(FeSquareTimes(z200_0, 50), z50_0);  // 2^250 - 1
}

}  // namespace

Fe FeInvert(const Fe& f) {
  Fe z250, z11;
  Pow250(f, z250, z11);
  // f^(p-2) is the inverse of nonzero f, and zero maps to zero.
  return FeMul(FeSquareTimes(z250, 5), z11);  // 2^255 - 32 + 11 = p - 2
}

Fe FePow22523(const Fe& f) {
  Fe z250, z11;
  Pow250(f, z250, z11);
  // That exponent is (p - 5) / 8, which EdDecode's square-root candidate needs.
  return FeMul(FeSquareTimes(z250, 2), f);  // 2^252 - 3
}

bool FeIsZero(const Fe& f) {
  std::uint8_t s[32];
  FeToBytes(s, f);
  // Going through the canonical encoding catches every representation of 0, including p, and
  // OR-ing all bytes has no early exit.
  std::uint8_t acc = 0;
  for (std::uint8_t b : s) acc |= b;
  return acc == 0;
}

bool FeIsNegative(const Fe& f) {
  std::uint8_t s[32];
  FeToBytes(s, f);
  return s[0] & 1;
}

bool FeEqual(const Fe& f, const Fe& g) { return FeIsZero(FeSub(f, g)); }

}  // namespace pelorin::curve25519
