// BigMontMul (the 32-bit Montgomery product as an operation of its own) and BigModPow, which
// runs on the 64-bit Montgomery kernel with sliding windows: same results, a quarter of the
// word multiplications and far fewer products than bit-by-bit square-and-multiply.
#include <array>
#include <cstring>

#include "crypto/bigint/BigInt.h"
#include "crypto/bigint/BigIntDetail.h"
#include "crypto/bigint/Montgomery.h"

namespace pelorin {

using namespace bigint_detail;

void BigMontMul(const TBigInt& a, const TBigInt& b, const TBigInt& m, int k, std::uint32_t mPrime,
                TBigInt& out) {
  if (k <= 0 || k > kBigIntLimbs) Raise(kMathNumberTooLarge);
  auto limb = [](const TBigInt& x, int i) { return i < Used(x) ? x.Limbs[i] : 0u; };
  std::array<std::uint32_t, kBigIntLimbs + 2> t{};
  for (int i = 0; i < k; ++i) {
    const std::uint64_t ai = limb(a, i);
    std::uint64_t c = 0;
    for (int j = 0; j < k; ++j) {
      c += t[j] + ai * limb(b, j);
      t[j] = static_cast<std::uint32_t>(c);
      c >>= 32;
    }
    c += t[k];
    t[k] = static_cast<std::uint32_t>(c);
    t[k + 1] = static_cast<std::uint32_t>(c >> 32);
    const std::uint64_t u = static_cast<std::uint32_t>(t[0] * mPrime);
    c = (t[0] + u * limb(m, 0)) >> 32;
    for (int j = 1; j < k; ++j) {
      c += t[j] + u * limb(m, j);
      t[j - 1] = static_cast<std::uint32_t>(c);
      c >>= 32;
    }
    c += t[k];
    t[k - 1] = static_cast<std::uint32_t>(c);
    t[k] = t[k + 1] + static_cast<std::uint32_t>(c >> 32);
  }
  // One subtraction when the result is not below m (a result equal to m becomes zero).
  std::array<std::uint32_t, kBigIntLimbs + 1> mm{};
  for (int j = 0; j < k; ++j) mm[j] = limb(m, j);
  if (CompareLimbs(t.data(), k + 1, mm.data(), k) >= 0) {
    std::int64_t borrow = 0;
    for (int j = 0; j <= k; ++j) {
      std::int64_t d = std::int64_t{t[j]} - mm[j] - borrow;
      borrow = d < 0;
      t[j] = static_cast<std::uint32_t>(d);
    }
  }
  std::memcpy(out.Limbs, t.data(), sizeof(std::uint32_t) * k);
  out.Count = k;
  out.Sign = 1;
}

bool BigModPow(const TBigInt& base, const TBigInt& exponent, const TBigInt& modulus,
               bool raiseOnCancel, TBigCancelCallback cancel, void* context1, void* context2,
               TBigInt& out) {
  for (const TBigInt* n : {&base, &exponent, &modulus})
    if (n->Count > kBigIntLimbs) Raise(kMathNumberTooLarge);
  if (IsZero(modulus)) Raise(kMathDivisionByZero);
  if (BigIsEven(modulus)) Raise(kMathEvenModulus);
  if (exponent.Sign == 0 && !IsZero(exponent)) Raise(kMathNegativeExponent);

  PBigInt one = BigNew();
  if (CompareMagnitude(modulus, *one) == 0) {  // everything is 0 mod 1
    SetWord(out, 0);
    return true;
  }
  TMontgomery mont(modulus);
  TMontgomery::Words x;
  if (base.Sign == 0 || CompareMagnitude(base, modulus) >= 0) {
    PBigInt reduced = BigNew();
    BigMod(base, modulus, *reduced);
    mont.Load(*reduced, x.data());
  } else {
    mont.Load(base, x.data());
  }
  mont.ToMont(x.data(), x.data());
  if (!mont.Pow(x.data(), exponent, x.data(), TCancelCheck{cancel, context1, context2})) {
    if (raiseOnCancel) Raise(kMathCanceled);
    return false;
  }
  mont.FromMont(x.data(), x.data());
  mont.Store(x.data(), out);
  return true;
}

void BigModPow(const TBigInt& base, const TBigInt& exponent, const TBigInt& modulus, TBigInt& out) {
  BigModPow(base, exponent, modulus, false, nullptr, nullptr, nullptr, out);
}

}  // namespace pelorin
