// Signed addition, subtraction and schoolbook multiplication, and the single-word forms.
// Results are formed in a local buffer and committed at the end, so an output may alias an
// input and an overflow leaves every argument unchanged.
#include <array>
#include <cstring>

#include "crypto/bigint/BigInt.h"
#include "crypto/bigint/BigIntDetail.h"

namespace pelorin {

using namespace bigint_detail;

namespace {

// A result under construction: one limb more than the capacity to catch overflow.
struct TWide {
  std::array<std::uint32_t, kBigIntLimbs + 1> limbs;
  int count = 0;
};

void Commit(const TWide& w, std::uint8_t sign, TBigInt& out) {
  int count = Significant(w.limbs.data(), w.count);
  if (count > kBigIntLimbs) Raise(kMathNumberTooLarge);
  if (count == 0) {
    SetWord(out, 0);
    return;
  }
  std::memcpy(out.Limbs, w.limbs.data(), sizeof(std::uint32_t) * count);
  out.Count = count;
  out.Sign = sign;
}

// |a| + |b|
void AddMagnitudes(const std::uint32_t* a, int an, const std::uint32_t* b, int bn, TWide& w) {
  if (an < bn) {
    std::swap(a, b);
    std::swap(an, bn);
  }
  std::uint64_t carry = 0;
  for (int i = 0; i < an; ++i) {
    carry += std::uint64_t{a[i]} + (i < bn ? b[i] : 0);
    w.limbs[i] = static_cast<std::uint32_t>(carry);
    carry >>= 32;
  }
  w.limbs[an] = static_cast<std::uint32_t>(carry);
  w.count = an + 1;
}

// |a| − |b| for |a| ≥ |b|
void SubMagnitudes(const std::uint32_t* a, int an, const std::uint32_t* b, int bn, TWide& w) {
  std::int64_t borrow = 0;
  for (int i = 0; i < an; ++i) {
    std::int64_t d = std::int64_t{a[i]} - (i < bn ? b[i] : 0) - borrow;
    borrow = d < 0;
    w.limbs[i] = static_cast<std::uint32_t>(d);
  }
  w.count = an;
}

// sign(a)·|a| + sign(b)·|b| with b's sign given explicitly (negated for subtraction).
void AddSigned(const TBigInt& a, const TBigInt& b, std::uint8_t bSign, TBigInt& out) {
  TWide w;
  int an = Used(a), bn = Used(b);
  std::uint8_t sign;
  if (a.Sign == bSign) {
    AddMagnitudes(a.Limbs, an, b.Limbs, bn, w);
    sign = a.Sign;
  } else if (CompareMagnitude(a, b) >= 0) {
    SubMagnitudes(a.Limbs, an, b.Limbs, bn, w);
    sign = a.Sign;
  } else {
    SubMagnitudes(b.Limbs, bn, a.Limbs, an, w);
    sign = bSign;
  }
  Commit(w, sign, out);
}

void AddWordSigned(const TBigInt& a, std::uint32_t v, bool subtract, TBigInt& out) {
  TWide w;
  std::uint32_t word[1] = {v};
  int an = Used(a);
  std::uint8_t sign = a.Sign;
  if (!subtract) {
    AddMagnitudes(a.Limbs, an, word, 1, w);
  } else if (CompareLimbs(a.Limbs, an, word, 1) >= 0) {
    SubMagnitudes(a.Limbs, an, word, 1, w);
  } else {
    SubMagnitudes(word, 1, a.Limbs, an, w);
    sign = a.Sign ? 0 : 1;
  }
  Commit(w, sign, out);
}

}  // namespace

void BigAdd(const TBigInt& a, const TBigInt& b, TBigInt& out) { AddSigned(a, b, b.Sign, out); }

void BigSub(const TBigInt& a, const TBigInt& b, TBigInt& out) {
  AddSigned(a, b, b.Sign ? 0 : 1, out);
}

void BigAddWord(const TBigInt& a, std::uint32_t w, TBigInt& out) {
  AddWordSigned(a, w, false, out);
}

void BigSubWord(const TBigInt& a, std::uint32_t w, TBigInt& out) { AddWordSigned(a, w, true, out); }

void BigInc(TBigInt& n) {
  // Moving towards +infinity: a negative number's magnitude shrinks.
  AddWordSigned(n, 1, n.Sign == 0 && !IsZero(n), n);
}

void BigDec(TBigInt& n) {
  if (IsZero(n)) {
    SetWord(n, 1);
    n.Sign = 0;
    return;
  }
  AddWordSigned(n, 1, n.Sign != 0, n);
}

void BigMulWord(const TBigInt& a, std::uint32_t v, TBigInt& out) {
  TWide w;
  int an = Used(a);
  std::uint64_t carry = 0;
  for (int i = 0; i < an; ++i) {
    carry += std::uint64_t{a.Limbs[i]} * v;
    w.limbs[i] = static_cast<std::uint32_t>(carry);
    carry >>= 32;
  }
  w.limbs[an] = static_cast<std::uint32_t>(carry);
  w.count = an + 1;
  Commit(w, a.Sign, out);
}

void BigMul(const TBigInt& a, const TBigInt& b, TBigInt& out) {
  int an = Significant(a), bn = Significant(b);
  if (an == 0 || bn == 0) {
    SetWord(out, 0);
    return;
  }
  if (an + bn - 1 > kBigIntLimbs) Raise(kMathNumberTooLarge);  // at least an+bn−1 limbs
  if (an < bn) return BigMul(b, a, out);                       // longer operand first
  std::array<std::uint32_t, 2 * kBigIntLimbs> product{};
  for (int j = 0; j < bn; ++j) {
    std::uint64_t carry = 0;
    std::uint64_t bj = b.Limbs[j];
    for (int i = 0; i < an; ++i) {
      carry += std::uint64_t{a.Limbs[i]} * bj + product[i + j];
      product[i + j] = static_cast<std::uint32_t>(carry);
      carry >>= 32;
    }
    product[an + j] = static_cast<std::uint32_t>(carry);
  }
  int count = Significant(product.data(), an + bn);
  if (count > kBigIntLimbs) Raise(kMathNumberTooLarge);
  std::memcpy(out.Limbs, product.data(), sizeof(std::uint32_t) * count);
  out.Count = count;
  out.Sign = a.Sign == b.Sign ? 1 : 0;
}

void BigDivWord(const TBigInt& a, std::uint32_t w, TBigInt& quotient, TBigInt& remainder) {
  if (w == 0) Raise(kMathDivisionByZero);
  int an = Used(a);
  std::uint8_t sign = a.Sign;
  std::uint64_t rest = 0;
  for (int i = an - 1; i >= 0; --i) {
    rest = (rest << 32) | a.Limbs[i];
    quotient.Limbs[i] = static_cast<std::uint32_t>(rest / w);
    rest %= w;
  }
  quotient.Count = an;
  quotient.Sign = sign;
  Normalize(quotient);
  if (IsZero(quotient)) quotient.Sign = 1;
  if (&remainder != &quotient) SetWord(remainder, static_cast<std::uint32_t>(rest));
}

std::uint32_t BigRemWord(const TBigInt& a, std::uint32_t w) {
  if (w == 0) Raise(kMathDivisionByZero);
  std::uint64_t rest = 0;
  for (int i = Used(a) - 1; i >= 0; --i) rest = ((rest << 32) | a.Limbs[i]) % w;
  return static_cast<std::uint32_t>(rest);
}

}  // namespace pelorin
