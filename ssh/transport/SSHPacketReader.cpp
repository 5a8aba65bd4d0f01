#include "ssh/transport/SSHPacketReader.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "core/ByteOrder.h"
#include "crypto/random/Random.h"
#include "ssh/QBSSHConstants.h"
#include "ssh/SSHError.h"
#include "ssh/transport/SSHCompressionStreams.h"
#include "ssh/transport/SSHPacketAead.h"
#include "ssh/transport/SSHPacketCipher.h"
#include "ssh/transport/SSHPacketDirection.h"
#include "ssh/transport/SSHPacketMac.h"

namespace pelorin {

namespace {

std::uint8_t* Bytes(ByteString& s) { return reinterpret_cast<std::uint8_t*>(s.data()); }

bool SameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::uint8_t diff = 0;  // constant time: the position of a difference is not revealed
  for (std::size_t i = 0; i < n; ++i) diff |= std::uint8_t(a[i] ^ b[i]);
  return diff == 0;
}

// The first unit of a packet: its length field alone, or one block of the cipher.
std::size_t HeaderBytes(const TSSHPacketDirection& in, bool keysInForce) {
  return in.LengthApart(keysInForce) ? 4 : std::max<std::size_t>(8, in.block);
}

}  // namespace

void TSSHPacketReader::ExpectIdentification(std::size_t limit) {
  fill_ = 0;
  wanted_ = limit;
  stage_ = TStage::Header;
  discarding_ = false;
}

void TSSHPacketReader::ExpectPacket(const TSSHPacketDirection& in, bool keysInForce) {
  fill_ = 0;
  stage_ = TStage::Header;
  wanted_ = HeaderBytes(in, keysInForce);
}

void TSSHPacketReader::KeysChanged(const TSSHPacketDirection& in, bool keysInForce) {
  if (stage_ == TStage::Header && fill_ == 0) wanted_ = HeaderBytes(in, keysInForce);
}

void TSSHPacketReader::Stop() {
  wanted_ = 0;
  fill_ = 0;
}

char* TSSHPacketReader::Room() {
  if (buffer_.size() < fill_ + wanted_) buffer_.resize(fill_ + wanted_);
  return buffer_.data() + fill_;
}

void TSSHPacketReader::KeepInput(std::string_view following) {
  std::copy(following.begin(), following.end(), buffer_.begin());
  fill_ = following.size();
}

TSSHPacketReader::TOutcome TSSHPacketReader::Fail(TFailure& failure, int code,
                                                  std::string_view message) {
  failure = {code, message};
  return TOutcome::Failed;
}

TSSHPacketReader::TOutcome TSSHPacketReader::Complete(const TSSHPacketDirection& in,
                                                      bool keysInForce,
                                                      const TSSHCompressionStreams& compression,
                                                      std::string_view& payload,
                                                      TFailure& failure) {
  if (stage_ == TStage::Header)
    return HeaderComplete(in, keysInForce, compression, payload, failure);
  return RestComplete(in, keysInForce, compression, payload, failure);
}

// Authenticated ciphers and encrypt-then-MAC: the 4-byte length is read first and kept in
// front of the packet, which is then checked whole before anything of it is decrypted.
TSSHPacketReader::TOutcome TSSHPacketReader::LengthFieldComplete(const TSSHPacketDirection& in,
                                                                 TFailure& failure) {
  std::uint8_t* buffer = Bytes(buffer_);
  packetLength_ = in.aead ? in.aead->PacketLength(in.sequence, buffer) : LoadBe32(buffer);
  const std::size_t tag = in.aead ? TSSHPacketAead::kTagLength : in.macLength;
  // The length alone reveals nothing of the payload here (in clear, or under its own key),
  // so a wrong one ends the session at once.
  if (packetLength_ < 5 || packetLength_ % in.block != 0 ||
      std::size_t(packetLength_) + tag > kSSHReceiveBufferSize - 5)
    return Fail(failure, SSH_ERROR_INVALID_PACKET_SIZE, SInvalidPacketSize);
  wanted_ = std::size_t(packetLength_) + tag;
  stage_ = TStage::Remainder;
  return TOutcome::More;
}

TSSHPacketReader::TOutcome TSSHPacketReader::HeaderComplete(
    const TSSHPacketDirection& in, bool keysInForce, const TSSHCompressionStreams& compression,
    std::string_view& payload, TFailure& failure) {
  if (in.LengthApart(keysInForce)) return LengthFieldComplete(in, failure);
  payloadStart_ = 0;
  std::uint8_t* buffer = Bytes(buffer_);
  const std::size_t block = fill_;
  if (keysInForce && in.cipher) in.cipher->Process(buffer, block);
  std::memcpy(header_, buffer, 5);
  packetLength_ = LoadBe32(buffer);
  paddingLength_ = buffer[4];
  std::memmove(buffer, buffer + 5, block - 5);
  fill_ = block - 5;
  decrypted_ = block - 5;

  std::int64_t rest = std::int64_t(packetLength_) - 1 - std::int64_t(block - 5);
  // A chained block cipher cannot take part of a block: such a packet is malformed.
  bool badLength = rest > std::int64_t(kSSHReceiveBufferSize) || rest < 0 ||
                   (keysInForce && in.cipher && in.cipher->NeedsWholeBlocks() &&
                    (std::size_t(packetLength_) + 4) % block != 0);
  if (keysInForce) rest += std::int64_t(in.macLength);
  badLength = badLength || rest > std::int64_t(kSSHReceiveBufferSize) - 1;
  if (badLength && keysInForce) {
    // The length was decrypted but not yet authenticated: failing at once would tell a man
    // in the middle about the plaintext (the CBC length attack). Read a random amount (up to
    // one large packet, so that a peer that goes on sending is not left waiting), then fail
    // as a bad MAC does.
    discarding_ = true;
    fill_ = 0;
    wanted_ = 1 + RandomBelow(std::uint32_t(kSSHDiscardLimit));
    stage_ = TStage::Remainder;
    return TOutcome::More;
  }
  if (badLength) return Fail(failure, SSH_ERROR_INVALID_PACKET_SIZE, SInvalidPacketSize);
  if (rest == 0) return RestComplete(in, keysInForce, compression, payload, failure);
  wanted_ = static_cast<std::size_t>(rest);
  stage_ = TStage::Remainder;
  return TOutcome::More;
}

TSSHPacketReader::TOutcome TSSHPacketReader::RestComplete(const TSSHPacketDirection& in,
                                                          bool keysInForce,
                                                          const TSSHCompressionStreams& compression,
                                                          std::string_view& payload,
                                                          TFailure& failure) {
  if (discarding_) return Fail(failure, SSH_ERROR_INVALID_MAC, SInvalidMAC);
  std::uint8_t* buffer = Bytes(buffer_);
  std::size_t macLength = keysInForce ? in.macLength : 0;
  if (in.LengthApart(keysInForce)) {
    const std::size_t body = 4 + std::size_t(packetLength_);
    if (in.aead) {
      macLength = TSSHPacketAead::kTagLength;
      if (!in.aead->Open(in.sequence, buffer, body))
        return Fail(failure, SSH_ERROR_INVALID_MAC, SInvalidMAC);
    } else {
      std::uint8_t expected[64];
      in.mac->Compute(in.sequence, std::string_view(buffer_.data(), body), {}, expected);
      if (!SameBytes(expected, buffer + body, macLength))
        return Fail(failure, SSH_ERROR_INVALID_MAC, SInvalidMAC);
      if (in.cipher) in.cipher->Process(buffer + 4, body - 4);
    }
    paddingLength_ = buffer[4];
    payloadStart_ = 5;
    // What follows counts as for the classic layout: payload, padding and tag after the start.
    fill_ = body - 5 + macLength;
  } else if (keysInForce) {
    if (fill_ < macLength) return Fail(failure, SSH_ERROR_INVALID_MAC, SInvalidMAC);
    const std::size_t body = fill_ - macLength;
    if (in.cipher && body > decrypted_) in.cipher->Process(buffer + decrypted_, body - decrypted_);
    if (in.mac) {
      std::uint8_t expected[64];
      in.mac->Compute(in.sequence, std::string_view(reinterpret_cast<const char*>(header_), 5),
                      std::string_view(buffer_.data(), body), expected);
      if (!SameBytes(expected, buffer + body, macLength))
        return Fail(failure, SSH_ERROR_INVALID_MAC, SInvalidMAC);
    }
  }
  const std::int64_t payloadLength = std::int64_t(fill_) - paddingLength_ - std::int64_t(macLength);
  if (payloadLength <= 0) return Fail(failure, SSH_ERROR_INVALID_PACKET, SInvalidPacket);
  payload =
      std::string_view(buffer_.data() + payloadStart_, static_cast<std::size_t>(payloadLength));
  TSSHInflater* const inflater = keysInForce ? compression.Inflater(in.compression) : nullptr;
  if (inflater) {
    try {
      if (inflated_.empty()) inflated_.resize(kSSHPacketBufferSize);
      const std::size_t n = inflater->Decompress(buffer + payloadStart_, payload.size(),
                                                 Bytes(inflated_), inflated_.size());
      payload = std::string_view(inflated_.data(), n);
    } catch (const std::exception& e) {
      failureText_ = e.what();
      return Fail(failure, SSH_ERROR_COMPRESSION, failureText_);
    }
  }
  macLength_ = macLength;
  return TOutcome::Payload;
}

}  // namespace pelorin
