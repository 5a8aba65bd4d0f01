#include "crypto/random/Random.h"

#include <utility>

#include "core/Tick.h"

namespace pelorin {

TKvRandom::TKvRandom() {
  const std::uint32_t tick = GetTickCount();
  const std::uint8_t seed[4] = {
      static_cast<std::uint8_t>(tick), static_cast<std::uint8_t>(tick >> 8),
      static_cast<std::uint8_t>(tick >> 16), static_cast<std::uint8_t>(tick >> 24)};
  Seed(seed, sizeof seed);
}

void TKvRandom::Seed(const void* data, std::size_t length) {
  for (int k = 0; k < 256; ++k) s_[k] = static_cast<std::uint8_t>(k);
  // Without seed material the key is all zeros (what a single zero byte expands to).
  static constexpr std::uint8_t kZero = 0;
  if (length == 0) {
    Schedule(&kZero, 1);
  } else {
    Schedule(static_cast<const std::uint8_t*>(data), length);
  }
}

void TKvRandom::Mix(const void* data, std::size_t length) {
  if (length == 0) return;
  Schedule(static_cast<const std::uint8_t*>(data), length);
}

// Each seed byte gives four key bytes, itself shifted right by 0..3 bits; the seed repeats
// until the 256 key bytes are filled, so only its first 64 bytes ever count.
void TKvRandom::Schedule(const std::uint8_t* seed, std::size_t length) {
  std::uint8_t j = 0;
  for (int k = 0; k < 256; ++k) {
    const std::uint8_t key = static_cast<std::uint8_t>(seed[(k / 4) % length] >> (k % 4));
    j = static_cast<std::uint8_t>(j + s_[k] + key);
    std::swap(s_[k], s_[j]);
  }
  i_ = j_ = 0;
}

void TKvRandom::Generate(void* buffer, std::size_t length) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint8_t i = static_cast<std::uint8_t>(i_), j = static_cast<std::uint8_t>(j_);
  for (std::size_t n = 0; n < length; ++n) {
    i = static_cast<std::uint8_t>(i + 1);
    const std::uint8_t a = s_[i];
    j = static_cast<std::uint8_t>(j + a);
    s_[i] = s_[j];
    s_[j] = a;
    out[n] = s_[static_cast<std::uint8_t>(s_[i] + a)];
  }
  i_ = i;
  j_ = j;
}

}  // namespace pelorin
