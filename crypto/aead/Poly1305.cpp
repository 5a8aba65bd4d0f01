// Poly1305: h = (h + block) * r mod 2^130 - 5, limbs of 44, 44 and 42 bits. With
// 2^130 = 5 (mod p), a product term at 2^132 folds back as 20 times itself.
#include "crypto/aead/Poly1305.h"

#include "crypto/aead/Poly1305Ifma.h"

#include <cstring>

#include "core/ByteOrder.h"
#include "crypto/cipher/KeyWipe.h"

namespace pelorin::aead {

namespace {

// 128-bit unsigned type for the 64x64 limb products; __extension__ stops pedantic builds from
// warning about the non-standard type.
__extension__ typedef unsigned __int128 u128;
// Widths 44 + 44 + 42 = 130 bits: limb 2 covers bits 88..129, and anything from bit 130 up folds
// back times 5.
constexpr std::uint64_t kMask44 = (1ULL << 44) - 1;
constexpr std::uint64_t kMask42 = (1ULL << 42) - 1;

// memcpy reads eight bytes from any alignment without breaking aliasing rules.
inline std::uint64_t LoadLe64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// a * b mod p on 44/44/42-bit limbs (the same folding as the block loop).
void MulMod(const std::uint64_t* a, const std::uint64_t* b, std::uint64_t* out) {
  // The product of limbs i and j sits at 2^(44(i+j)). a1*b2 and a2*b1 land at 2^132, which is 20
  // mod p, in limb 0. a2*b2 lands at 2^176 = 2^132 * 2^44, which is 20 in limb 1. That is why b[1]
  // and b[2] are multiplied by 20 first.
  const std::uint64_t b1x20 = b[1] * 20, b2x20 = b[2] * 20;
  const u128 d0 = u128(a[0]) * b[0] + u128(a[1]) * b2x20 + u128(a[2]) * b1x20;
  u128 d1 = u128(a[0]) * b[1] + u128(a[1]) * b[0] + u128(a[2]) * b2x20;
  u128 d2 = u128(a[0]) * b[2] + u128(a[1]) * b[1] + u128(a[2]) * b[0];
  // One carry pass leaves the result only partly reduced: h0 and h2 fit their widths, but h1 can
  // exceed 2^44 by the last carry.
  std::uint64_t h0 = static_cast<std::uint64_t>(d0) & kMask44;
  d1 += d0 >> 44;
  std::uint64_t h1 = static_cast<std::uint64_t>(d1) & kMask44;
  d2 += d1 >> 44;
  std::uint64_t h2 = static_cast<std::uint64_t>(d2) & kMask42;
  // Bits at and above 2^130 sit in d2 >> 42 and come back as 5 times their value.
  h0 += static_cast<std::uint64_t>(d2 >> 42) * 5;
  h1 += h0 >> 44;
  h0 &= kMask44;
  out[0] = h0, out[1] = h1, out[2] = h2;
}

// Below this many blocks the vector set-up (the powers of r) is not worth it.
constexpr std::size_t kVectorMinimumBlocks = 32;

}  // namespace

// The vector path is chosen once per object; kPortable or a processor without IFMA keeps every
// block on the scalar loop.
Poly1305::Poly1305(std::span<const std::uint8_t, kKeySize> key,
                   Poly1305Implementation implementation)
    : vector_(implementation == Poly1305Implementation::kFastest &&
              detail::Poly1305IfmaAvailable()) {
  // r is clamped as the RFC says: top four bits of bytes 3, 7, 11, 15 and low two bits of
  // bytes 4, 8, 12 cleared.
  const std::uint64_t t0 = LoadLe64(key.data()) & 0x0FFFFFFC0FFFFFFFULL;
  // The clamp leaves t1 below 2^60, so r_[2] stays under 2^36 and the limbs times 20 stay small in
  // the u128 sums.
  const std::uint64_t t1 = LoadLe64(key.data() + 8) & 0x0FFFFFFC0FFFFFFCULL;
  // Split of the 128-bit r: bits 0..43, then 44..87 (20 bits of t0 and 24 of t1), then 88..127.
  r_[0] = t0 & kMask44;
  r_[1] = ((t0 >> 44) | (t1 << 20)) & kMask44;
  r_[2] = (t1 >> 24) & kMask42;
  // Bytes 16..31 are s, added to the accumulator only in Final.
  pad_[0] = LoadLe64(key.data() + 16);
  pad_[1] = LoadLe64(key.data() + 24);
}

// Runs whether or not Final did, and also wipes the buffered partial block and the powers of r,
// which Final leaves.
Poly1305::~Poly1305() {
  cipher::WipeKeyMaterial(r_, sizeof r_);
  cipher::WipeKeyMaterial(h_, sizeof h_);
  cipher::WipeKeyMaterial(pad_, sizeof pad_);
  cipher::WipeKeyMaterial(buffer_, sizeof buffer_);
  cipher::WipeKeyMaterial(powers_, sizeof powers_);
}

// Example with the vector path on: 45 blocks send 40 to Poly1305BlocksIfma and the last 5 to
// Blocks; 31 blocks stay scalar.
void Poly1305::WholeBlocks(const std::uint8_t* data, std::size_t blocks) {
  if (vector_ && blocks >= kVectorMinimumBlocks) {
    // r^1..r^8 are computed on the first long input and reused for the life of the object.
    if (!powersReady_) {
      for (int k = 0; k < 3; ++k) powers_[0][k] = r_[k];
      for (int i = 1; i < 8; ++i) MulMod(powers_[i - 1], r_, powers_[i]);
      powersReady_ = true;
    }
    const std::size_t vectorBlocks = blocks & ~std::size_t{7};
    detail::Poly1305BlocksIfma(h_, powers_, data, vectorBlocks);
    data += 16 * vectorBlocks, blocks -= vectorBlocks;
  }
  if (blocks) Blocks(data, blocks, 1);
}

// highBit is the 2^128 bit appended to a block: 1 for full blocks, 0 for Final's block, which
// already carries its 0x01 byte. Counted from bit 88, it is bit 40 of limb 2.
void Poly1305::Blocks(const std::uint8_t* data, std::size_t blocks, std::uint64_t highBit) {
  const std::uint64_t r0 = r_[0], r1 = r_[1], r2 = r_[2];
  // r1 and r2 times 20 serve the product terms that pass 2^130, folded as in MulMod.
  const std::uint64_t s1 = r1 * 20, s2 = r2 * 20;
  std::uint64_t h0 = h_[0], h1 = h_[1], h2 = h_[2];
  for (; blocks; --blocks, data += 16) {
    const std::uint64_t t0 = LoadLe64(data), t1 = LoadLe64(data + 8);
    h0 += t0 & kMask44;
    h1 += ((t0 >> 44) | (t1 << 20)) & kMask44;
    h2 += ((t1 >> 24) & kMask42) | (highBit << 40);

    const u128 d0 = u128(h0) * r0 + u128(h1) * s2 + u128(h2) * s1;
    u128 d1 = u128(h0) * r1 + u128(h1) * r0 + u128(h2) * s2;
    u128 d2 = u128(h0) * r2 + u128(h1) * r1 + u128(h2) * r0;

    // Same carry chain as MulMod; h stays partly reduced between blocks, and Final completes the
    // reduction.
    std::uint64_t carry = static_cast<std::uint64_t>(d0 >> 44);
    h0 = static_cast<std::uint64_t>(d0) & kMask44;
    d1 += carry;
    carry = static_cast<std::uint64_t>(d1 >> 44);
    h1 = static_cast<std::uint64_t>(d1) & kMask44;
    d2 += carry;
    carry = static_cast<std::uint64_t>(d2 >> 42);
    h2 = static_cast<std::uint64_t>(d2) & kMask42;
    h0 += carry * 5;
    carry = h0 >> 44;
    h0 &= kMask44;
    h1 += carry;
  }
  h_[0] = h0, h_[1] = h1, h_[2] = h2;
}

// A pending partial block is topped up before any whole block, so bytes are absorbed in message
// order. Example: 5 buffered plus 30 new bytes: 11 complete the buffer, 16 go as one whole block,
// 3 are kept.
void Poly1305::Update(const std::uint8_t* data, std::size_t length) {
  if (buffered_) {
    const std::size_t take = length < 16 - buffered_ ? length : 16 - buffered_;
    std::memcpy(buffer_ + buffered_, data, take);
    buffered_ += take, data += take, length -= take;
    if (buffered_ < 16) return;
    Blocks(buffer_, 1, 1);
    buffered_ = 0;
  }
  if (const std::size_t whole = length / 16) {
    WholeBlocks(data, whole);
    data += 16 * whole, length -= 16 * whole;
  }
  if (length) {
    std::memcpy(buffer_, data, length);
    buffered_ = length;
  }
}

// Does nothing when the message so far is a multiple of 16; otherwise the zeros count as message
// bytes, and the block gets the 2^128 bit like any full block.
void Poly1305::PadToBlock() {
  if (!buffered_) return;
  std::memset(buffer_ + buffered_, 0, 16 - buffered_);
  Blocks(buffer_, 1, 1);
  buffered_ = 0;
}

void Poly1305::Final(std::uint8_t* tag) {
  if (buffered_) {
    // The last partial block carries its 0x01 byte right after the data and no 2^128 bit.
    buffer_[buffered_] = 1;
    // Example: with 3 bytes buffered, 0x01 goes to index 3 and indices 4..15 (12 bytes) are
    // zeroed.
    std::memset(buffer_ + buffered_ + 1, 0, 15 - buffered_);
    Blocks(buffer_, 1, 0);
    buffered_ = 0;
  }
  // Two carry passes bring every limb within its width, so h < 2^130 < 2p and at most one
  // subtraction of p is needed.
  std::uint64_t h0 = h_[0], h1 = h_[1], h2 = h_[2];
  std::uint64_t carry = h1 >> 44;
  h1 &= kMask44, h2 += carry;
  carry = h2 >> 42;
  h2 &= kMask42, h0 += carry * 5;
  carry = h0 >> 44;
  h0 &= kMask44, h1 += carry;
  carry = h1 >> 44;
  h1 &= kMask44, h2 += carry;
  carry = h2 >> 42;
  h2 &= kMask42, h0 += carry * 5;
  carry = h0 >> 44;
  h0 &= kMask44, h1 += carry;

  // g = h + 5 - 2^130; take g when it did not go negative (h >= p), without a branch.
  std::uint64_t g0 = h0 + 5;
  carry = g0 >> 44;
  g0 &= kMask44;
  std::uint64_t g1 = h1 + carry;
  carry = g1 >> 44;
  g1 &= kMask44;
  // Subtracting 2^42 from limb 2 subtracts 2^130; g2 wraps to a value with bit 63 set exactly when
  // h < p.
  std::uint64_t g2 = h2 + carry - (1ULL << 42);
  const std::uint64_t useG = (g2 >> 63) - 1;  // all ones when g2 did not borrow
  h0 = (h0 & ~useG) | (g0 & useG);
  h1 = (h1 & ~useG) | (g1 & useG);
  h2 = (h2 & ~useG) | (g2 & useG & kMask42);

  // Packs the 130-bit h into 128 bits; dropping h2's top two bits and the wrapping u128 addition
  // together give (h + s) mod 2^128.
  const std::uint64_t low = h0 | (h1 << 44);
  const std::uint64_t high = (h1 >> 20) | (h2 << 24);
  const u128 sum = ((u128(high) << 64) | low) + ((u128(pad_[1]) << 64) | pad_[0]);
  const std::uint64_t outLow = static_cast<std::uint64_t>(sum),
                      outHigh = static_cast<std::uint64_t>(sum >> 64);
  std::memcpy(tag, &outLow, 8);
  std::memcpy(tag + 8, &outHigh, 8);
  // With r_ and pad_ zeroed the object is spent; buffer_ and powers_ are left to the destructor.
  cipher::WipeKeyMaterial(h_, sizeof h_);
  cipher::WipeKeyMaterial(r_, sizeof r_);
  cipher::WipeKeyMaterial(pad_, sizeof pad_);
}

// Example: diff 0 gives 0xFFFFFFFF >> 8 with bit 0 set, so true; any diff in 1..255 makes diff - 1
// < 256 and the shift yields 0. Length 0 compares equal.
bool ConstantTimeEqual(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) {
  std::uint32_t diff = 0;
  for (std::size_t i = 0; i < length; ++i) diff |= static_cast<std::uint32_t>(a[i] ^ b[i]);
  // 1 when diff is zero, computed without a data-dependent branch.
  return ((diff - 1) >> 8) & 1;
}

}  // namespace pelorin::aead
