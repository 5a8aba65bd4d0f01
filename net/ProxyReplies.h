#pragma once
// Readers of the replies of SOCKS and HTTP CONNECT proxies, apart from the socket so that
// they can be tested and fuzzed on their own. Each takes the bytes received so far.
#include <cstddef>
#include <cstdint>
#include <span>

namespace pelorin {

// A SOCKS 4 reply is complete at 8 bytes; a SOCKS 5 method or user/password reply at 2.
bool Socks4ReplyComplete(std::span<const std::uint8_t> reply);
bool TwoByteReplyComplete(std::span<const std::uint8_t> reply);
// Length of a SOCKS 5 connect reply from its address type; 0 for an unknown type or when
// fewer than 5 bytes are there to tell.
std::size_t Socks5ReplyLength(std::span<const std::uint8_t> reply);
// A refusal is complete at 2 bytes (only its code matters), a success at its full length.
bool Socks5ReplyComplete(std::span<const std::uint8_t> reply);
// An HTTP reply is complete at the blank line that ends its header.
bool HttpReplyComplete(std::span<const std::uint8_t> reply);

struct THttpStatusLine {
  int Major = 0, Minor = 0, Status = 0;
};
// The status line "HTTP/" digit "." digit SP three digits, then SP or CR. Anything else is
// not a reply to trust (false, `line` untouched).
bool ParseHttpStatusLine(std::span<const std::uint8_t> reply, THttpStatusLine& line);

}  // namespace pelorin
