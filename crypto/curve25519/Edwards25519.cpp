/*
 * Implements edwards25519 group operations on Fe: addition through a Cached form of the second
 * operand, doubling, negation, encoding, strict decoding and two scalar multiplications.
 * Constants, the base point and its tables are function-local statics built on first use.
 * EdScalarMultBase walks the secret scalar in 4-bit windows, reading every table entry.
 * EdDoubleScalarMultVartime recodes public scalars into non-adjacent form and uses odd-multiple
 * tables of A and B.
 */
#include "crypto/curve25519/Edwards25519.h"

#include <array>
#include <cstring>

namespace pelorin::curve25519 {

namespace {

// Reads 64 lowercase hex digits as 32 bytes in the given order, which FeFromBytes then treats as
// little-endian.
Fe Constant(const char* hex) {
  std::uint8_t bytes[32];
  for (int i = 0; i < 32; ++i) {
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    bytes[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  return FeFromBytes(bytes);
}

// Little-endian encodings of d = -121665/121666, 2d, sqrt(-1) and the base point B.
const Fe& CurveD() {
  static const Fe d = Constant("a3785913ca4deb75abd841414d0a700098e879777940c78c73fe6f2bee6c0352");
  return d;
}
const Fe& CurveD2() {
  static const Fe d2 = Constant("59f1b226949bd6eb56b183829a14e00030d1f3eef2808e19e7fcdf56dcd90624");
  return d2;
}
const Fe& SqrtMinusOne() {
  static const Fe s = Constant("b0a00e4a271beec478e42fad0618432fa7d7fb3d99004d2b0bdfc14f8024832b");
  return s;
}

// A point prepared for addition: (Y - X, Y + X, 2dT, 2Z).
struct Cached {
  Fe yMinusX, yPlusX, t2d, z2;
};

Cached ToCached(const EdPoint& p) {
  return {FeSub(p.y, p.x), FeAdd(p.y, p.x), FeMul(p.t, CurveD2()), FeAdd(p.z, p.z)};
}

// The identity (0, 1, 1, 0) in cached form: Y - X = 1, Y + X = 1, 2dT = 0, 2Z = 2.
Cached CachedIdentity() { return {FeOne(), FeOne(), FeZero(), {{2, 0, 0, 0, 0}}}; }

// With q.z2 = 2Z2 the result is (EF, GH, FG, EH) as X, Y, Z, T. This costs eight field
// multiplications, so repeated additions of one point should precompute its Cached once.
EdPoint AddCached(const EdPoint& p, const Cached& q) {
  const Fe a = FeMul(FeSub(p.y, p.x), q.yMinusX);
  const Fe b = FeMul(FeAdd(p.y, p.x), q.yPlusX);
  const Fe c = FeMul(p.t, q.t2d);
  const Fe d = FeMul(p.z, q.z2);
  const Fe e = FeSub(b, a), f = FeSub(d, c), g = FeAdd(d, c), h = FeAdd(b, a);
  return {FeMul(e, f), FeMul(g, h), FeMul(f, g), FeMul(e, h)};
}

EdPoint SubCached(const EdPoint& p, const Cached& q) {
  // Negating q flips the sign of x, which swaps Y - X with Y + X and negates T.
  const Cached negated{q.yPlusX, q.yMinusX, FeNeg(q.t2d), q.z2};
  return AddCached(p, negated);
}

void CachedConditionalMove(Cached& to, const Cached& from, std::uint64_t bit) {
  FeConditionalMove(to.yMinusX, from.yMinusX, bit);
  FeConditionalMove(to.yPlusX, from.yPlusX, bit);
  FeConditionalMove(to.t2d, from.t2d, bit);
  FeConditionalMove(to.z2, from.z2, bit);
}

const EdPoint& BasePoint() {
  static const EdPoint b = [] {
    EdPoint p;
    p.x = Constant("1ad5258f602d56c9b2a7259560c72c695cdcd6fd31e2a4c0fe536ecdd3366921");
    p.y = Constant("5866666666666666666666666666666666666666666666666666666666666666");
    p.z = FeOne();
    p.t = FeMul(p.x, p.y);
    return p;
  }();
  return b;
}

// j*B for j = 0..15, for the constant-time fixed-window multiplication.
const std::array<Cached, 16>& BaseTable() {
  static const std::array<Cached, 16> table = [] {
    std::array<Cached, 16> t;
    EdPoint multiple = EdIdentity();
    for (int j = 0; j < 16; ++j) {
      t[j] = ToCached(multiple);
      multiple = EdAdd(multiple, BasePoint());
    }
    return t;
  }();
  return table;
}

// Odd multiples B, 3B, ..., 127B for the verification's width-8 NAF of the base scalar.
const std::array<Cached, 64>& BaseOddMultiples() {
  static const std::array<Cached, 64> table = [] {
    std::array<Cached, 64> t;
    const EdPoint twice = EdDouble(BasePoint());
    EdPoint multiple = BasePoint();
    for (int j = 0; j < 64; ++j) {
      // Entry j holds (2j + 1)B, so odd digit d is found at index d / 2, for example 127 at 63.
      t[j] = ToCached(multiple);
      multiple = EdAdd(multiple, twice);
    }
    return t;
  }();
  return table;
}

// Width-w non-adjacent form: digits odd and below 2^(w-1) in magnitude, at most one non-zero
// digit in any w consecutive positions. 256 digits cover every 32-byte scalar below 2^255.
void NonAdjacentForm(std::int8_t (&digits)[257], const std::uint8_t* scalar, int w) {
  // A fifth word absorbs the carry when a negative digit is added back.
  std::uint64_t k[5] = {};
  std::memcpy(k, scalar, 32);
  const std::int64_t window = 1LL << w, half = window >> 1;
  for (int i = 0; i < 257; ++i) {
    std::int64_t digit = 0;
    if (k[0] & 1) {
      digit = static_cast<std::int64_t>(k[0] & static_cast<std::uint64_t>(window - 1));
      // Example with w = 5: low bits 10111 give 23. That is at least 16, so the digit is -9, and
      // adding 9 makes the low five bits zero, forcing the next four digits to zero.
      if (digit >= half) digit -= window;
      // k -= digit (digit may be negative: then k grows)
      if (digit > 0) {
        std::uint64_t borrow = static_cast<std::uint64_t>(digit);
        for (int j = 0; j < 5 && borrow; ++j) {
          const std::uint64_t before = k[j];
          k[j] -= borrow;
          borrow = before < borrow ? 1 : 0;
        }
      } else {
        std::uint64_t carry = static_cast<std::uint64_t>(-digit);
        for (int j = 0; j < 5 && carry; ++j) {
          k[j] += carry;
          carry = k[j] < carry ? 1 : 0;
        }
      }
    }
    digits[i] = static_cast<std::int8_t>(digit);
    for (int j = 0; j < 4; ++j) k[j] = (k[j] >> 1) | (k[j + 1] << 63);
    k[4] >>= 1;
  }
}

}  // namespace

EdPoint EdIdentity() { return {FeZero(), FeOne(), FeOne(), FeZero()}; }

EdPoint EdAdd(const EdPoint& p, const EdPoint& q) { return AddCached(p, ToCached(q)); }

// Reads only X, Y and Z; the input T is ignored.
EdPoint EdDouble(const EdPoint& p) {
  const Fe a = FeSquare(p.x), b = FeSquare(p.y);
  const Fe zz = FeSquare(p.z);
  const Fe c = FeAdd(zz, zz);
  const Fe e = FeSub(FeSub(FeSquare(FeAdd(p.x, p.y)), a), b);
  const Fe g = FeSub(b, a);  // -A + B
  const Fe f = FeSub(g, c);
  const Fe h = FeNeg(FeAdd(a, b));  // -A - B
  return {FeMul(e, f), FeMul(g, h), FeMul(f, g), FeMul(e, h)};
}

EdPoint EdNegate(const EdPoint& p) { return {FeNeg(p.x), p.y, p.z, FeNeg(p.t)}; }

void EdEncode(std::uint8_t* out, const EdPoint& p) {
  const Fe inverse = FeInvert(p.z);
  const Fe x = FeMul(p.x, inverse), y = FeMul(p.y, inverse);
  FeToBytes(out, y);
  // The canonical y encoding always has bit 255 clear, so that bit can carry the low bit of x.
  out[31] = static_cast<std::uint8_t>(out[31] | (FeIsNegative(x) << 7));
}

bool EdDecode(EdPoint& p, const std::uint8_t* in) {
  // y must be the canonical encoding: re-encoding it must give back the same 255 bits.
  std::uint8_t yBytes[32];
  std::memcpy(yBytes, in, 32);
  const int sign = yBytes[31] >> 7;
  yBytes[31] &= 0x7F;
  const Fe y = FeFromBytes(yBytes);
  std::uint8_t canonical[32];
  FeToBytes(canonical, y);
  if (std::memcmp(canonical, yBytes, 32) != 0) return false;

  // x^2 = (y^2 - 1) / (d y^2 + 1); candidate x = u v^3 (u v^7)^((p-5)/8).
  const Fe yy = FeSquare(y);
  const Fe u = FeCarry(FeSub(yy, FeOne()));
  const Fe v = FeAdd(FeMul(CurveD(), yy), FeOne());
  const Fe v3 = FeMul(FeSquare(v), v);
  const Fe v7 = FeMul(FeSquare(v3), v);
  Fe x = FeMul(FeMul(u, v3), FePow22523(FeMul(u, v7)));
  const Fe vxx = FeMul(v, FeSquare(x));
  // If v x^2 = u, x is a root; if v x^2 = -u, x times sqrt(-1) is a root instead.
  if (!FeEqual(vxx, u)) {
    if (!FeIsZero(FeAdd(vxx, u)))
      return false;  // v x^2 = -u would need sqrt(-1); neither: not on the curve
    x = FeMul(x, SqrtMinusOne());
  }
  if (FeIsZero(x) && sign) return false;
  // Picks whichever of x and -x has its low bit equal to the sign bit.
  if (static_cast<int>(FeIsNegative(x)) != sign) x = FeCarry(FeNeg(x));
  p = {x, y, FeOne(), FeMul(x, y)};
  return true;
}

EdPoint EdScalarMultBase(const std::uint8_t* scalar) {
  const auto& table = BaseTable();
  EdPoint r = EdIdentity();
  for (int i = 63; i >= 0; --i) {
    if (i != 63)
      for (int d = 0; d < 4; ++d) r = EdDouble(r);
    // Nibble i sits in byte i / 2, low half for even i. For i = 63 that is the high nibble of byte
    // 31, so the scan starts at the most significant digit.
    const std::uint64_t nibble = (scalar[i >> 1] >> (4 * (i & 1))) & 15;
    // Read every table entry and keep the wanted one, so the memory access pattern does
    // not depend on the nibble.
    Cached selected = CachedIdentity();
    for (std::uint64_t j = 0; j < 16; ++j) {
      // j ^ nibble is 0 only for the wanted entry, and 0 - 1 wraps to all ones with the top bit
      // set. For other entries the value is 1 to 15, and minus 1 leaves the top bit clear, so
      // equal is 1 for exactly one j.
      const std::uint64_t equal = ((j ^ nibble) - 1) >> 63;
      CachedConditionalMove(selected, table[j], equal);
    }
    // The addition runs for every nibble, because a zero nibble selects the identity.
    r = AddCached(r, selected);
  }
  return r;
}

EdPoint EdDoubleScalarMultVartime(const std::uint8_t* a, const EdPoint& point,
                                  const std::uint8_t* b) {
  std::int8_t nafA[257], nafB[257];
  NonAdjacentForm(nafA, a, 5);
  NonAdjacentForm(nafB, b, 8);
  // Odd multiples A, 3A, ..., 15A.
  Cached oddA[8];
  const EdPoint twice = EdDouble(point);
  EdPoint multiple = point;
  for (int j = 0; j < 8; ++j) {
    oddA[j] = ToCached(multiple);
    multiple = EdAdd(multiple, twice);
  }
  const auto& oddB = BaseOddMultiples();
  // Skips leading zero digits of both recodings. If both scalars are zero, top ends at -1 and the
  // identity is returned.
  int top = 256;
  while (top >= 0 && nafA[top] == 0 && nafB[top] == 0) --top;
  EdPoint r = EdIdentity();
  for (int i = top; i >= 0; --i) {
    r = EdDouble(r);
    // A positive digit d adds dA from oddA[d / 2], and a negative one subtracts |d|A. These
    // branches depend on the scalars.
    if (nafA[i] > 0)
      r = AddCached(r, oddA[nafA[i] / 2]);
    else if (nafA[i] < 0)
      r = SubCached(r, oddA[-nafA[i] / 2]);
    if (nafB[i] > 0)
      r = AddCached(r, oddB[nafB[i] / 2]);
    else if (nafB[i] < 0)
      r = SubCached(r, oddB[-nafB[i] / 2]);
  }
  return r;
}

bool EdEqual(const EdPoint& p, const EdPoint& q) {
  // Compares x and y as X1 Z2 = X2 Z1 and Y1 Z2 = Y2 Z1, which needs no inversion.
  return FeEqual(FeMul(p.x, q.z), FeMul(q.x, p.z)) && FeEqual(FeMul(p.y, q.z), FeMul(q.y, p.z));
}

}  // namespace pelorin::curve25519
