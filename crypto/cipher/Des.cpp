// DES (FIPS 46-3) and Triple DES EDE with three independent keys: E_k3(D_k2(E_k1(x))).
// One mechanism serves both: a list of DES passes with their subkey order. Between passes
// the final and initial permutations cancel, so only the halves are swapped.
#include <stdexcept>

#include "core/ByteOrder.h"
#include "crypto/cipher/BlockCipher.h"
#include "crypto/cipher/DesTables.h"
#include "crypto/cipher/KeyWipe.h"

namespace pelorin::cipher {

namespace {

using des::kSp;

// Subkeys packed to line up with the E expansion of a rotated half-block:
// a = 6-bit groups 8,6,4,2 in bytes 0..3, b = groups 7,5,3,1.
struct Subkeys {
  std::uint32_t a[16];
  std::uint32_t b[16];
};

std::uint64_t PermuteBits(std::uint64_t in, int inBits, const std::uint8_t* table, int outBits) {
  std::uint64_t out = 0;
  for (int i = 0; i < outBits; ++i) out = (out << 1) | ((in >> (inBits - table[i])) & 1);
  return out;
}

Subkeys MakeSubkeys(const std::uint8_t* key, bool decrypt) {
  const std::uint64_t cd = PermuteBits(LoadBe64(key), 64, des::kPermutedChoice1, 56);
  std::uint32_t c = static_cast<std::uint32_t>(cd >> 28),
                d = static_cast<std::uint32_t>(cd & 0x0FFFFFFF);
  Subkeys keys{};
  for (int round = 0; round < 16; ++round) {
    const unsigned s = des::kKeyShifts[round];
    c = ((c << s) | (c >> (28 - s))) & 0x0FFFFFFF;
    d = ((d << s) | (d >> (28 - s))) & 0x0FFFFFFF;
    const std::uint64_t k =
        PermuteBits((std::uint64_t{c} << 28) | d, 56, des::kPermutedChoice2, 48);
    auto group = [k](int j) { return static_cast<std::uint32_t>((k >> (42 - 6 * j)) & 63); };
    const int slot = decrypt ? 15 - round : round;
    keys.a[slot] = group(7) | group(5) << 8 | group(3) << 16 | group(1) << 24;
    keys.b[slot] = group(6) | group(4) << 8 | group(2) << 16 | group(0) << 24;
  }
  return keys;
}

inline std::uint32_t F(std::uint32_t r, std::uint32_t ka, std::uint32_t kb) {
  const std::uint32_t x =
      Rotl32(r, 1) ^ ka;  // groups 8,6,4,2 of E(r) in the low 6 bits of each byte
  const std::uint32_t y = Rotr32(r, 3) ^ kb;  // groups 7,5,3,1
  return kSp[7][x & 63] ^ kSp[5][(x >> 8) & 63] ^ kSp[3][(x >> 16) & 63] ^ kSp[1][(x >> 24) & 63] ^
         kSp[6][y & 63] ^ kSp[4][(y >> 8) & 63] ^ kSp[2][(y >> 16) & 63] ^ kSp[0][(y >> 24) & 63];
}

inline std::uint64_t Permute(std::uint64_t v, const des::NibbleTables& t) {
  std::uint64_t out = 0;
  for (int pos = 0; pos < 16; ++pos) out |= t[pos][(v >> (60 - 4 * pos)) & 15];
  return out;
}

class DesPasses final : public BlockCipher {
 public:
  // keys: 8 bytes (one pass) or 24 bytes (EDE, three passes).
  explicit DesPasses(std::span<const std::uint8_t> key)
      : passes_(static_cast<int>(key.size() / 8)) {
    for (int p = 0; p < passes_; ++p) {
      const bool encryptingPass = p % 2 == 0;  // E, D, E
      encrypt_[p] = MakeSubkeys(key.data() + 8 * p, !encryptingPass);
      decrypt_[passes_ - 1 - p] = MakeSubkeys(key.data() + 8 * p, encryptingPass);
    }
  }
  ~DesPasses() override {
    WipeKeyMaterial(encrypt_, sizeof encrypt_);
    WipeKeyMaterial(decrypt_, sizeof decrypt_);
  }

  std::size_t BlockSize() const override { return 8; }
  void EncryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const override {
    Run(encrypt_, in, out, blocks);
  }
  void DecryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const override {
    Run(decrypt_, in, out, blocks);
  }

 private:
  void Run(const Subkeys* passes, const std::uint8_t* in, std::uint8_t* out,
           std::size_t blocks) const {
    for (; blocks; --blocks, in += 8, out += 8) {
      const std::uint64_t v = Permute(LoadBe64(in), des::kIp);
      std::uint32_t l = static_cast<std::uint32_t>(v >> 32), r = static_cast<std::uint32_t>(v);
      for (int p = 0; p < passes_; ++p) {
        if (p) std::swap(l, r);
        const Subkeys& k = passes[p];
        for (int i = 0; i < 16; i += 2) {
          l ^= F(r, k.a[i], k.b[i]);
          r ^= F(l, k.a[i + 1], k.b[i + 1]);
        }
      }
      StoreBe64(out, Permute((std::uint64_t{r} << 32) | l, des::kFp));
    }
  }

  int passes_;
  Subkeys encrypt_[3] = {};
  Subkeys decrypt_[3] = {};
};

}  // namespace

std::unique_ptr<BlockCipher> NewDes(std::span<const std::uint8_t> key) {
  if (key.size() != 8) throw std::invalid_argument("DES key must be 8 bytes");
  return std::make_unique<DesPasses>(key);
}

std::unique_ptr<BlockCipher> NewTripleDes(std::span<const std::uint8_t> key) {
  if (key.size() != 24) throw std::invalid_argument("Triple DES key must be 24 bytes");
  return std::make_unique<DesPasses>(key);
}

}  // namespace pelorin::cipher
