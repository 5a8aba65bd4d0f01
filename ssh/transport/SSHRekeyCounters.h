#pragma once
// Traffic carried under the current keys of each direction, and the point at which either
// direction wants new keys: 1 GiB (RFC 4253 section 9) or 2^31 packets, well before the
// 32-bit sequence numbers wrap (RFC 4344 section 3.1). Counting is two additions a packet.
#include <cstddef>
#include <cstdint>

#include "ssh/QBSSHConstants.h"

namespace pelorin {

class TSSHRekeyCounters {
 public:
  // One more protected packet of `bytes` (length field, body and MAC) in a direction.
  void Count(bool outgoing, std::size_t bytes) {
    TCount& c = outgoing ? out_ : in_;
    c.bytes += bytes;
    ++c.packets;
  }
  // New keys for one direction, or for both, start its count over.
  void Restart(bool outgoing) { (outgoing ? out_ : in_) = TCount{}; }
  void Restart() { out_ = in_ = TCount{}; }

  // Either direction has carried enough under its keys.
  bool Due() const { return out_.Due(byteLimit_) || in_.Due(byteLimit_); }

  // Bytes after which a direction gets new keys (kSSHRekeyByteLimit; lower in tests). A
  // setting: Restart keeps it.
  void SetByteLimit(std::uint64_t bytes) { byteLimit_ = bytes; }

 private:
  struct TCount {
    std::uint64_t bytes = 0;
    std::uint32_t packets = 0;
    bool Due(std::uint64_t byteLimit) const {
      return bytes >= byteLimit || packets >= kSSHRekeyPacketLimit;
    }
  };
  TCount out_, in_;
  std::uint64_t byteLimit_ = kSSHRekeyByteLimit;
};

}  // namespace pelorin
