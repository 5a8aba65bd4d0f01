#pragma once
// The receiving half of the binary packet protocol (RFC 4253 section 6): turns the bytes the
// engine reads into verified payloads. The engine reads exactly Wanted() bytes into Room()
// and reports them with Received; when a unit (a header block, a length field, the rest of a
// packet) is complete, Complete decrypts and checks it in place in the receive buffer.
// Nothing here allocates per packet: the receive buffer grows on demand to the longest packet
// read, and the inflate buffer is made on the first compressed packet (a reader that never
// decompresses does not zero-fill hundreds of kilobytes); both are then kept.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/ByteString.h"

namespace pelorin {

struct TSSHPacketDirection;
class TSSHCompressionStreams;

class TSSHPacketReader {
 public:
  enum class TOutcome {
    More,     // the next unit is wanted
    Payload,  // a verified payload is ready
    Failed,   // the session must end with the failure's error
  };
  struct TFailure {
    int code = 0;
    std::string_view message;  // valid until the next Complete
  };

  // Up to `limit` bytes of identification lines come first.
  void ExpectIdentification(std::size_t limit);
  // The next binary packet, under the incoming direction's current keys (`keysInForce`).
  void ExpectPacket(const TSSHPacketDirection& in, bool keysInForce);
  // New incoming keys: a header not yet begun is read as one block of them (or their
  // length field).
  void KeysChanged(const TSSHPacketDirection& in, bool keysInForce);
  // Nothing more is read (the session is closed).
  void Stop();

  std::size_t Wanted() const { return wanted_; }
  // Room for the Wanted() bytes of the next read.
  char* Room();
  // `n` bytes (at most Wanted()) were read into Room(); true when the unit is complete.
  bool Received(std::size_t n) {
    fill_ += n;
    wanted_ -= n;
    return wanted_ == 0;
  }

  // Identification input read so far.
  std::string_view Input() const { return {buffer_.data(), fill_}; }
  // After a rejected identification line: only `following` (not a view of Input()) stays.
  void KeepInput(std::string_view following);

  // Completes the unit read. With Payload, `payload` is the verified and inflated message,
  // valid until the next read; with Failed, `failure` says why.
  TOutcome Complete(const TSSHPacketDirection& in, bool keysInForce,
                    const TSSHCompressionStreams& compression, std::string_view& payload,
                    TFailure& failure);
  // Bytes the last payload's packet took on the wire: length field, body and MAC or tag.
  std::size_t WireLength() const { return 4 + std::size_t(packetLength_) + macLength_; }

 private:
  enum class TStage { Header, Remainder };

  TOutcome HeaderComplete(const TSSHPacketDirection& in, bool keysInForce,
                          const TSSHCompressionStreams& compression, std::string_view& payload,
                          TFailure& failure);
  TOutcome LengthFieldComplete(const TSSHPacketDirection& in, TFailure& failure);
  TOutcome RestComplete(const TSSHPacketDirection& in, bool keysInForce,
                        const TSSHCompressionStreams& compression, std::string_view& payload,
                        TFailure& failure);
  static TOutcome Fail(TFailure& failure, int code, std::string_view message);

  ByteString buffer_;    // grows on demand up to kSSHReceiveBufferSize
  ByteString inflated_;  // decompressed payloads (kSSHPacketBufferSize once used)
  std::size_t fill_ = 0;
  std::size_t wanted_ = 0;
  TStage stage_ = TStage::Header;
  std::uint8_t header_[5] = {};   // a classic packet's length and padding length fields
  std::size_t payloadStart_ = 0;  // where the payload begins in the receive buffer
  std::uint32_t packetLength_ = 0;
  std::uint8_t paddingLength_ = 0;
  std::size_t decrypted_ = 0;
  std::size_t macLength_ = 0;
  // A header block whose length cannot be right: the rest read is thrown away, then the
  // session ends as if the MAC had failed, so the reaction tells nothing about the length.
  bool discarding_ = false;
  std::string failureText_;  // a compression failure's message
};

}  // namespace pelorin
