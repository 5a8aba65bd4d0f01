#pragma once
// Arithmetic modulo p = 2^255 - 19 on five 51-bit limbs with 64x64->128-bit products. Every
// operation runs the same instructions whatever the values (no branch or index on data).
// Limbs are kept loose between operations: Add leaves up to ~2^53, Sub adds 4p first so the
// subtrahend must come from Mul/Square/Add (limbs below 2^53), Mul/Square accept limbs up
// to ~2^56 and return limbs just above 2^51 at most.
#include <cstdint>

namespace pelorin::curve25519 {

struct Fe {
  std::uint64_t v[5];
};

Fe FeFromBytes(const std::uint8_t* in);          // 32 bytes little-endian; bit 255 ignored
void FeToBytes(std::uint8_t* out, const Fe& f);  // canonical (fully reduced) encoding

inline Fe FeZero() { return {{0, 0, 0, 0, 0}}; }
inline Fe FeOne() { return {{1, 0, 0, 0, 0}}; }

inline Fe FeAdd(const Fe& f, const Fe& g) {
  return {{f.v[0] + g.v[0], f.v[1] + g.v[1], f.v[2] + g.v[2], f.v[3] + g.v[3], f.v[4] + g.v[4]}};
}

inline Fe FeSub(const Fe& f, const Fe& g) {
  // f + 4p - g, limb by limb (4p = 2^53 - 76, then 2^53 - 4 in the upper limbs).
  constexpr std::uint64_t k0 = (1ULL << 53) - 76, k = (1ULL << 53) - 4;
  return {{f.v[0] + k0 - g.v[0], f.v[1] + k - g.v[1], f.v[2] + k - g.v[2], f.v[3] + k - g.v[3],
           f.v[4] + k - g.v[4]}};
}

inline Fe FeNeg(const Fe& f) { return FeSub(FeZero(), f); }

// Brings loose limbs (after Sub or Add) back to about 51 bits, for a value that is then
// subtracted from something.
Fe FeCarry(const Fe& f);

Fe FeMul(const Fe& f, const Fe& g);
Fe FeSquare(const Fe& f);
Fe FeSquareTimes(Fe f, int n);                    // f^(2^n)
Fe FeMulSmall(const Fe& f, std::uint32_t small);  // f * small
Fe FeInvert(const Fe& f);                         // f^(p-2); 0 for 0
Fe FePow22523(const Fe& f);                       // f^((p-5)/8), for square roots

// Swap f and g when bit is 1, without a branch; bit must be 0 or 1.
inline void FeConditionalSwap(Fe& f, Fe& g, std::uint64_t bit) {
  const std::uint64_t mask = 0 - bit;
  for (int i = 0; i < 5; ++i) {
    const std::uint64_t t = mask & (f.v[i] ^ g.v[i]);
    f.v[i] ^= t;
    g.v[i] ^= t;
  }
}
// f = g when bit is 1.
inline void FeConditionalMove(Fe& f, const Fe& g, std::uint64_t bit) {
  const std::uint64_t mask = 0 - bit;
  for (int i = 0; i < 5; ++i) f.v[i] ^= mask & (f.v[i] ^ g.v[i]);
}

bool FeIsZero(const Fe& f);      // on the canonical value
bool FeIsNegative(const Fe& f);  // lowest bit of the canonical value
bool FeEqual(const Fe& f, const Fe& g);

}  // namespace pelorin::curve25519
