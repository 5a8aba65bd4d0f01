/*
 * Selects the authenticated cipher for one direction from its kSSHCiphers entry and routes length
 * decryption, sealing and opening to either a ChaCha20-Poly1305 or an AES-GCM object, exactly one
 * of which the constructor creates or else it throws. The 16-byte tag sits directly after the
 * sealed bytes in the same buffer.
 */
#include "ssh/transport/SSHPacketAead.h"

#include <span>
#include <stdexcept>

#include "core/ByteOrder.h"
#include "ssh/QBSSHConstants.h"
#include "ssh/SSHError.h"
#include "ssh/transport/SSHPacketFraming.h"

namespace pelorin {

namespace {

std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

TSSHPacketAead::TSSHPacketAead(int cipherIndex, std::string_view key, std::string_view iv) {
  const TSSHCipherInfo& info = kSSHCiphers.at(static_cast<std::size_t>(cipherIndex));
  const std::size_t keyLength = static_cast<std::size_t>(info.keyLength);
  // Keys longer than the table's key length are cut, and shorter ones are rejected.
  if (key.size() < keyLength) throw EKvSSHError(std::string(SUnsupportedCipher));
  try {
    if (info.mode == kSSHModeChaChaPoly)
      chacha_ = std::make_unique<aead::SshChaCha20Poly1305>(Bytes(key.substr(0, keyLength)));
    else if (info.mode == kSSHModeGCM && iv.size() >= aead::SshAesGcm::kIvSize)
      gcm_ = std::make_unique<aead::SshAesGcm>(Bytes(key.substr(0, keyLength)),
                                               Bytes(iv.substr(0, aead::SshAesGcm::kIvSize)));
    else
      throw EKvSSHError(std::string(SUnsupportedCipher));
  } catch (const std::invalid_argument&) {
    // Argument errors from the primitive become the same unsupported-cipher error.
    throw EKvSSHError(std::string(SUnsupportedCipher));
  }
}

std::uint32_t TSSHPacketAead::PacketLength(std::uint32_t sequence,
                                           const std::uint8_t* lengthField) const {
  // AES-GCM leaves the length field in clear, so it is read directly as big-endian.
  return chacha_ ? chacha_->DecryptLength(sequence, lengthField) : LoadBe32(lengthField);
}

void TSSHPacketAead::Seal(std::uint32_t sequence, std::uint8_t* packet, std::size_t length) {
  // Only ChaCha20-Poly1305 is given the sequence number; the GCM calls take none.
  if (chacha_)
    chacha_->Seal(sequence, packet, length, packet + length);
  else
    gcm_->Seal(packet, length, packet + length);
}

bool TSSHPacketAead::Open(std::uint32_t sequence, std::uint8_t* packet, std::size_t length) {
  return chacha_ ? chacha_->Open(sequence, packet, length, packet + length)
                 : gcm_->Open(packet, length, packet + length);
}

}  // namespace pelorin
