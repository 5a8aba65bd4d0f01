#pragma once
// The Blowfish state (P-array and S-boxes) with the one step both key schedules are built of:
// XOR a key into P, then replace P and S by chained encryptions. Blowfish's own schedule is a
// single step from the pi digits; bcrypt's expensive schedule repeats it, with salt words
// XORed into the chain on its first, salted step.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/cipher/BlowfishPiDigits.h"
#include "crypto/cipher/KeyWipe.h"

namespace pelorin::cipher {

class BlowfishState {
 public:
  BlowfishState() {  // the pi digits
    const std::uint32_t* pi = blowfish::kPiWords;
    std::copy(pi, pi + 18, p_);
    for (int box = 0; box < 4; ++box)
      std::copy(pi + 18 + 256 * box, pi + 18 + 256 * (box + 1), s_[box]);
  }
  ~BlowfishState() {
    WipeKeyMaterial(p_, sizeof p_);
    WipeKeyMaterial(s_, sizeof s_);
  }
  BlowfishState(const BlowfishState&) = delete;
  BlowfishState& operator=(const BlowfishState&) = delete;

  // XORs `key` (taken cyclically as big-endian words) into P, then replaces P and S in order
  // by a chain of encryptions whose input each time has the next two words of `salt` (also
  // cyclic; none when empty) XORed in. `key` must not be empty.
  void Expand(std::span<const std::uint8_t> key, std::span<const std::uint8_t> salt = {}) {
    std::size_t k = 0, s = 0;
    for (auto& word : p_) word ^= NextWord(key, k);
    std::uint32_t l = 0, r = 0;
    const auto step = [&](std::uint32_t& left, std::uint32_t& right) {
      if (!salt.empty()) {
        l ^= NextWord(salt, s);
        r ^= NextWord(salt, s);
      }
      Encrypt(l, r);
      left = l, right = r;
    };
    for (int i = 0; i < 18; i += 2) step(p_[i], p_[i + 1]);
    for (auto& box : s_)
      for (int i = 0; i < 256; i += 2) step(box[i], box[i + 1]);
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

 private:
  static std::uint32_t NextWord(std::span<const std::uint8_t> bytes, std::size_t& at) {
    std::uint32_t word = 0;
    for (int b = 0; b < 4; ++b, at = (at + 1) % bytes.size()) word = (word << 8) | bytes[at];
    return word;
  }
  std::uint32_t F(std::uint32_t x) const {
    return ((s_[0][x >> 24] + s_[1][(x >> 16) & 0xFF]) ^ s_[2][(x >> 8) & 0xFF]) + s_[3][x & 0xFF];
  }

  std::uint32_t p_[18];
  std::uint32_t s_[4][256];
};

}  // namespace pelorin::cipher
