#pragma once
// Scalars modulo the group order L = 2^252 + 27742317777372353535851937790883648493, as
// 32-byte little-endian strings. Reduction runs bit by bit with a masked conditional
// subtraction, so its time does not depend on the value (signing reduces secret scalars).
#include <cstdint>

namespace pelorin::curve25519 {

// out = in mod L for a 64-byte little-endian number (a SHA-512 digest).
void ScalarReduce64(const std::uint8_t* in, std::uint8_t* out);
// out = (a * b + c) mod L for 32-byte inputs.
void ScalarMulAdd(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c,
                  std::uint8_t* out);
// Whether a 32-byte little-endian value is below L (a canonical signature S). Variable time:
// only ever asked about public values.
bool ScalarIsCanonical(const std::uint8_t* s);

}  // namespace pelorin::curve25519
