/*
 * Fills in the packet header and padding around a payload that already sits at buffer + 5, and
 * returns the framed length, which the caller then encrypts and MACs.
 */
#include "ssh/transport/SSHPacketFraming.h"

#include <cstring>

#include "core/ByteOrder.h"
#include "crypto/random/Random.h"

namespace pelorin {

std::size_t FrameSSHPacket(std::uint8_t* buffer, std::size_t payloadLength, std::size_t block,
                           bool randomPadding, bool lengthApart) {
  const std::size_t padding = SSHPaddingLength(payloadLength, block, lengthApart);
  // packet_length counts the padding-length byte, payload and padding but not itself: payload 10
  // with block 8 gives padding 9 and packet_length 20, framing 24 bytes.
  StoreBe32(buffer, static_cast<std::uint32_t>(payloadLength + padding + 1));
  buffer[4] = static_cast<std::uint8_t>(padding);
  std::uint8_t* pad = buffer + 5 + payloadLength;
  if (randomPadding) {
    // Each byte is a 32-bit random number (little-endian) reduced modulo 255: never 255.
    std::uint8_t words[4 * 40];
    RandomBuffer(words, 4 * padding);
    for (std::size_t i = 0; i < padding; ++i) {
      const std::uint32_t w = std::uint32_t(words[4 * i]) | (std::uint32_t(words[4 * i + 1]) << 8) |
                              (std::uint32_t(words[4 * i + 2]) << 16) |
                              (std::uint32_t(words[4 * i + 3]) << 24);
      pad[i] = static_cast<std::uint8_t>(w % 255);
    }
  } else {
    std::memset(pad, 0, padding);
  }
  return 5 + payloadLength + padding;
}

}  // namespace pelorin
