// Portable GCM engine. GHASH works on the block read as a big-endian 128-bit integer, where
// GCM's bit order makes the field product the carry-less product shifted left by one and
// then reduced by x^128 + x^7 + x^2 + x + 1 in reflected form (the same steps as the
// PCLMULQDQ code). The 64x64 carry-less products come from integer multiplications of
// bit-sliced operands with holes between the bits, so no table is indexed by key data.
#include <cstring>

#include "core/ByteOrder.h"
#include "crypto/aead/GcmEngine.h"
#include "crypto/cipher/BlockCipher.h"
#include "crypto/cipher/KeyWipe.h"

namespace pelorin::aead::detail {

namespace {

// Low 64 bits of the carry-less product. Each mask keeps every fourth bit, so at most 15
// products meet in one position below bit 60 and their carries stay inside the holes.
std::uint64_t ClmulLow(std::uint64_t x, std::uint64_t y) {
  constexpr std::uint64_t m0 = 0x1111111111111111ULL, m1 = m0 << 1, m2 = m0 << 2, m3 = m0 << 3;
  const std::uint64_t x0 = x & m0, x1 = x & m1, x2 = x & m2, x3 = x & m3;
  const std::uint64_t y0 = y & m0, y1 = y & m1, y2 = y & m2, y3 = y & m3;
  std::uint64_t z0 = (x0 * y0) ^ (x1 * y3) ^ (x2 * y2) ^ (x3 * y1);
  std::uint64_t z1 = (x0 * y1) ^ (x1 * y0) ^ (x2 * y3) ^ (x3 * y2);
  std::uint64_t z2 = (x0 * y2) ^ (x1 * y1) ^ (x2 * y0) ^ (x3 * y3);
  std::uint64_t z3 = (x0 * y3) ^ (x1 * y2) ^ (x2 * y1) ^ (x3 * y0);
  return (z0 & m0) | (z1 & m1) | (z2 & m2) | (z3 & m3);
}

std::uint64_t Reverse64(std::uint64_t v) {
  v = ((v >> 1) & 0x5555555555555555ULL) | ((v & 0x5555555555555555ULL) << 1);
  v = ((v >> 2) & 0x3333333333333333ULL) | ((v & 0x3333333333333333ULL) << 2);
  v = ((v >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((v & 0x0F0F0F0F0F0F0F0FULL) << 4);
  return __builtin_bswap64(v);
}

struct U128 {
  std::uint64_t hi, lo;
};

// Full 128-bit carry-less product of two 64-bit values: the high half is the low half of
// the product of the bit-reversed operands, reversed and shifted by one.
U128 Clmul64(std::uint64_t x, std::uint64_t y) {
  return {Reverse64(ClmulLow(Reverse64(x), Reverse64(y))) >> 1, ClmulLow(x, y)};
}

U128 Multiply(U128 a, U128 b) {
  const U128 low = Clmul64(a.lo, b.lo), high = Clmul64(a.hi, b.hi);
  const U128 m1 = Clmul64(a.lo, b.hi), m2 = Clmul64(a.hi, b.lo);
  // 256-bit product as four words, x3 most significant.
  std::uint64_t x0 = low.lo, x1 = low.hi ^ m1.lo ^ m2.lo, x2 = high.lo ^ m1.hi ^ m2.hi,
                x3 = high.hi;
  // Shift left by one (bit-reflected operands give a product one bit short).
  x3 = (x3 << 1) | (x2 >> 63);
  x2 = (x2 << 1) | (x1 >> 63);
  x1 = (x1 << 1) | (x0 >> 63);
  x0 <<= 1;
  // Reduce.
  const std::uint64_t d = x1 ^ (x0 << 63) ^ (x0 << 62) ^ (x0 << 57);
  const std::uint64_t e1 = d >> 1, e0 = (x0 >> 1) | (d << 63);
  const std::uint64_t f1 = d >> 2, f0 = (x0 >> 2) | (d << 62);
  const std::uint64_t g1 = d >> 7, g0 = (x0 >> 7) | (d << 57);
  return {x3 ^ d ^ e1 ^ f1 ^ g1, x2 ^ x0 ^ e0 ^ f0 ^ g0};
}

U128 Load(const std::uint8_t* p) { return {LoadBe64(p), LoadBe64(p + 8)}; }
void Store(std::uint8_t* p, U128 v) {
  StoreBe64(p, v.hi);
  StoreBe64(p + 8, v.lo);
}

class GcmPortable final : public GcmEngine {
 public:
  explicit GcmPortable(std::span<const std::uint8_t> key) : aes_(cipher::NewAesPortable(key)) {
    std::uint8_t h[16] = {};
    aes_->EncryptBlocks(h, h, 1);
    h_ = Load(h);
    cipher::WipeKeyMaterial(h, sizeof h);
  }
  ~GcmPortable() override { cipher::WipeKeyMaterial(&h_, sizeof h_); }

  void EncryptBlock(const std::uint8_t* in, std::uint8_t* out) const override {
    aes_->EncryptBlocks(in, out, 1);
  }

  void CtrXor(const std::uint8_t* counter, const std::uint8_t* in, std::uint8_t* out,
              std::size_t length) const override {
    std::uint8_t block[16], stream[16];
    std::memcpy(block, counter, 16);
    std::uint32_t count = LoadBe32(block + 12);
    while (length) {
      StoreBe32(block + 12, count++);
      aes_->EncryptBlocks(block, stream, 1);
      const std::size_t n = length < 16 ? length : 16;
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(in[i] ^ stream[i]);
      in += n, out += n, length -= n;
    }
    cipher::WipeKeyMaterial(stream, sizeof stream);
  }

  void Ghash(std::uint8_t* y, const std::uint8_t* data, std::size_t length) const override {
    U128 acc = Load(y);
    for (; length;) {
      std::uint8_t block[16] = {};
      const std::size_t n = length < 16 ? length : 16;
      std::memcpy(block, data, n);
      const U128 x = Load(block);
      acc = Multiply({acc.hi ^ x.hi, acc.lo ^ x.lo}, h_);
      data += n, length -= n;
    }
    Store(y, acc);
  }

 private:
  std::unique_ptr<cipher::BlockCipher> aes_;
  U128 h_;
};

}  // namespace

void GfMultiplyPortable(const std::uint8_t* x, const std::uint8_t* y, std::uint8_t* out) {
  Store(out, Multiply(Load(x), Load(y)));
}

std::unique_ptr<GcmEngine> NewGcmEnginePortable(std::span<const std::uint8_t> key) {
  return std::make_unique<GcmPortable>(key);
}

}  // namespace pelorin::aead::detail
