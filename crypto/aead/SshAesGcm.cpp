/*
 * Adapts AesGcm to SSH packets. The constructor checks the key and IV lengths and copies the IV.
 * Seal and Open use the IV as the nonce, authenticate the 4-byte length as associated data and
 * process the rest in place. They then step the invocation counter, so each packet gets a new
 * nonce.
 */
#include "crypto/aead/SshAesGcm.h"

#include <cstring>
#include <stdexcept>

#include "core/ByteOrder.h"
#include "crypto/cipher/KeyWipe.h"

namespace pelorin::aead {

namespace {

std::span<const std::uint8_t> CheckedKey(std::span<const std::uint8_t> key) {
  if (key.size() != 16 && key.size() != 32)
    throw std::invalid_argument("aes-gcm@openssh.com key must be 16 or 32 bytes");
  return key;
}

}  // namespace

SshAesGcm::SshAesGcm(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                     GcmImplementation implementation)
    : gcm_(CheckedKey(key), implementation) {
  if (iv.size() != kIvSize) throw std::invalid_argument("aes-gcm@openssh.com IV must be 12 bytes");
  std::memcpy(iv_, iv.data(), kIvSize);
}

SshAesGcm::~SshAesGcm() { cipher::WipeKeyMaterial(iv_, sizeof iv_); }

void SshAesGcm::Advance() { StoreBe64(iv_ + 4, LoadBe64(iv_ + 4) + 1); }

void SshAesGcm::Seal(std::uint8_t* packet, std::size_t packetLength, std::uint8_t* tag) {
  if (packetLength < kLengthSize)
    throw std::invalid_argument("packet shorter than its length field");
  gcm_.Seal(iv_, std::span<const std::uint8_t>(packet, kLengthSize), packet + kLengthSize,
            packet + kLengthSize, packetLength - kLengthSize, tag);
  Advance();
}

bool SshAesGcm::Open(std::uint8_t* packet, std::size_t packetLength, const std::uint8_t* tag) {
  // A packet too short for its length field is refused without advancing the counter.
  if (packetLength < kLengthSize) return false;
  const bool ok =
      gcm_.Open(iv_, std::span<const std::uint8_t>(packet, kLengthSize), packet + kLengthSize,
                packet + kLengthSize, packetLength - kLengthSize, tag);
  Advance();
  return ok;
}

}  // namespace pelorin::aead
