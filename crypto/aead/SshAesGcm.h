#pragma once
// The SSH packet cipher "aes128-gcm@openssh.com" / "aes256-gcm@openssh.com" (AES-GCM in SSH
// as RFC 5647 describes it): the 12-byte IV from the key exchange is a 4-byte fixed field and
// a 64-bit big-endian invocation counter that advances after every packet; the 4-byte packet
// length travels in clear as the associated data; the rest of the packet is encrypted in
// place and followed by a 16-byte tag.
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/aead/AesGcm.h"

namespace pelorin::aead {

class SshAesGcm {
 public:
  static constexpr std::size_t kIvSize = 12;
  static constexpr std::size_t kTagSize = 16;
  static constexpr std::size_t kLengthSize = 4;

  // key: 16 or 32 bytes; iv: 12 bytes. Throws std::invalid_argument otherwise.
  SshAesGcm(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
            GcmImplementation implementation = GcmImplementation::kFastest);
  ~SshAesGcm();

  // `packet` is the clear 4-byte length followed by the rest (packetLength >= 4 in all).
  void Seal(std::uint8_t* packet, std::size_t packetLength, std::uint8_t* tag);
  // Verifies and, only when the tag matches, decrypts in place; false leaves the buffer as
  // it was. The invocation counter advances either way (a refused packet ends the session).
  bool Open(std::uint8_t* packet, std::size_t packetLength, const std::uint8_t* tag);

 private:
  void Advance();

  AesGcm gcm_;
  std::uint8_t iv_[kIvSize];
};

}  // namespace pelorin::aead
