#include "crypto/kdf/BcryptPbkdf.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

#include "crypto/cipher/BlowfishState.h"
#include "crypto/hash/Digest.h"

namespace pelorin {

namespace {

constexpr std::size_t kHashBytes = 32;  // one bcrypt hash: eight 32-bit words

// One bcrypt hash of the two SHA-512 digests: the expensive key schedule (the salted step,
// then 64 unsalted pairs of salt and passphrase), then 64 encryptions of a fixed text.
std::array<std::uint8_t, kHashBytes> BcryptHash(std::string_view sha2pass,
                                                std::string_view sha2salt) {
  const auto pass = AsBytes(sha2pass), salt = AsBytes(sha2salt);
  cipher::BlowfishState state;
  state.Expand(pass, salt);
  for (int i = 0; i < 64; ++i) {
    state.Expand(salt);
    state.Expand(pass);
  }
  constexpr std::string_view kText = "OxychromaticBlowfishSwatDynamite";
  std::uint32_t words[8];
  for (std::size_t w = 0; w < 8; ++w) {
    words[w] = 0;
    for (std::size_t b = 0; b < 4; ++b) words[w] = (words[w] << 8) | std::uint8_t(kText[4 * w + b]);
  }
  for (int i = 0; i < 64; ++i)
    for (std::size_t w = 0; w < 8; w += 2) state.Encrypt(words[w], words[w + 1]);
  std::array<std::uint8_t, kHashBytes> out{};
  for (std::size_t w = 0; w < 8; ++w)  // the words leave little-endian
    for (std::size_t b = 0; b < 4; ++b) out[4 * w + b] = std::uint8_t(words[w] >> (8 * b));
  cipher::WipeKeyMaterial(words, sizeof words);
  return out;
}

}  // namespace

ByteString BcryptPbkdf(std::string_view passphrase, std::string_view salt, unsigned rounds,
                       std::size_t length) {
  if (passphrase.empty() || salt.empty() || rounds == 0 || length == 0 ||
      length > kHashBytes * kHashBytes)
    throw std::invalid_argument(
        "bcrypt_pbkdf: empty passphrase or salt, no rounds, or a length beyond 1024");
  const std::size_t stride = (length + kHashBytes - 1) / kHashBytes;  // blocks in all
  const std::size_t perBlock = (length + stride - 1) / stride;        // bytes each block gives
  ByteString sha2pass = TDigest::Hash(TDigest::kSHA512, passphrase);
  ByteString key(length, '\0');
  for (std::size_t block = 0; block < stride; ++block) {
    ByteString counted(salt);
    const std::uint32_t count = std::uint32_t(block + 1);
    for (int shift = 24; shift >= 0; shift -= 8) counted += char(count >> shift);
    std::array<std::uint8_t, kHashBytes> round =
        BcryptHash(sha2pass, TDigest::Hash(TDigest::kSHA512, counted));
    std::array<std::uint8_t, kHashBytes> sum = round;
    for (unsigned r = 1; r < rounds; ++r) {
      const ByteString previous(reinterpret_cast<const char*>(round.data()), round.size());
      round = BcryptHash(sha2pass, TDigest::Hash(TDigest::kSHA512, previous));
      for (std::size_t i = 0; i < kHashBytes; ++i) sum[i] ^= round[i];
    }
    // Byte i of block b lands at i * stride + b, so every block spreads over the whole key.
    for (std::size_t i = 0; i < perBlock; ++i) {
      const std::size_t at = i * stride + block;
      if (at >= length) break;
      key[at] = char(sum[i]);
    }
    cipher::WipeKeyMaterial(round.data(), round.size());
    cipher::WipeKeyMaterial(sum.data(), sum.size());
  }
  SecureWipe(sha2pass);
  return key;
}

}  // namespace pelorin
