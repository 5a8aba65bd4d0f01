// CAST-128 (RFC 2144): 12 or 16 Feistel rounds of three round-function types; keys of
// 5..16 bytes are zero-padded to 16, and keys of 10 bytes or fewer use 12 rounds.
#include <stdexcept>

#include "core/ByteOrder.h"
#include "crypto/cipher/BlockCipher.h"
#include "crypto/cipher/Cast128SBoxes.h"
#include "crypto/cipher/KeyWipe.h"

namespace pelorin::cipher {

namespace {

using cast128::kSBoxes;
constexpr int S5 = 4, S6 = 5, S7 = 6, S8 = 7;  // indices of the key-schedule boxes

// The key schedule works on 32 bytes: x = bytes 0x00..0x0F, z = bytes 0x10..0x1F.
// A word update: word `dst` = word `src` ^ S5[b0] ^ S6[b1] ^ S7[b2] ^ S8[b3] ^ S_last[b4].
struct WordUpdate {
  std::uint8_t dst, src, b[5], lastBox;
};
// A subkey: S5[b0] ^ S6[b1] ^ S7[b2] ^ S8[b3] ^ S_last[b4].
struct SubkeyLine {
  std::uint8_t b[5], lastBox;
};

constexpr WordUpdate kXToZ[4] = {{4, 0, {0x0D, 0x0F, 0x0C, 0x0E, 0x08}, S7},
                                 {5, 2, {0x10, 0x12, 0x11, 0x13, 0x0A}, S8},
                                 {6, 3, {0x17, 0x16, 0x15, 0x14, 0x09}, S5},
                                 {7, 1, {0x1A, 0x19, 0x1B, 0x18, 0x0B}, S6}};
constexpr WordUpdate kZToX[4] = {{0, 6, {0x15, 0x17, 0x14, 0x16, 0x10}, S7},
                                 {1, 4, {0x00, 0x02, 0x01, 0x03, 0x12}, S8},
                                 {2, 5, {0x07, 0x06, 0x05, 0x04, 0x11}, S5},
                                 {3, 7, {0x0A, 0x09, 0x0B, 0x08, 0x13}, S6}};
// Four groups of four subkeys, taken alternately from z and from x.
constexpr SubkeyLine kSubkeys[4][4] = {{{{0x18, 0x19, 0x17, 0x16, 0x12}, S5},
                                        {{0x1A, 0x1B, 0x15, 0x14, 0x16}, S6},
                                        {{0x1C, 0x1D, 0x13, 0x12, 0x19}, S7},
                                        {{0x1E, 0x1F, 0x11, 0x10, 0x1C}, S8}},
                                       {{{0x03, 0x02, 0x0C, 0x0D, 0x08}, S5},
                                        {{0x01, 0x00, 0x0E, 0x0F, 0x0D}, S6},
                                        {{0x07, 0x06, 0x08, 0x09, 0x03}, S7},
                                        {{0x05, 0x04, 0x0A, 0x0B, 0x07}, S8}},
                                       {{{0x13, 0x12, 0x1C, 0x1D, 0x19}, S5},
                                        {{0x11, 0x10, 0x1E, 0x1F, 0x1C}, S6},
                                        {{0x17, 0x16, 0x18, 0x19, 0x12}, S7},
                                        {{0x15, 0x14, 0x1A, 0x1B, 0x16}, S8}},
                                       {{{0x08, 0x09, 0x07, 0x06, 0x03}, S5},
                                        {{0x0A, 0x0B, 0x05, 0x04, 0x07}, S6},
                                        {{0x0C, 0x0D, 0x03, 0x02, 0x08}, S7},
                                        {{0x0E, 0x0F, 0x01, 0x00, 0x0D}, S8}}};

void Apply(const WordUpdate (&lines)[4], std::uint8_t (&bytes)[32]) {
  for (const auto& u : lines) {
    std::uint32_t w = LoadBe32(bytes + 4 * u.src);
    for (int i = 0; i < 4; ++i) w ^= kSBoxes[S5 + i][bytes[u.b[i]]];
    w ^= kSBoxes[u.lastBox][bytes[u.b[4]]];
    StoreBe32(bytes + 4 * u.dst, w);  // later lines of the step read the bytes just written
  }
}

std::uint32_t Subkey(const SubkeyLine& line, const std::uint8_t (&bytes)[32]) {
  std::uint32_t k = kSBoxes[line.lastBox][bytes[line.b[4]]];
  for (int i = 0; i < 4; ++i) k ^= kSBoxes[S5 + i][bytes[line.b[i]]];
  return k;
}

inline std::uint8_t B(std::uint32_t w, int shift) { return static_cast<std::uint8_t>(w >> shift); }

// Round i (0-based) uses function type i % 3.
inline std::uint32_t F(int type, std::uint32_t d, std::uint32_t km, unsigned kr) {
  const auto& s = kSBoxes;
  std::uint32_t i;
  switch (type) {
    case 0:
      i = Rotl32(km + d, kr);
      return ((s[0][B(i, 24)] ^ s[1][B(i, 16)]) - s[2][B(i, 8)]) + s[3][B(i, 0)];
    case 1:
      i = Rotl32(km ^ d, kr);
      return ((s[0][B(i, 24)] - s[1][B(i, 16)]) + s[2][B(i, 8)]) ^ s[3][B(i, 0)];
    default:
      i = Rotl32(km - d, kr);
      return ((s[0][B(i, 24)] + s[1][B(i, 16)]) ^ s[2][B(i, 8)]) - s[3][B(i, 0)];
  }
}

class Cast128 final : public BlockCipher {
 public:
  explicit Cast128(std::span<const std::uint8_t> key) : rounds_(key.size() <= 10 ? 12 : 16) {
    std::uint8_t bytes[32] = {};
    for (std::size_t i = 0; i < key.size(); ++i) bytes[i] = key[i];
    std::uint32_t k[32];
    for (int half = 0; half < 2; ++half)
      for (int group = 0; group < 4; ++group) {
        Apply(group % 2 == 0 ? kXToZ : kZToX, bytes);
        for (int j = 0; j < 4; ++j)
          k[16 * half + 4 * group + j] = Subkey(kSubkeys[group][j], bytes);
      }
    for (int i = 0; i < 16; ++i) {
      km_[i] = k[i];
      kr_[i] = k[16 + i] & 31;
    }
    WipeKeyMaterial(bytes, sizeof bytes);
    WipeKeyMaterial(k, sizeof k);
  }
  ~Cast128() override {
    WipeKeyMaterial(km_, sizeof km_);
    WipeKeyMaterial(kr_, sizeof kr_);
  }

  std::size_t BlockSize() const override { return 8; }

  void EncryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const override {
    for (; blocks; --blocks, in += 8, out += 8) {
      std::uint32_t l = LoadBe32(in), r = LoadBe32(in + 4);
      for (int i = 0; i < rounds_; ++i) {
        const std::uint32_t t = l ^ F(i % 3, r, km_[i], kr_[i]);
        l = r;
        r = t;
      }
      StoreBe32(out, r), StoreBe32(out + 4, l);
    }
  }
  void DecryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const override {
    for (; blocks; --blocks, in += 8, out += 8) {
      std::uint32_t l = LoadBe32(in), r = LoadBe32(in + 4);
      for (int i = rounds_ - 1; i >= 0; --i) {
        const std::uint32_t t = l ^ F(i % 3, r, km_[i], kr_[i]);
        l = r;
        r = t;
      }
      StoreBe32(out, r), StoreBe32(out + 4, l);
    }
  }

 private:
  int rounds_;
  std::uint32_t km_[16];
  unsigned kr_[16];
};

}  // namespace

std::unique_ptr<BlockCipher> NewCast128(std::span<const std::uint8_t> key) {
  if (key.size() < 5 || key.size() > 16)
    throw std::invalid_argument("CAST-128 key must be 5 to 16 bytes");
  return std::make_unique<Cast128>(key);
}

}  // namespace pelorin::cipher
