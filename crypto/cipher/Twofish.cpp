// Twofish (Schneier et al., 1998) with full-key tables: the key-dependent S-boxes are folded
// with the MDS matrix into four 256-entry word tables at key setup, so g() is four lookups.
#include <array>
#include <stdexcept>

#include "core/ByteOrder.h"
#include "crypto/cipher/BlockCipher.h"
#include "crypto/cipher/KeyWipe.h"

namespace pelorin::cipher {

namespace {

using Nibbles = std::uint8_t[16];

// The fixed permutations q0 and q1, each built from four 4-bit tables.
constexpr Nibbles kQ0[4] = {
    {0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
    {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
    {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
    {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}};
constexpr Nibbles kQ1[4] = {
    {0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
    {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
    {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
    {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}};

// Builds a 256-entry byte permutation from four 4-bit tables. The byte is split into nibbles a and
// b, mixed, passed through t[0] and t[1], mixed again, and passed through t[2] and t[3]. It is
// then reassembled with t[3]'s result as the high nibble. Being constexpr, both tables are
// computed at compile time.
constexpr std::array<std::uint8_t, 256> MakeQ(const Nibbles (&t)[4]) {
  std::array<std::uint8_t, 256> q{};
  // Rotates a nibble right by one: ror4(1) = 8 and ror4(6) = 3.
  auto ror4 = [](int x) { return ((x >> 1) | (x << 3)) & 15; };
  for (int x = 0; x < 256; ++x) {
    int a = x >> 4, b = x & 15;
    int a1 = a ^ b, b1 = (a ^ ror4(b) ^ (8 * a)) & 15;
    int a2 = t[0][a1], b2 = t[1][b1];
    int a3 = a2 ^ b2, b3 = (a2 ^ ror4(b2) ^ (8 * a2)) & 15;
    q[x] = static_cast<std::uint8_t>(16 * t[3][b3] + t[2][a3]);
  }
  return q;
}

constexpr auto kQ0Table = MakeQ(kQ0);
constexpr auto kQ1Table = MakeQ(kQ1);

// Multiplies in GF(2^8) by shift-and-add. Each set bit of b, lowest first, XORs the current x into
// r, and x is doubled after each step. When doubling sets bit 8, XOR with poly reduces it. Both
// polynomials used here have bit 8 set, so x stays below 256. b = 0 returns 0.
constexpr std::uint8_t GfMul(std::uint8_t a, std::uint8_t b, unsigned poly) {
  unsigned r = 0, x = a;
  for (; b; b >>= 1) {
    if (b & 1) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= poly;
  }
  return static_cast<std::uint8_t>(r);
}

constexpr std::uint8_t kMds[4][4] = {{0x01, 0xEF, 0x5B, 0x5B},
                                     {0x5B, 0xEF, 0xEF, 0x01},
                                     {0xEF, 0x5B, 0x01, 0xEF},
                                     {0xEF, 0x01, 0xEF, 0x5B}};
constexpr unsigned kMdsPoly = 0x169;
constexpr std::uint8_t kRs[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                                    {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                                    {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                                    {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};
constexpr unsigned kRsPoly = 0x14D;

// kMdsColumn[j][y] = column j of the MDS matrix times y, as a little-endian word.
constexpr std::array<std::array<std::uint32_t, 256>, 4> MakeMdsColumns() {
  std::array<std::array<std::uint32_t, 256>, 4> t{};
  for (int j = 0; j < 4; ++j)
    for (int y = 0; y < 256; ++y) {
      std::uint32_t w = 0;
      for (int i = 0; i < 4; ++i)
        w |= std::uint32_t{GfMul(static_cast<std::uint8_t>(y), kMds[i][j], kMdsPoly)} << (8 * i);
      t[j][y] = w;
    }
  return t;
}
constexpr auto kMdsColumn = MakeMdsColumns();

inline std::uint8_t Byte(std::uint32_t w, int i) { return static_cast<std::uint8_t>(w >> (8 * i)); }

// The q-permutation chain of h() for byte position `pos` with key words l[0..k-1].
std::uint8_t QChain(int pos, std::uint8_t y, const std::uint32_t* l, int k) {
  // Which permutation each stage applies, per byte position, from the k=4 stage down to the last.
  static constexpr bool kUseQ1[4][5] = {
      {true, true, false, false, true},   // byte 0: q1 (k=4), q1 (k>=3), q0, q0, q1
      {false, true, true, false, false},  // byte 1: q0, q1, q1, q0, q0
      {false, false, false, true, true},  // byte 2: q0, q0, q0, q1, q1
      {true, false, true, true, false}};  // byte 3: q1, q0, q1, q1, q0
  auto q = [](bool one, std::uint8_t x) { return one ? kQ1Table[x] : kQ0Table[x]; };
  // With 16-byte keys (k = 2) the first two stages are skipped, so the chain is q, xor l[1], q,
  // xor l[0], q. Each key word contributes its byte at the same position pos.
  if (k == 4) y = q(kUseQ1[pos][0], y) ^ Byte(l[3], pos);
  if (k >= 3) y = q(kUseQ1[pos][1], y) ^ Byte(l[2], pos);
  y = q(kUseQ1[pos][2], y) ^ Byte(l[1], pos);
  y = q(kUseQ1[pos][3], y) ^ Byte(l[0], pos);
  return q(kUseQ1[pos][4], y);
}

std::uint32_t H(std::uint32_t x, const std::uint32_t* l, int k) {
  std::uint32_t z = 0;
  for (int pos = 0; pos < 4; ++pos) z ^= kMdsColumn[pos][QChain(pos, Byte(x, pos), l, k)];
  return z;
}

class Twofish final : public BlockCipher {
 public:
  // Precondition: key is 16, 24 or 32 bytes, which NewTwofish checks. The arrays below hold at
  // most four words, and only the first k entries are filled.
  explicit Twofish(std::span<const std::uint8_t> key) {
    const int k = static_cast<int>(key.size() / 8);
    std::uint32_t even[4], odd[4], s[4];
    for (int i = 0; i < k; ++i) {
      even[i] = LoadLe32(key.data() + 8 * i);
      odd[i] = LoadLe32(key.data() + 8 * i + 4);
      std::uint32_t si = 0;
      for (int row = 0; row < 4; ++row) {
        std::uint8_t v = 0;
        for (int c = 0; c < 8; ++c) v ^= GfMul(key[8 * i + c], kRs[row][c], kRsPoly);
        si |= std::uint32_t{v} << (8 * row);
      }
      s[k - 1 - i] = si;  // the S vector runs from S_{k-1} down to S_0
    }
    // Multiplying by rho copies a byte value into all four bytes: for i = 3, 2 * i * rho is
    // 0x06060606.
    constexpr std::uint32_t rho = 0x01010101;
    for (int i = 0; i < 20; ++i) {
      const std::uint32_t a = H(2 * i * rho, even, k);
      const std::uint32_t b = Rotl32(H((2 * i + 1) * rho, odd, k), 8);
      // Mixes a and b in wrapping 32-bit arithmetic. Words 0 to 3 whiten the input, 4 to 7 the
      // output, and 8 to 39 key the 16 rounds, two words per round.
      subkeys_[2 * i] = a + b;
      subkeys_[2 * i + 1] = Rotl32(a + 2 * b, 9);
    }
    for (int pos = 0; pos < 4; ++pos)
      for (int x = 0; x < 256; ++x)
        g_[pos][x] = kMdsColumn[pos][QChain(pos, static_cast<std::uint8_t>(x), s, k)];
    // Only the first k words were written, and wiping the whole arrays covers every key size.
    WipeKeyMaterial(even, sizeof even);
    WipeKeyMaterial(odd, sizeof odd);
    WipeKeyMaterial(s, sizeof s);
  }
  ~Twofish() override {
    WipeKeyMaterial(subkeys_, sizeof subkeys_);
    WipeKeyMaterial(g_, sizeof g_);
  }

  std::size_t BlockSize() const override { return 16; }

  // Handles blocks consecutive 16-byte blocks, and zero does nothing. Each block is fully loaded
  // before any word is stored, so in and out may be the same buffer.
  void EncryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const override {
    const std::uint32_t* k = subkeys_;
    for (; blocks; --blocks, in += 16, out += 16) {
      std::uint32_t r0 = LoadLe32(in) ^ k[0], r1 = LoadLe32(in + 4) ^ k[1];
      std::uint32_t r2 = LoadLe32(in + 8) ^ k[2], r3 = LoadLe32(in + 12) ^ k[3];
      // Two rounds per iteration. Instead of swapping halves, the second round swaps the roles of
      // (r0, r1) and (r2, r3), so round r uses k[2r + 8] and k[2r + 9] and round r + 1 uses the
      // next two.
      for (int round = 0; round < 16; round += 2) {
        std::uint32_t t0 = G(r0), t1 = G(Rotl32(r1, 8));
        r2 = Rotr32(r2 ^ (t0 + t1 + k[2 * round + 8]), 1);
        r3 = Rotl32(r3, 1) ^ (t0 + 2 * t1 + k[2 * round + 9]);
        t0 = G(r2), t1 = G(Rotl32(r3, 8));
        r0 = Rotr32(r0 ^ (t0 + t1 + k[2 * round + 10]), 1);
        r1 = Rotl32(r1, 1) ^ (t0 + 2 * t1 + k[2 * round + 11]);
      }
      // Storing r2 and r3 first undoes the swap the last round would have made.
      StoreLe32(out, r2 ^ k[4]), StoreLe32(out + 4, r3 ^ k[5]);
      StoreLe32(out + 8, r0 ^ k[6]), StoreLe32(out + 12, r1 ^ k[7]);
    }
  }

  void DecryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const override {
    const std::uint32_t* k = subkeys_;
    for (; blocks; --blocks, in += 16, out += 16) {
      // The ciphertext holds the swapped halves, so it reloads into r2, r3, r0, r1 and output
      // whitening is removed first.
      std::uint32_t r2 = LoadLe32(in) ^ k[4], r3 = LoadLe32(in + 4) ^ k[5];
      std::uint32_t r0 = LoadLe32(in + 8) ^ k[6], r1 = LoadLe32(in + 12) ^ k[7];
      for (int round = 14; round >= 0; round -= 2) {
        std::uint32_t t0 = G(r2), t1 = G(Rotl32(r3, 8));
        // Inverts the encryption steps. There r0 became Rotr32(r0 ^ F, 1), so here it is rotated
        // left and then XORed; r1 was rotated and then XORed, so here it is XORed and then rotated
        // right.
        r0 = Rotl32(r0, 1) ^ (t0 + t1 + k[2 * round + 10]);
        r1 = Rotr32(r1 ^ (t0 + 2 * t1 + k[2 * round + 11]), 1);
        t0 = G(r0), t1 = G(Rotl32(r1, 8));
        r2 = Rotl32(r2, 1) ^ (t0 + t1 + k[2 * round + 8]);
        r3 = Rotr32(r3 ^ (t0 + 2 * t1 + k[2 * round + 9]), 1);
      }
      StoreLe32(out, r0 ^ k[0]), StoreLe32(out + 4, r1 ^ k[1]);
      StoreLe32(out + 8, r2 ^ k[2]), StoreLe32(out + 12, r3 ^ k[3]);
    }
  }

 private:
  std::uint32_t G(std::uint32_t x) const {
    return g_[0][Byte(x, 0)] ^ g_[1][Byte(x, 1)] ^ g_[2][Byte(x, 2)] ^ g_[3][Byte(x, 3)];
  }

  std::uint32_t subkeys_[40];
  std::uint32_t g_[4][256];  // key-dependent S-box folded with MDS column, per byte position
};

}  // namespace

std::unique_ptr<BlockCipher> NewTwofish(std::span<const std::uint8_t> key) {
  // The length is checked before construction because the constructor derives k from it.
  if (key.size() != 16 && key.size() != 24 && key.size() != 32)
    throw std::invalid_argument("Twofish key must be 16, 24 or 32 bytes");
  return std::make_unique<Twofish>(key);
}

}  // namespace pelorin::cipher
