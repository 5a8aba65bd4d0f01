#pragma once
// The ChaCha20-Poly1305 AEAD of RFC 8439 section 2.8: 32-byte key, 12-byte nonce, 16-byte tag.
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/aead/ChaCha20.h"

namespace pelorin::aead {

class ChaCha20Poly1305 {
 public:
  static constexpr std::size_t kKeySize = 32;
  static constexpr std::size_t kNonceSize = 12;
  static constexpr std::size_t kTagSize = 16;

  explicit ChaCha20Poly1305(std::span<const std::uint8_t> key,
                            ChaChaImplementation implementation = ChaChaImplementation::kFastest);

  // Encrypts in -> out (in place allowed) and writes the tag. Throws std::invalid_argument
  // for a nonce that is not 12 bytes or a message beyond the RFC's limit (about 256 GiB).
  void Seal(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
            const std::uint8_t* in, std::uint8_t* out, std::size_t length, std::uint8_t* tag) const;
  // Checks the tag over the ciphertext first and decrypts only when it matches; on a
  // mismatch it returns false and writes nothing to out.
  bool Open(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
            const std::uint8_t* in, std::uint8_t* out, std::size_t length,
            const std::uint8_t* tag) const;

 private:
  void ComputeTag(std::span<const std::uint8_t, 12> nonce, std::span<const std::uint8_t> aad,
                  const std::uint8_t* ciphertext, std::size_t length, std::uint8_t* tag) const;

  ChaCha20 chacha_;
};

}  // namespace pelorin::aead
