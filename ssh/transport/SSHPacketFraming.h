#pragma once
// Binary packet framing (RFC 4253 section 6): packet_length, padding_length, payload, padding.
#include <cstddef>
#include <cstdint>

namespace pelorin {

// Padding for an n-byte payload in `block`-byte blocks: block - ((n + 5) mod block), plus a
// block when that is below 4; 5 + n + padding is then a multiple of the block.
// With `lengthApart` (authenticated ciphers, encrypt-then-MAC) the 4-byte length field is not
// encrypted with the rest and is left out of the count: 1 + n + padding is the multiple.
constexpr std::size_t SSHPaddingLength(std::size_t payloadLength, std::size_t block,
                                       bool lengthApart = false) {
  std::size_t padding = block - ((payloadLength + (lengthApart ? 1 : 5)) % block);
  if (padding < 4) padding += block;
  return padding;
}

// Frames the payload that sits at buffer + 5: writes both length fields and the padding
// (zeros, or random bytes 0..254 when `randomPadding`). Returns 5 + payload + padding.
std::size_t FrameSSHPacket(std::uint8_t* buffer, std::size_t payloadLength, std::size_t block,
                           bool randomPadding, bool lengthApart = false);

}  // namespace pelorin
