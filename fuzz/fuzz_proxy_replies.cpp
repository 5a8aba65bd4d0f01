// The readers of SOCKS and HTTP CONNECT proxy replies on arbitrary bytes. Besides memory
// errors, each verdict is checked against a plain restatement of the rule it implements:
// an HTTP status line is taken only in the form "HTTP/" digit "." digit SP three digits
// (SP or CR) with exactly those digits as its values, a reply is complete at its blank line,
// and a SOCKS 5 length comes only from a known address type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <span>
#include <string>

#include "net/ProxyReplies.h"

using namespace pelorin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> reply(data, size);
  const std::string text(reinterpret_cast<const char*>(data), size);

  static const std::regex kStatusLine("HTTP/([0-9])\\.([0-9]) ([0-9]{3})[ \\r]");
  std::smatch match;
  const bool matches =
      text.size() >= 13 && std::regex_match(text.cbegin(), text.cbegin() + 13, match, kStatusLine);
  THttpStatusLine line;
  const bool parsed = ParseHttpStatusLine(reply, line);
  if (parsed != matches) std::abort();
  if (parsed && (line.Major != std::stoi(match[1]) || line.Minor != std::stoi(match[2]) ||
                 line.Status != std::stoi(match[3])))
    std::abort();

  if (HttpReplyComplete(reply) != (text.find("\r\n\r\n") != std::string::npos)) std::abort();

  const std::size_t length = Socks5ReplyLength(reply);
  if (size < 5 && length != 0) std::abort();
  if (size >= 5) {
    const std::size_t expected = data[3] == 1   ? 10
                                 : data[3] == 3 ? 7 + std::size_t{data[4]}
                                 : data[3] == 4 ? 22
                                                : 0;
    if (length != expected) std::abort();
  }
  const bool refusal = size >= 2 && data[1] != 0;
  if (Socks5ReplyComplete(reply) != (refusal || (size >= 5 && (length == 0 || size >= length))))
    std::abort();
  if (Socks4ReplyComplete(reply) != (size >= 8) || TwoByteReplyComplete(reply) != (size >= 2))
    std::abort();
  return 0;
}
