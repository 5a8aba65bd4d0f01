#pragma once
// AES S-boxes and round tables, derived at compile time from the field arithmetic of
// FIPS-197 (multiplicative inverse in GF(2^8) mod x^8+x^4+x^3+x+1, then the affine map).
#include <array>
#include <cstdint>

namespace pelorin::cipher::aes {

constexpr std::uint8_t Xtime(std::uint8_t a) {
  return static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0x00));
}

constexpr std::uint8_t GfMul(std::uint8_t a, std::uint8_t b) {
  std::uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = Xtime(a);
    b >>= 1;
  }
  return r;
}

constexpr std::array<std::uint8_t, 256> MakeSbox() {
  std::array<std::uint8_t, 256> s{};
  for (int x = 0; x < 256; ++x) {
    std::uint8_t inv = 0;
    for (int y = 1; y < 256 && x; ++y)
      if (GfMul(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)) == 1)
        inv = static_cast<std::uint8_t>(y);
    std::uint8_t b = inv, r = inv;
    for (int i = 0; i < 4; ++i) {
      b = static_cast<std::uint8_t>((b << 1) | (b >> 7));
      r ^= b;
    }
    s[x] = static_cast<std::uint8_t>(r ^ 0x63);
  }
  return s;
}

constexpr std::array<std::uint8_t, 256> Invert(const std::array<std::uint8_t, 256>& s) {
  std::array<std::uint8_t, 256> inv{};
  for (int x = 0; x < 256; ++x) inv[s[x]] = static_cast<std::uint8_t>(x);
  return inv;
}

inline constexpr std::array<std::uint8_t, 256> kSbox = MakeSbox();
inline constexpr std::array<std::uint8_t, 256> kInvSbox = Invert(kSbox);

constexpr std::uint32_t Word(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return (std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d;
}
constexpr std::uint32_t RotateRight8(std::uint32_t w, int times) {
  for (int i = 0; i < times; ++i) w = (w >> 8) | (w << 24);
  return w;
}

// Round tables: table r holds SubBytes+MixColumns of one byte, rotated by r bytes.
// Index 0..3 for encryption (Te) and for the equivalent inverse cipher (Td).
using RoundTables = std::array<std::array<std::uint32_t, 256>, 4>;

constexpr RoundTables MakeEncryptTables() {
  RoundTables t{};
  for (int x = 0; x < 256; ++x) {
    const std::uint8_t s = kSbox[x];
    const std::uint32_t w = Word(GfMul(s, 2), s, s, GfMul(s, 3));
    for (int r = 0; r < 4; ++r) t[r][x] = RotateRight8(w, r);
  }
  return t;
}
constexpr RoundTables MakeDecryptTables() {
  RoundTables t{};
  for (int x = 0; x < 256; ++x) {
    const std::uint8_t s = kInvSbox[x];
    const std::uint32_t w = Word(GfMul(s, 14), GfMul(s, 9), GfMul(s, 13), GfMul(s, 11));
    for (int r = 0; r < 4; ++r) t[r][x] = RotateRight8(w, r);
  }
  return t;
}

inline constexpr RoundTables kTe = MakeEncryptTables();
inline constexpr RoundTables kTd = MakeDecryptTables();

}  // namespace pelorin::cipher::aes
