// RC4: the key-scheduling permutation and the output generator.
#include <stdexcept>
#include <utility>

#include "crypto/cipher/BlockCipher.h"
#include "crypto/cipher/KeyWipe.h"

namespace pelorin::cipher {

Rc4::Rc4(std::span<const std::uint8_t> key) {
  if (key.empty() || key.size() > 256)
    throw std::invalid_argument("RC4 key must be 1 to 256 bytes");
  for (int i = 0; i < 256; ++i) s_[i] = static_cast<std::uint8_t>(i);
  std::uint8_t j = 0;
  for (std::size_t i = 0; i < 256; ++i) {
    j = static_cast<std::uint8_t>(j + s_[i] + key[i % key.size()]);
    std::swap(s_[i], s_[j]);
  }
}

void Rc4::Process(const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
  // Local copies of the indices let the compiler keep them in registers.
  std::uint8_t i = i_, j = j_;
  for (std::size_t n = 0; n < length; ++n) {
    i = static_cast<std::uint8_t>(i + 1);
    const std::uint8_t si = s_[i];
    j = static_cast<std::uint8_t>(j + si);
    const std::uint8_t sj = s_[j];
    s_[i] = sj;
    s_[j] = si;
    out[n] = in[n] ^ s_[static_cast<std::uint8_t>(si + sj)];
  }
  i_ = i;
  j_ = j;
}

}  // namespace pelorin::cipher
