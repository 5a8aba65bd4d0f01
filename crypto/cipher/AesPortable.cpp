// Portable AES with 32-bit round tables (FIPS-197 round structure, equivalent inverse cipher
// for decryption). Used when the processor has no AES instructions, and kept testable.
#include <memory>

#include "core/ByteOrder.h"
#include "crypto/cipher/AesKeySchedule.h"
#include "crypto/cipher/AesTables.h"
#include "crypto/cipher/BlockCipher.h"
#include "crypto/cipher/KeyWipe.h"

namespace pelorin::cipher {

namespace {

using aes::kInvSbox;
using aes::kSbox;
using aes::kTd;
using aes::kTe;

inline std::uint8_t B(std::uint32_t w, int shift) { return static_cast<std::uint8_t>(w >> shift); }

class AesPortable final : public BlockCipher {
 public:
  explicit AesPortable(std::span<const std::uint8_t> key) {
    aes::ExpandKey(key, schedule_);
    const int r = schedule_.rounds;
    const std::uint32_t* ek = schedule_.words;
    for (int j = 0; j < 4; ++j) {
      dk_[j] = ek[4 * r + j];
      dk_[4 * r + j] = ek[j];
    }
    for (int i = 1; i < r; ++i)
      for (int j = 0; j < 4; ++j) dk_[4 * i + j] = aes::InvMixColumn(ek[4 * (r - i) + j]);
  }
  ~AesPortable() override {
    WipeKeyMaterial(&schedule_, sizeof schedule_);
    WipeKeyMaterial(dk_, sizeof dk_);
  }

  std::size_t BlockSize() const override { return 16; }

  void EncryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const override {
    for (; blocks; --blocks, in += 16, out += 16) EncryptBlock(in, out);
  }
  void DecryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const override {
    for (; blocks; --blocks, in += 16, out += 16) DecryptBlock(in, out);
  }

 private:
  void EncryptBlock(const std::uint8_t* in, std::uint8_t* out) const {
    const std::uint32_t* rk = schedule_.words;
    std::uint32_t s0 = LoadBe32(in) ^ rk[0], s1 = LoadBe32(in + 4) ^ rk[1];
    std::uint32_t s2 = LoadBe32(in + 8) ^ rk[2], s3 = LoadBe32(in + 12) ^ rk[3];
    for (int r = 1; r < schedule_.rounds; ++r) {
      rk += 4;
      const std::uint32_t t0 =
          kTe[0][B(s0, 24)] ^ kTe[1][B(s1, 16)] ^ kTe[2][B(s2, 8)] ^ kTe[3][B(s3, 0)] ^ rk[0];
      const std::uint32_t t1 =
          kTe[0][B(s1, 24)] ^ kTe[1][B(s2, 16)] ^ kTe[2][B(s3, 8)] ^ kTe[3][B(s0, 0)] ^ rk[1];
      const std::uint32_t t2 =
          kTe[0][B(s2, 24)] ^ kTe[1][B(s3, 16)] ^ kTe[2][B(s0, 8)] ^ kTe[3][B(s1, 0)] ^ rk[2];
      const std::uint32_t t3 =
          kTe[0][B(s3, 24)] ^ kTe[1][B(s0, 16)] ^ kTe[2][B(s1, 8)] ^ kTe[3][B(s2, 0)] ^ rk[3];
      s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    auto last = [](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
      return aes::Word(kSbox[B(a, 24)], kSbox[B(b, 16)], kSbox[B(c, 8)], kSbox[B(d, 0)]);
    };
    StoreBe32(out, last(s0, s1, s2, s3) ^ rk[0]);
    StoreBe32(out + 4, last(s1, s2, s3, s0) ^ rk[1]);
    StoreBe32(out + 8, last(s2, s3, s0, s1) ^ rk[2]);
    StoreBe32(out + 12, last(s3, s0, s1, s2) ^ rk[3]);
  }

  void DecryptBlock(const std::uint8_t* in, std::uint8_t* out) const {
    const std::uint32_t* rk = dk_;
    std::uint32_t s0 = LoadBe32(in) ^ rk[0], s1 = LoadBe32(in + 4) ^ rk[1];
    std::uint32_t s2 = LoadBe32(in + 8) ^ rk[2], s3 = LoadBe32(in + 12) ^ rk[3];
    for (int r = 1; r < schedule_.rounds; ++r) {
      rk += 4;
      const std::uint32_t t0 =
          kTd[0][B(s0, 24)] ^ kTd[1][B(s3, 16)] ^ kTd[2][B(s2, 8)] ^ kTd[3][B(s1, 0)] ^ rk[0];
      const std::uint32_t t1 =
          kTd[0][B(s1, 24)] ^ kTd[1][B(s0, 16)] ^ kTd[2][B(s3, 8)] ^ kTd[3][B(s2, 0)] ^ rk[1];
      const std::uint32_t t2 =
          kTd[0][B(s2, 24)] ^ kTd[1][B(s1, 16)] ^ kTd[2][B(s0, 8)] ^ kTd[3][B(s3, 0)] ^ rk[2];
      const std::uint32_t t3 =
          kTd[0][B(s3, 24)] ^ kTd[1][B(s2, 16)] ^ kTd[2][B(s1, 8)] ^ kTd[3][B(s0, 0)] ^ rk[3];
      s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    auto last = [](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
      return aes::Word(kInvSbox[B(a, 24)], kInvSbox[B(b, 16)], kInvSbox[B(c, 8)],
                       kInvSbox[B(d, 0)]);
    };
    StoreBe32(out, last(s0, s3, s2, s1) ^ rk[0]);
    StoreBe32(out + 4, last(s1, s0, s3, s2) ^ rk[1]);
    StoreBe32(out + 8, last(s2, s1, s0, s3) ^ rk[2]);
    StoreBe32(out + 12, last(s3, s2, s1, s0) ^ rk[3]);
  }

  aes::KeySchedule schedule_;
  std::uint32_t dk_[aes::kMaxRoundKeyWords] = {};  // equivalent inverse cipher round keys
};

}  // namespace

std::unique_ptr<BlockCipher> NewAesPortable(std::span<const std::uint8_t> key) {
  return std::make_unique<AesPortable>(key);
}

}  // namespace pelorin::cipher
