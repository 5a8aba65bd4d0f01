#include "crypto/aead/SshChaCha20Poly1305.h"

#include <stdexcept>

#include "core/ByteOrder.h"
#include "crypto/aead/Poly1305.h"
#include "crypto/cipher/KeyWipe.h"

namespace pelorin::aead {

namespace {

std::span<const std::uint8_t> CheckedKey(std::span<const std::uint8_t> key, std::size_t offset) {
  if (key.size() != SshChaCha20Poly1305::kKeySize)
    throw std::invalid_argument("chacha20-poly1305 key material must be 64 bytes");
  return key.subspan(offset, 32);
}

struct SequenceNonce {
  std::uint8_t bytes[8];
  explicit SequenceNonce(std::uint32_t sequence) { StoreBe64(bytes, sequence); }
  std::span<const std::uint8_t, 8> Span() const {
    return std::span<const std::uint8_t, 8>(bytes, 8);
  }
};

}  // namespace

SshChaCha20Poly1305::SshChaCha20Poly1305(std::span<const std::uint8_t> key,
                                         ChaChaImplementation implementation)
    : payload_(CheckedKey(key, 0), implementation), header_(CheckedKey(key, 32), implementation) {}

void SshChaCha20Poly1305::ComputeTag(std::span<const std::uint8_t, 8> nonce,
                                     const std::uint8_t* packet, std::size_t packetLength,
                                     std::uint8_t* tag) const {
  std::uint8_t polyKey[64] = {};
  payload_.Xor64(nonce, 0, polyKey, polyKey, sizeof polyKey);
  Poly1305 mac(std::span<const std::uint8_t, 32>(polyKey, 32));
  cipher::WipeKeyMaterial(polyKey, sizeof polyKey);
  mac.Update(packet, packetLength);
  mac.Final(tag);
}

void SshChaCha20Poly1305::Seal(std::uint32_t sequence, std::uint8_t* packet,
                               std::size_t packetLength, std::uint8_t* tag) const {
  if (packetLength < kLengthSize)
    throw std::invalid_argument("packet shorter than its length field");
  const SequenceNonce nonce(sequence);
  header_.Xor64(nonce.Span(), 0, packet, packet, kLengthSize);
  payload_.Xor64(nonce.Span(), 1, packet + kLengthSize, packet + kLengthSize,
                 packetLength - kLengthSize);
  ComputeTag(nonce.Span(), packet, packetLength, tag);
}

std::uint32_t SshChaCha20Poly1305::DecryptLength(std::uint32_t sequence,
                                                 const std::uint8_t* encryptedLength) const {
  const SequenceNonce nonce(sequence);
  std::uint8_t plain[kLengthSize];
  header_.Xor64(nonce.Span(), 0, encryptedLength, plain, kLengthSize);
  return LoadBe32(plain);
}

bool SshChaCha20Poly1305::Open(std::uint32_t sequence, std::uint8_t* packet,
                               std::size_t packetLength, const std::uint8_t* tag) const {
  if (packetLength < kLengthSize) return false;
  const SequenceNonce nonce(sequence);
  std::uint8_t expected[kTagSize];
  ComputeTag(nonce.Span(), packet, packetLength, expected);
  const bool match = ConstantTimeEqual(expected, tag, kTagSize);
  cipher::WipeKeyMaterial(expected, sizeof expected);
  if (!match) return false;
  header_.Xor64(nonce.Span(), 0, packet, packet, kLengthSize);
  payload_.Xor64(nonce.Span(), 1, packet + kLengthSize, packet + kLengthSize,
                 packetLength - kLengthSize);
  return true;
}

}  // namespace pelorin::aead
