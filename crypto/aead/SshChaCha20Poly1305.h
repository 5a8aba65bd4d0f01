#pragma once
// The SSH packet cipher "chacha20-poly1305@openssh.com": 64 bytes of key material make two
// ChaCha20 keys; the second 32 bytes encrypt the 4-byte packet length, the first 32 bytes
// encrypt the rest of the packet and give the Poly1305 key. The nonce of both is the packet
// sequence number as a 64-bit big-endian value; the tag covers the whole encrypted packet.
// Everything runs in place on the packet buffer.
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/aead/ChaCha20.h"

namespace pelorin::aead {

class SshChaCha20Poly1305 {
 public:
  static constexpr std::size_t kKeySize = 64;
  static constexpr std::size_t kTagSize = 16;
  static constexpr std::size_t kLengthSize = 4;

  explicit SshChaCha20Poly1305(
      std::span<const std::uint8_t> key,
      ChaChaImplementation implementation = ChaChaImplementation::kFastest);

  // `packet` is the 4-byte length field followed by the rest of the binary packet
  // (packetLength >= 4 bytes in all); encrypted in place, the 16-byte tag goes to `tag`.
  void Seal(std::uint32_t sequence, std::uint8_t* packet, std::size_t packetLength,
            std::uint8_t* tag) const;

  // The packet length from the first 4 received bytes, decrypted but not yet authenticated:
  // the receiver needs it to know how much to read. The buffer is left as it is.
  std::uint32_t DecryptLength(std::uint32_t sequence, const std::uint8_t* encryptedLength) const;

  // Checks the tag over the whole received packet (length field included) and, only when it
  // matches, decrypts the packet in place (the length field too). On a mismatch it returns
  // false and leaves the buffer untouched.
  bool Open(std::uint32_t sequence, std::uint8_t* packet, std::size_t packetLength,
            const std::uint8_t* tag) const;

 private:
  void ComputeTag(std::span<const std::uint8_t, 8> nonce, const std::uint8_t* packet,
                  std::size_t packetLength, std::uint8_t* tag) const;

  ChaCha20 payload_;  // first 32 key bytes
  ChaCha20 header_;   // second 32 key bytes
};

}  // namespace pelorin::aead
