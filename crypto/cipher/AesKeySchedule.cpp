#include "crypto/cipher/AesKeySchedule.h"

#include <stdexcept>

#include "core/ByteOrder.h"
#include "crypto/cipher/AesTables.h"

namespace pelorin::cipher::aes {

namespace {

std::uint32_t SubWord(std::uint32_t w) {
  return Word(kSbox[w >> 24], kSbox[(w >> 16) & 0xFF], kSbox[(w >> 8) & 0xFF], kSbox[w & 0xFF]);
}

}  // namespace

void ExpandKey(std::span<const std::uint8_t> key, KeySchedule& schedule) {
  if (key.size() != 16 && key.size() != 24 && key.size() != 32)
    throw std::invalid_argument("AES key must be 16, 24 or 32 bytes");
  const int nk = static_cast<int>(key.size() / 4);
  schedule.rounds = nk + 6;
  const int total = 4 * (schedule.rounds + 1);
  std::uint32_t* w = schedule.words;
  for (int i = 0; i < nk; ++i) w[i] = LoadBe32(key.data() + 4 * i);
  std::uint8_t rcon = 1;
  for (int i = nk; i < total; ++i) {
    std::uint32_t temp = w[i - 1];
    if (i % nk == 0) {
      temp = SubWord(Rotl32(temp, 8)) ^ (std::uint32_t{rcon} << 24);
      rcon = Xtime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      temp = SubWord(temp);
    }
    w[i] = w[i - nk] ^ temp;
  }
}

std::uint32_t InvMixColumn(std::uint32_t w) {
  // Td applies InvSubBytes first, so feed it the forward S-box of each byte to cancel that.
  return kTd[0][kSbox[w >> 24]] ^ kTd[1][kSbox[(w >> 16) & 0xFF]] ^ kTd[2][kSbox[(w >> 8) & 0xFF]] ^
         kTd[3][kSbox[w & 0xFF]];
}

}  // namespace pelorin::cipher::aes
