#pragma once
// One direction's authenticated packet cipher ("chacha20-poly1305@openssh.com",
// "aes128-gcm@openssh.com", "aes256-gcm@openssh.com"): the packet length field is handled
// apart from the rest, a 16-byte tag follows the packet, and the negotiated MAC is unused.
// Everything runs in place on the packet buffer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "crypto/aead/SshAesGcm.h"
#include "crypto/aead/SshChaCha20Poly1305.h"

namespace pelorin {

class TSSHPacketAead {
 public:
  // `cipherIndex` is an authenticated entry of kSSHCiphers; key and IV come from the key
  // exchange (64-byte key and no IV for ChaCha20-Poly1305, 16/32-byte key and 12-byte IV for
  // AES-GCM). Raises EKvSSHError "Unsupported cipher" otherwise.
  TSSHPacketAead(int cipherIndex, std::string_view key, std::string_view iv);

  static constexpr std::size_t kTagLength = 16;

  // The packet length from the first 4 received bytes (in clear for AES-GCM, decrypted but
  // not yet authenticated for ChaCha20-Poly1305).
  std::uint32_t PacketLength(std::uint32_t sequence, const std::uint8_t* lengthField) const;
  // `packet` is the length field and the rest (4 + packet_length bytes); the tag goes after it.
  void Seal(std::uint32_t sequence, std::uint8_t* packet, std::size_t length);
  // Checks the tag at packet + length and decrypts in place; false for a forged packet.
  bool Open(std::uint32_t sequence, std::uint8_t* packet, std::size_t length);

 private:
  std::unique_ptr<aead::SshChaCha20Poly1305> chacha_;
  std::unique_ptr<aead::SshAesGcm> gcm_;
};

}  // namespace pelorin
