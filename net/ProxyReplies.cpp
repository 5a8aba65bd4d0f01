#include "net/ProxyReplies.h"

#include <string_view>

namespace pelorin {

namespace {

constexpr std::uint8_t kAddressIPv4 = 1;
constexpr std::uint8_t kAddressDomain = 3;
constexpr std::uint8_t kAddressIPv6 = 4;
constexpr std::string_view kBlankLine = "\r\n\r\n";

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

bool Socks4ReplyComplete(std::span<const std::uint8_t> reply) { return reply.size() >= 8; }

bool TwoByteReplyComplete(std::span<const std::uint8_t> reply) { return reply.size() >= 2; }

std::size_t Socks5ReplyLength(std::span<const std::uint8_t> reply) {
  if (reply.size() < 5) return 0;
  switch (reply[3]) {
    case kAddressIPv4:
      return 10;
    case kAddressDomain:
      return 7 + std::size_t{reply[4]};
    case kAddressIPv6:
      return 22;
    default:
      return 0;
  }
}

bool Socks5ReplyComplete(std::span<const std::uint8_t> reply) {
  if (reply.size() >= 2 && reply[1] != 0) return true;
  if (reply.size() < 5) return false;
  const std::size_t length = Socks5ReplyLength(reply);
  return length == 0 || reply.size() >= length;
}

bool HttpReplyComplete(std::span<const std::uint8_t> reply) {
  const std::string_view text(reinterpret_cast<const char*>(reply.data()), reply.size());
  return text.find(kBlankLine) != std::string_view::npos;
}

bool ParseHttpStatusLine(std::span<const std::uint8_t> reply, THttpStatusLine& line) {
  // "HTTP/1.1 200 OK": version digits at offsets 5 and 7, the status at 9 to 11.
  if (reply.size() < 13) return false;
  const std::string_view text(reinterpret_cast<const char*>(reply.data()), 13);
  if (text.substr(0, 5) != "HTTP/" || text[6] != '.' || text[8] != ' ' ||
      (text[12] != ' ' && text[12] != '\r'))
    return false;
  for (std::size_t i : {5u, 7u, 9u, 10u, 11u})
    if (!IsDigit(reply[i])) return false;
  line.Major = reply[5] - '0';
  line.Minor = reply[7] - '0';
  line.Status = (reply[9] - '0') * 100 + (reply[10] - '0') * 10 + (reply[11] - '0');
  return true;
}

}  // namespace pelorin
