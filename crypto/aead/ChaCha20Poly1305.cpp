// RFC 8439 AEAD: the Poly1305 key is the first half of keystream block 0, the payload is
// encrypted from block 1, and the tag covers aad | pad16 | ciphertext | pad16 | the two lengths.
#include "crypto/aead/ChaCha20Poly1305.h"

#include <stdexcept>

#include "crypto/aead/Poly1305.h"
#include "crypto/cipher/KeyWipe.h"

namespace pelorin::aead {

namespace {

// Turns a runtime-sized span into the fixed 12-byte span that XorIetf takes. The size check comes
// first, so first<12>() never reads past the buffer.
std::span<const std::uint8_t, 12> CheckedNonce(std::span<const std::uint8_t> nonce) {
  if (nonce.size() != ChaCha20Poly1305::kNonceSize)
    throw std::invalid_argument("ChaCha20-Poly1305 nonce must be 12 bytes");
  return nonce.first<12>();
}

// RFC 8439: at most 2^32 - 1 keystream blocks after the Poly1305 one (about 256 GiB);
// beyond that the 32-bit block counter would wrap.
void CheckLength(std::size_t length) {
  // Block 0 is spent on the Poly1305 key, so the payload uses counters 1 through 2^32 - 1: (2^32 -
  // 1) * 64 = 274877906880 bytes.
  if (static_cast<std::uint64_t>(length) > ((1ULL << 32) - 1) * 64)
    throw std::invalid_argument("message too long");
}

// Writes v little-endian, the byte order the RFC uses for the two lengths.
void StoreLe64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

ChaCha20Poly1305::ChaCha20Poly1305(std::span<const std::uint8_t> key,
                                   ChaChaImplementation implementation)
    : chacha_(key, implementation) {}

void ChaCha20Poly1305::ComputeTag(std::span<const std::uint8_t, 12> nonce,
                                  std::span<const std::uint8_t> aad, const std::uint8_t* ciphertext,
                                  std::size_t length, std::uint8_t* tag) const {
  // Keystream block 0 (counter 0) is XORed over zeroes. Only the first 32 bytes key Poly1305, and
  // all 64 are wiped.
  std::uint8_t polyKey[64] = {};
  chacha_.XorIetf(nonce, 0, polyKey, polyKey, sizeof polyKey);
  Poly1305 mac(std::span<const std::uint8_t, 32>(polyKey, 32));
  cipher::WipeKeyMaterial(polyKey, sizeof polyKey);
  mac.Update(aad.data(), aad.size());
  mac.PadToBlock();
  mac.Update(ciphertext, length);
  mac.PadToBlock();
  // The final 16-byte block holds the aad length and then the ciphertext length, in bytes.
  std::uint8_t lengths[16];
  StoreLe64(lengths, aad.size());
  StoreLe64(lengths + 8, length);
  mac.Update(lengths, sizeof lengths);
  mac.Final(tag);
}

void ChaCha20Poly1305::Seal(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
                            const std::uint8_t* in, std::uint8_t* out, std::size_t length,
                            std::uint8_t* tag) const {
  const auto n = CheckedNonce(nonce);
  CheckLength(length);
  // Encrypts first and then tags out, so the MAC covers ciphertext even when in equals out.
  chacha_.XorIetf(n, 1, in, out, length);
  ComputeTag(n, aad, out, length, tag);
}

bool ChaCha20Poly1305::Open(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
                            const std::uint8_t* in, std::uint8_t* out, std::size_t length,
                            const std::uint8_t* tag) const {
  const auto n = CheckedNonce(nonce);
  CheckLength(length);
  std::uint8_t expected[kTagSize];
  ComputeTag(n, aad, in, length, expected);
  // The computed tag is wiped on both the match and mismatch paths.
  const bool match = ConstantTimeEqual(expected, tag, kTagSize);
  cipher::WipeKeyMaterial(expected, sizeof expected);
  if (!match) return false;
  // Decrypts only after a match, using the same keystream from counter 1 that Seal used.
  chacha_.XorIetf(n, 1, in, out, length);
  return true;
}

}  // namespace pelorin::aead
