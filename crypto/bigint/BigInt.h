#pragma once
// TBigInt: the fixed-capacity multi-precision integer of the system and its free functions.
//
// A number is one heap record of 768 little-endian 32-bit limbs (Limbs[0] is the lowest),
// a limb count and a sign (1 = non-negative, 0 = negative). Records are owned through
// PBigInt; BigNew makes one holding the value ONE. Results go into caller-provided numbers,
// which may be the same object as an input. Every failure is an EKvMathException; inputs are
// left unchanged when an error is raised before the result is written.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "crypto/bigint/MathException.h"

namespace pelorin {

inline constexpr int kBigIntLimbs = 768;  // capacity: 24576 bits
inline constexpr int kBigIntBits = kBigIntLimbs * 32;
inline constexpr std::size_t kBigIntMaxBytes = 3075;  // BigFromBytes limit (after padding)

struct TBigInt {
  std::int32_t Count = 1;  // limbs in use (0 only after BigTrim of a zero)
  std::uint32_t Limbs[kBigIntLimbs];
  std::uint8_t Sign = 1;  // 1 non-negative, 0 negative
};
using PBigInt = std::unique_ptr<TBigInt>;

// Asked before each step of a long computation; answering true cancels it.
using TBigCancelCallback = bool (*)(void* context1, void* context2);

// --- lifetime and simple state
void BigNew(PBigInt& n);   // allocates (if needed) and sets 1
PBigInt BigNew();          // a fresh number holding 1
void BigFree(PBigInt& n);  // releases and clears the reference; null is ignored
void BigZero(TBigInt& n);  // count 1, limb 0
void BigCopy(TBigInt& dst, const TBigInt& src);
void BigTrim(TBigInt& n);  // drops high zero limbs (a zero becomes count 0)
void BigSwap(PBigInt& a, PBigInt& b);

// --- predicates
bool BigIsZero(const TBigInt& n);
bool BigIsEven(const TBigInt& n);
bool BigGreater(const TBigInt& a, const TBigInt& b);  // |a| > |b|
bool BigEqual(const TBigInt& a, const TBigInt& b);    // +0 equals -0
int BigBitCount(const TBigInt& n);
bool BigTestBit(const TBigInt& n, int bit);
void BigSetBit(TBigInt& n, int bit, bool on);

// --- arithmetic (out may alias an input)
void BigAdd(const TBigInt& a, const TBigInt& b, TBigInt& out);     // signed
void BigSub(const TBigInt& a, const TBigInt& b, TBigInt& out);     // signed
void BigAddWord(const TBigInt& a, std::uint32_t w, TBigInt& out);  // sign(a)·(|a| + w)
void BigSubWord(const TBigInt& a, std::uint32_t w, TBigInt& out);  // sign(a)·(|a| − w)
void BigInc(TBigInt& n);
void BigDec(TBigInt& n);
void BigMul(const TBigInt& a, const TBigInt& b, TBigInt& out);  // signed, schoolbook
void BigMulWord(const TBigInt& a, std::uint32_t w, TBigInt& out);
// Truncating division by a word: the quotient carries the sign of a; the remainder is one
// non-negative limb (of |a| mod w).
void BigDivWord(const TBigInt& a, std::uint32_t w, TBigInt& quotient, TBigInt& remainder);
std::uint32_t BigRemWord(const TBigInt& a, std::uint32_t w);  // |a| mod w
// Truncating division of the values: a = q·b + r with |r| < |b| and r carrying a's sign.
void BigDivMod(const TBigInt& a, const TBigInt& b, TBigInt& quotient, TBigInt& remainder);
// a mod |m| in 0 .. |m|−1 (also for negative a), bit by bit.
void BigMod(const TBigInt& a, const TBigInt& m, TBigInt& out);
// The same value as BigMod, by doubling the divisor up and halving it back down.
void BigModDoubling(const TBigInt& a, const TBigInt& m, TBigInt& out);

void BigShl1(TBigInt& n);
void BigShr1(TBigInt& n);
void BigShl(TBigInt& n, int bits);
void BigShr(TBigInt& n, int bits);
void BigShlLimbs(TBigInt& n, int limbs);
void BigShlInto(const TBigInt& a, TBigInt& out, int bits);
void BigShrInto(const TBigInt& a, TBigInt& out, int bits);

// Binary extended Euclid on |a| and |b| (both non-zero): g = gcd, s the coefficient of a,
// made non-negative and below |b|; when g = 1, s = a⁻¹ mod b.
void BigExtGcd(const TBigInt& a, const TBigInt& b, TBigInt& g, TBigInt& s);

// One Montgomery product of 32-bit limbs: out = a·b·2^(−32k) mod m, with k the limb count
// of m and mPrime = −m⁻¹ mod 2^32; a and b below m. The result has exactly k limbs.
void BigMontMul(const TBigInt& a, const TBigInt& b, const TBigInt& m, int k, std::uint32_t mPrime,
                TBigInt& out);
// out = base^exponent mod modulus (odd). Before each exponent step `cancel` is asked (null:
// never); on cancellation it raises "Mathematical operation canceled" when raiseOnCancel is
// set, else returns false without writing out. An exponent of zero gives 1 mod modulus.
bool BigModPow(const TBigInt& base, const TBigInt& exponent, const TBigInt& modulus,
               bool raiseOnCancel, TBigCancelCallback cancel, void* context1, void* context2,
               TBigInt& out);
void BigModPow(const TBigInt& base, const TBigInt& exponent, const TBigInt& modulus, TBigInt& out);

// --- randomness and primes (the process-wide generator)
void BigRandomLimbs(TBigInt& n, int limbs);      // whole 32-bit outputs, not trimmed
void BigRandomBytes(TBigInt& n, std::size_t k);  // k random bytes, not trimmed
// Trial division by the first 512 table primes, then 8 Miller-Rabin rounds. A cancellation
// answers false (or raises when raiseOnCancel).
bool BigIsProbablePrime(const TBigInt& n, bool raiseOnCancel = false,
                        TBigCancelCallback cancel = nullptr, void* context1 = nullptr,
                        void* context2 = nullptr);
// A random prime of exactly `bits` bits (2 .. 24576), the top one or two bits set. Returns
// false when canceled without raising (n unchanged).
bool BigRandomPrime(TBigInt& n, int bits, bool twoTopBits, bool raiseOnCancel = false,
                    TBigCancelCallback cancel = nullptr, void* context1 = nullptr,
                    void* context2 = nullptr);

// --- conversions
void BigFromHex(TBigInt& n, std::string_view text);
std::string BigToHex(const TBigInt& n);  // "-" if negative, then 8 upper-case digits per limb
void BigFromBytes(TBigInt& n, std::span<const std::uint8_t> bytes);  // big-endian, sign kept
void BigFromBytes(TBigInt& n, std::string_view bytes);
// Writes exactly 4·count bytes, most significant limb first; returns that length.
std::size_t BigToBytes(const TBigInt& n, std::span<std::uint8_t> out);

// The small-prime table: the first 2048 primes, 2 .. 17863.
inline constexpr int kSmallPrimeCount = 2048;
std::span<const std::uint32_t> SmallPrimes();

}  // namespace pelorin
