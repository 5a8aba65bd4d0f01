#pragma once
// Modular arithmetic of UMAC's second and third layers (RFC 4418): polynomial hashing
// modulo p64 = 2^64 - 59 and p128 = 2^128 - 159, and the inner product modulo
// p36 = 2^36 - 5. Keys are masked so that products fit the reductions used here.
#include <cstdint>

namespace pelorin::hash::umac {

__extension__ typedef unsigned __int128 Uint128;  // GCC and Clang both have it

inline constexpr std::uint64_t kP64 = 0xFFFFFFFFFFFFFFC5ull;  // 2^64 - 59
inline constexpr Uint128 kP128 = ~Uint128{0} - 158;           // 2^128 - 159
inline constexpr std::uint64_t kP36 = 0x0000000FFFFFFFFBull;  // 2^36 - 5

// (k * y + m) mod p64 for k < 2^57 (masked key), y < p64, any 64-bit m.
inline std::uint64_t MulAddMod64(std::uint64_t k, std::uint64_t y, std::uint64_t m) {
  Uint128 t = static_cast<Uint128>(k) * y + m;         // < 2^122
  t = (t >> 64) * 59 + static_cast<std::uint64_t>(t);  // 2^64 = 59 (mod p64); < 2^65
  t = (t >> 64) * 59 + static_cast<std::uint64_t>(t);
  std::uint64_t r = static_cast<std::uint64_t>(t);
  if (t >> 64 || r >= kP64) r -= kP64;  // at most one p64 too many is left
  return r;
}

// One word of POLY(64, 2^64 - 2^32, k, M): words at or above 2^64 - 2^32 are split in two.
inline std::uint64_t Poly64Step(std::uint64_t y, std::uint64_t k, std::uint64_t m) {
  if (m >= 0xFFFFFFFF00000000ull) {
    y = MulAddMod64(k, y, kP64 - 1);
    m -= 59;
  }
  return MulAddMod64(k, y, m);
}

// (a + b) mod p128 for a < p128 and any 128-bit b.
inline Uint128 AddMod128(Uint128 a, Uint128 b) {
  Uint128 s = a + b;
  if (s < a) s += 159;  // wrapped past 2^128 = 159 (mod p128); cannot wrap again
  if (s >= kP128) s -= kP128;
  return s;
}

// (k * y) mod p128 for k < 2^121 (masked key) and y < p128.
inline Uint128 MulMod128(Uint128 k, Uint128 y) {
  const std::uint64_t a[2] = {static_cast<std::uint64_t>(k), static_cast<std::uint64_t>(k >> 64)};
  const std::uint64_t b[2] = {static_cast<std::uint64_t>(y), static_cast<std::uint64_t>(y >> 64)};
  std::uint64_t r[4] = {0, 0, 0, 0};
  for (int i = 0; i < 2; ++i) {
    std::uint64_t carry = 0;
    for (int j = 0; j < 2; ++j) {
      const Uint128 t = static_cast<Uint128>(a[i]) * b[j] + r[i + j] + carry;
      r[i + j] = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
    r[i + 2] = carry;
  }
  // high * 2^128 + low = high * 159 + low (mod p128); high < 2^121, so high * 159 < 2^129.
  const Uint128 low = (static_cast<Uint128>(r[1]) << 64) | r[0];
  const Uint128 h0 = static_cast<Uint128>(r[2]) * 159;
  const Uint128 h1 = static_cast<Uint128>(r[3]) * 159 + (h0 >> 64);
  const Uint128 foldedLow = (h1 << 64) | static_cast<std::uint64_t>(h0);
  const std::uint64_t foldedHigh = static_cast<std::uint64_t>(h1 >> 64);  // < 2^9
  Uint128 result = AddMod128(foldedLow >= kP128 ? foldedLow - kP128 : foldedLow, low);
  return AddMod128(result, static_cast<Uint128>(foldedHigh) * 159);
}

// One word of POLY(128, 2^128 - 2^96, k, M).
inline Uint128 Poly128Step(Uint128 y, Uint128 k, Uint128 m) {
  if ((m >> 96) == 0xFFFFFFFFu) {
    y = AddMod128(MulMod128(k, y), kP128 - 1);
    m -= 159;
  }
  return AddMod128(MulMod128(k, y), m);
}

}  // namespace pelorin::hash::umac
