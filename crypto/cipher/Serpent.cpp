// Serpent (Anderson, Biham, Knudsen), bitsliced: each S-box is applied to 32 nibbles at once.
// Byte order: key and block are read as little-endian 32-bit words, word 0 first. This is
// the convention of the NESSIE test vectors and of Nettle, and the one used for the SSH
// "serpent*-cbc/ctr" names; the AES-submission files print the same values byte-reversed.
// (None of OpenSSH, Dropbear, PuTTY or paramiko offers Serpent, so Nettle is the oracle.)
//
// The S-boxes are evaluated from their algebraic normal form, computed at compile time from
// the 4-bit tables: every output bit is an XOR of AND-monomials of the four input words.
#include <array>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "core/ByteOrder.h"
#include "crypto/cipher/BlockCipher.h"
#include "crypto/cipher/KeyWipe.h"

namespace pelorin::cipher {

namespace {

constexpr std::uint8_t kSBoxes[8][16] = {{3, 8, 15, 1, 10, 6, 5, 11, 14, 13, 4, 2, 7, 0, 9, 12},
                                         {15, 12, 2, 7, 9, 0, 5, 10, 1, 11, 14, 8, 6, 13, 3, 4},
                                         {8, 6, 7, 9, 3, 12, 10, 15, 13, 1, 14, 4, 0, 11, 5, 2},
                                         {0, 15, 11, 8, 12, 9, 6, 3, 13, 1, 2, 4, 10, 7, 5, 14},
                                         {1, 15, 8, 3, 12, 0, 11, 6, 2, 5, 4, 10, 9, 14, 7, 13},
                                         {15, 5, 2, 11, 4, 10, 9, 12, 0, 3, 14, 8, 13, 6, 7, 1},
                                         {7, 2, 12, 5, 8, 4, 6, 11, 14, 9, 1, 15, 13, 3, 10, 0},
                                         {1, 13, 15, 0, 14, 8, 2, 11, 7, 4, 12, 10, 9, 3, 5, 6}};

// anf[box][output bit] has bit m set when monomial m (a set of input words) is in the sum.
using Anf = std::array<std::array<std::uint16_t, 4>, 8>;

constexpr Anf MakeAnf(bool inverse) {
  Anf anf{};
  for (int box = 0; box < 8; ++box) {
    std::uint8_t table[16] = {};
    for (int x = 0; x < 16; ++x) {
      if (inverse)
        table[kSBoxes[box][x]] = static_cast<std::uint8_t>(x);
      else
        table[x] = kSBoxes[box][x];
    }
    for (int bit = 0; bit < 4; ++bit) {
      int f[16];
      for (int x = 0; x < 16; ++x) f[x] = (table[x] >> bit) & 1;
      for (int step = 1; step < 16; step <<= 1)  // Moebius transform
        for (int x = 0; x < 16; ++x)
          if (x & step) f[x] ^= f[x ^ step];
      std::uint16_t mask = 0;
      for (int m = 0; m < 16; ++m) mask |= static_cast<std::uint16_t>(f[m] << m);
      anf[box][bit] = mask;
    }
  }
  return anf;
}

constexpr Anf kForward = MakeAnf(false);
constexpr Anf kInverse = MakeAnf(true);

// The rounds are written once over a word type W: a plain 32-bit word for one block, or a
// vector of four 32-bit lanes that carries four blocks side by side (batches from CTR and
// CBC decryption). Only bitwise operations and fixed shifts are used, so both behave alike.
using Lanes = std::uint32_t __attribute__((vector_size(16)));

template <class W>
inline W Splat(std::uint32_t v) {
  if constexpr (std::is_same_v<W, std::uint32_t>)
    return v;
  else
    return W{v, v, v, v};
}
template <int N, class W>
inline W Rotl(W v) {
  return (v << N) | (v >> (32 - N));
}
template <int N, class W>
inline W Rotr(W v) {
  return (v >> N) | (v << (32 - N));
}

template <class W, const Anf& kTable, int Box, int Bit, std::size_t... M>
inline W OutputBit(const W (&mono)[16], std::index_sequence<M...>) {
  return (((kTable[Box][Bit] >> M) & 1 ? mono[M] : W{}) ^ ...);
}

template <const Anf& kTable, int Box, class W>
inline void ApplySBox(W (&x)[4]) {
  // mono[m] = AND of the input words whose bits are set in m (written out so it stays in
  // registers).
  const W m3 = x[0] & x[1], m5 = x[0] & x[2], m6 = x[1] & x[2], m7 = m3 & x[2];
  const W mono[16] = {~W{},        x[0],      x[1],      m3,          x[2],        m5,
                      m6,          m7,        x[3],      x[0] & x[3], x[1] & x[3], m3 & x[3],
                      x[2] & x[3], m5 & x[3], m6 & x[3], m7 & x[3]};
  constexpr auto all = std::make_index_sequence<16>{};
  const W y0 = OutputBit<W, kTable, Box, 0>(mono, all),
          y1 = OutputBit<W, kTable, Box, 1>(mono, all);
  const W y2 = OutputBit<W, kTable, Box, 2>(mono, all),
          y3 = OutputBit<W, kTable, Box, 3>(mono, all);
  x[0] = y0, x[1] = y1, x[2] = y2, x[3] = y3;
}

// Run-time box number to the compile-time specialisation (used by the key schedule).
template <const Anf& kTable, std::size_t... B>
inline void ApplySBoxNumbered(int box, std::uint32_t (&x)[4], std::index_sequence<B...>) {
  ((box == static_cast<int>(B) ? ApplySBox<kTable, static_cast<int>(B)>(x) : void()), ...);
}

template <class W>
inline void Linear(W (&x)[4]) {
  x[0] = Rotl<13>(x[0]);
  x[2] = Rotl<3>(x[2]);
  x[1] ^= x[0] ^ x[2];
  x[3] ^= x[2] ^ (x[0] << 3);
  x[1] = Rotl<1>(x[1]);
  x[3] = Rotl<7>(x[3]);
  x[0] ^= x[1] ^ x[3];
  x[2] ^= x[3] ^ (x[1] << 7);
  x[0] = Rotl<5>(x[0]);
  x[2] = Rotl<22>(x[2]);
}

template <class W>
inline void InverseLinear(W (&x)[4]) {
  x[2] = Rotr<22>(x[2]);
  x[0] = Rotr<5>(x[0]);
  x[2] ^= x[3] ^ (x[1] << 7);
  x[0] ^= x[1] ^ x[3];
  x[3] = Rotr<7>(x[3]);
  x[1] = Rotr<1>(x[1]);
  x[3] ^= x[2] ^ (x[0] << 3);
  x[1] ^= x[0] ^ x[2];
  x[2] = Rotr<3>(x[2]);
  x[0] = Rotr<13>(x[0]);
}

// Lanes of a and b (0-3 from a, 4-7 from b) picked by constant indexes; clang and gcc name
// this builtin differently.
template <int I0, int I1, int I2, int I3>
inline Lanes Shuffle(Lanes a, Lanes b) {
#if defined(__clang__)
  return __builtin_shufflevector(a, b, I0, I1, I2, I3);
#else
  return __builtin_shuffle(a, b, Lanes{I0, I1, I2, I3});
#endif
}

// Four blocks in, four lane vectors out (lane j of word i = word i of block j), and back;
// the 4x4 word transpose is its own inverse.
inline void Transpose(Lanes (&x)[4]) {
  const Lanes t0 = Shuffle<0, 4, 1, 5>(x[0], x[1]);
  const Lanes t1 = Shuffle<2, 6, 3, 7>(x[0], x[1]);
  const Lanes t2 = Shuffle<0, 4, 1, 5>(x[2], x[3]);
  const Lanes t3 = Shuffle<2, 6, 3, 7>(x[2], x[3]);
  x[0] = Shuffle<0, 1, 4, 5>(t0, t2);
  x[1] = Shuffle<2, 3, 6, 7>(t0, t2);
  x[2] = Shuffle<0, 1, 4, 5>(t1, t3);
  x[3] = Shuffle<2, 3, 6, 7>(t1, t3);
}

class Serpent final : public BlockCipher {
 public:
  explicit Serpent(std::span<const std::uint8_t> key) {
    std::uint32_t w[8 + 132] = {};
    std::uint8_t padded[32] = {};
    for (std::size_t i = 0; i < key.size(); ++i) padded[i] = key[i];
    if (key.size() < 32) padded[key.size()] = 1;  // a single 1 bit after a short key
    for (int i = 0; i < 8; ++i) w[i] = LoadLe32(padded + 4 * i);
    for (int i = 0; i < 132; ++i)
      w[i + 8] = Rotl32(
          w[i] ^ w[i + 3] ^ w[i + 5] ^ w[i + 7] ^ 0x9E3779B9u ^ static_cast<std::uint32_t>(i), 11);
    for (int i = 0; i < 33; ++i) {
      auto& k = keys_[i];
      for (int j = 0; j < 4; ++j) k[j] = w[8 + 4 * i + j];
      ApplySBoxNumbered<kForward>((35 - i) % 8, k, std::make_index_sequence<8>{});  // S_(3-i) mod 8
    }
    WipeKeyMaterial(w, sizeof w);
    WipeKeyMaterial(padded, sizeof padded);
  }
  ~Serpent() override { WipeKeyMaterial(keys_, sizeof keys_); }

  std::size_t BlockSize() const override { return 16; }

  void EncryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const override {
    Process<true>(in, out, blocks);
  }
  void DecryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const override {
    Process<false>(in, out, blocks);
  }

 private:
  template <bool kEncrypt>
  void Process(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const {
    for (; blocks >= 4; blocks -= 4, in += 64, out += 64) {
      Lanes x[4];
      std::memcpy(x, in, 64);
      Transpose(x);
      Crypt<kEncrypt>(x);
      Transpose(x);
      std::memcpy(out, x, 64);
    }
    for (; blocks; --blocks, in += 16, out += 16) {
      std::uint32_t x[4];
      for (int j = 0; j < 4; ++j) x[j] = LoadLe32(in + 4 * j);
      Crypt<kEncrypt>(x);
      for (int j = 0; j < 4; ++j) StoreLe32(out + 4 * j, x[j]);
    }
  }

  template <bool kEncrypt, class W>
  void Crypt(W (&x)[4]) const {
    if constexpr (kEncrypt) {
      for (int round = 0; round < 32; round += 8)
        EncryptEight(x, round, std::make_index_sequence<8>{});
      AddKey(x, 32);
    } else {
      AddKey(x, 32);
      for (int round = 24; round >= 0; round -= 8)
        DecryptEight(x, round, std::make_index_sequence<8>{});
    }
  }

  template <class W>
  void AddKey(W (&x)[4], int round) const {
    for (int j = 0; j < 4; ++j) x[j] ^= Splat<W>(keys_[round][j]);
  }

  // Rounds first..first+7 use S-boxes 0..7 in order; the very last round has no linear step.
  template <class W, std::size_t... B>
  void EncryptEight(W (&x)[4], int first, std::index_sequence<B...>) const {
    ((AddKey(x, first + static_cast<int>(B)), ApplySBox<kForward, static_cast<int>(B)>(x),
      first + static_cast<int>(B) < 31 ? Linear(x) : void()),
     ...);
  }

  // Rounds first+7 down to first.
  template <class W, std::size_t... B>
  void DecryptEight(W (&x)[4], int first, std::index_sequence<B...>) const {
    ((first + 7 - static_cast<int>(B) < 31 ? InverseLinear(x) : void(),
      ApplySBox<kInverse, 7 - static_cast<int>(B)>(x), AddKey(x, first + 7 - static_cast<int>(B))),
     ...);
  }

  std::uint32_t keys_[33][4];
};

}  // namespace

std::unique_ptr<BlockCipher> NewSerpent(std::span<const std::uint8_t> key) {
  if (key.size() != 16 && key.size() != 24 && key.size() != 32)
    throw std::invalid_argument("Serpent key must be 16, 24 or 32 bytes");
  return std::make_unique<Serpent>(key);
}

}  // namespace pelorin::cipher
