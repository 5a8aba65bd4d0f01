// The ladder follows RFC 7748 section 5: one conditional swap per scalar bit, the same field
// operations for every bit, and a24 = 121665.
#include "crypto/curve25519/X25519.h"

#include <string.h>

#include "crypto/curve25519/Field25519.h"

namespace pelorin::curve25519 {

bool X25519(std::span<const std::uint8_t, 32> scalar, std::span<const std::uint8_t, 32> u,
            std::span<std::uint8_t, 32> out) {
  std::uint8_t k[32];
  for (int i = 0; i < 32; ++i) k[i] = scalar[i];
  k[0] &= 248;
  k[31] &= 127;
  k[31] |= 64;

  const Fe x1 = FeFromBytes(u.data());
  Fe x2 = FeOne(), z2 = FeZero(), x3 = x1, z3 = FeOne();
  std::uint64_t swap = 0;
  for (int t = 254; t >= 0; --t) {
    const std::uint64_t bit = (k[t >> 3] >> (t & 7)) & 1;
    swap ^= bit;
    FeConditionalSwap(x2, x3, swap);
    FeConditionalSwap(z2, z3, swap);
    swap = bit;

    const Fe a = FeAdd(x2, z2), b = FeSub(x2, z2);
    const Fe aa = FeSquare(a), bb = FeSquare(b);
    const Fe e = FeSub(aa, bb);
    const Fe c = FeAdd(x3, z3), d = FeSub(x3, z3);
    const Fe da = FeMul(d, a), cb = FeMul(c, b);
    x3 = FeSquare(FeAdd(da, cb));
    z3 = FeMul(x1, FeSquare(FeSub(da, cb)));
    x2 = FeMul(aa, bb);
    z2 = FeMul(e, FeAdd(aa, FeMulSmall(e, 121665)));
  }
  FeConditionalSwap(x2, x3, swap);
  FeConditionalSwap(z2, z3, swap);
  FeToBytes(out.data(), FeMul(x2, FeInvert(z2)));
  explicit_bzero(k, sizeof k);
  explicit_bzero(&x2, sizeof x2);
  explicit_bzero(&z2, sizeof z2);
  explicit_bzero(&x3, sizeof x3);
  explicit_bzero(&z3, sizeof z3);

  std::uint8_t any = 0;
  for (std::uint8_t b : out) any |= b;
  return any != 0;
}

void X25519PublicKey(std::span<const std::uint8_t, 32> scalar, std::span<std::uint8_t, 32> out) {
  std::uint8_t base[32] = {9};
  X25519(scalar, base, out);
}

}  // namespace pelorin::curve25519
