#pragma once
// The twisted Edwards curve -x^2 + y^2 = 1 + d x^2 y^2 over GF(2^255 - 19) (edwards25519 of
// RFC 8032) in extended coordinates (X:Y:Z:T), x = X/Z, y = Y/Z, xy = T/Z, with the complete
// addition and doubling formulas for a = -1.
#include <cstdint>

#include "crypto/curve25519/Field25519.h"

namespace pelorin::curve25519 {

struct EdPoint {
  Fe x, y, z, t;
};

EdPoint EdIdentity();
EdPoint EdAdd(const EdPoint& p, const EdPoint& q);
EdPoint EdDouble(const EdPoint& p);
EdPoint EdNegate(const EdPoint& p);

// Encoding of RFC 8032 section 5.1.2: y little-endian with the sign of x in bit 255.
void EdEncode(std::uint8_t* out, const EdPoint& p);
// Decoding of section 5.1.3, strict: y must be below p, the point must be on the curve, and
// x = 0 with the sign bit set is refused. Returns false for any of those.
bool EdDecode(EdPoint& p, const std::uint8_t* in);

// [scalar]B for the base point, constant time in the 32-byte little-endian scalar.
EdPoint EdScalarMultBase(const std::uint8_t* scalar);
// [a]A + [b]B with public scalars (signature verification); variable time.
EdPoint EdDoubleScalarMultVartime(const std::uint8_t* a, const EdPoint& point,
                                  const std::uint8_t* b);

// Equality of the points (cross-multiplied, no inversion).
bool EdEqual(const EdPoint& p, const EdPoint& q);

}  // namespace pelorin::curve25519
