// Blowfish: 16 Feistel rounds over key-dependent S-boxes; the key schedule encrypts with the
// pi-digit tables to replace them, so the schedule is computed once per key.
#include <algorithm>
#include <stdexcept>

#include "core/ByteOrder.h"
#include "crypto/cipher/BlockCipher.h"
#include "crypto/cipher/BlowfishPiDigits.h"
#include "crypto/cipher/KeyWipe.h"

namespace pelorin::cipher {

namespace {

class Blowfish final : public BlockCipher {
 public:
  explicit Blowfish(std::span<const std::uint8_t> key) {
    const std::uint32_t* pi = blowfish::kPiWords;
    std::copy(pi, pi + 18, p_);
    for (int box = 0; box < 4; ++box) std::copy(pi + 18 + 256 * box, pi + 18 + 256 * (box + 1), s_[box]);
    std::size_t k = 0;
    for (auto& word : p_) {
      std::uint32_t kw = 0;
      for (int b = 0; b < 4; ++b, k = (k + 1) % key.size()) kw = (kw << 8) | key[k];
      word ^= kw;
    }
    std::uint32_t l = 0, r = 0;
    for (int i = 0; i < 18; i += 2) {
      Encrypt(l, r);
      p_[i] = l, p_[i + 1] = r;
    }
    for (auto& box : s_)
      for (int i = 0; i < 256; i += 2) {
        Encrypt(l, r);
        box[i] = l, box[i + 1] = r;
      }
  }
  ~Blowfish() override {
    WipeKeyMaterial(p_, sizeof p_);
    WipeKeyMaterial(s_, sizeof s_);
  }

  std::size_t BlockSize() const override { return 8; }

  void EncryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const override {
    for (; blocks; --blocks, in += 8, out += 8) {
      std::uint32_t l = LoadBe32(in), r = LoadBe32(in + 4);
      Encrypt(l, r);
      StoreBe32(out, l), StoreBe32(out + 4, r);
    }
  }
  void DecryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const override {
    for (; blocks; --blocks, in += 8, out += 8) {
      std::uint32_t l = LoadBe32(in), r = LoadBe32(in + 4);
      Decrypt(l, r);
      StoreBe32(out, l), StoreBe32(out + 4, r);
    }
  }

 private:
  std::uint32_t F(std::uint32_t x) const {
    return ((s_[0][x >> 24] + s_[1][(x >> 16) & 0xFF]) ^ s_[2][(x >> 8) & 0xFF]) + s_[3][x & 0xFF];
  }
  void Encrypt(std::uint32_t& l, std::uint32_t& r) const {
    for (int i = 0; i < 16; i += 2) {
      l ^= p_[i];
      r ^= F(l) ^ p_[i + 1];
      l ^= F(r);
    }
    const std::uint32_t outL = r ^ p_[17];
    r = l ^ p_[16];
    l = outL;
  }
  void Decrypt(std::uint32_t& l, std::uint32_t& r) const {
    for (int i = 17; i > 1; i -= 2) {
      l ^= p_[i];
      r ^= F(l) ^ p_[i - 1];
      l ^= F(r);
    }
    const std::uint32_t outL = r ^ p_[0];
    r = l ^ p_[1];
    l = outL;
  }

  std::uint32_t p_[18];
  std::uint32_t s_[4][256];
};

}  // namespace

std::unique_ptr<BlockCipher> NewBlowfish(std::span<const std::uint8_t> key) {
  if (key.size() < 4 || key.size() > 56) throw std::invalid_argument("Blowfish key must be 4 to 56 bytes");
  return std::make_unique<Blowfish>(key);
}

}  // namespace pelorin::cipher
