// Blowfish: 16 Feistel rounds over key-dependent S-boxes; the key schedule encrypts with the
// pi-digit tables to replace them, so the schedule is computed once per key.
#include <stdexcept>

#include "core/ByteOrder.h"
#include "crypto/cipher/BlockCipher.h"
#include "crypto/cipher/BlowfishState.h"

namespace pelorin::cipher {

namespace {

class Blowfish final : public BlockCipher {
 public:
  explicit Blowfish(std::span<const std::uint8_t> key) { state_.Expand(key); }

  std::size_t BlockSize() const override { return 8; }

  void EncryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const override {
    for (; blocks; --blocks, in += 8, out += 8) {
      std::uint32_t l = LoadBe32(in), r = LoadBe32(in + 4);
      state_.Encrypt(l, r);
      StoreBe32(out, l), StoreBe32(out + 4, r);
    }
  }
  void DecryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const override {
    for (; blocks; --blocks, in += 8, out += 8) {
      std::uint32_t l = LoadBe32(in), r = LoadBe32(in + 4);
      state_.Decrypt(l, r);
      StoreBe32(out, l), StoreBe32(out + 4, r);
    }
  }

 private:
  BlowfishState state_;  // wiped when it goes
};

}  // namespace

std::unique_ptr<BlockCipher> NewBlowfish(std::span<const std::uint8_t> key) {
  if (key.size() < 4 || key.size() > 56)
    throw std::invalid_argument("Blowfish key must be 4 to 56 bytes");
  return std::make_unique<Blowfish>(key);
}

}  // namespace pelorin::cipher
