// TKvSocket: reaching the target through a SOCKS 4/4a/5 proxy (RFC 1928, RFC 1929) or an
// HTTP proxy with CONNECT and optional Basic credentials. After success the socket is
// connected to the target, and whatever the proxy sent after its reply waits in the
// receive buffer for the next Receive.
#include "net/SocketPlatform.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Base64.h"
#include "net/ConnectDeadline.h"
#include "net/ProxyReplies.h"
#include "net/QBSocket.h"

namespace pelorin {

namespace {

constexpr std::size_t kReplyBufferSize = 1024;
constexpr std::uint8_t kSocks4Version = 4;
constexpr std::uint8_t kSocks4Granted = 90;
constexpr std::size_t kSocks4ReplyLength = 8;
constexpr std::uint8_t kSocks5Version = 5;
constexpr std::uint8_t kSocksCommandConnect = 1;
constexpr std::uint8_t kSocks5MethodNone = 0;
constexpr std::uint8_t kSocks5MethodUserPassword = 2;
constexpr std::uint8_t kSocks5NoAcceptableMethod = 255;
constexpr std::uint8_t kSocks5UserPasswordVersion = 1;
constexpr std::uint8_t kAddressIPv4 = 1;
constexpr std::uint8_t kAddressDomain = 3;
constexpr std::uint8_t kAddressIPv6 = 4;
constexpr std::size_t kMaxSocks5Field = 255;
constexpr std::string_view kBlankLine = "\r\n\r\n";

using Bytes = std::vector<std::uint8_t>;

void Append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
void AppendPort(Bytes& out, std::uint16_t port) {
  out.push_back(static_cast<std::uint8_t>(port >> 8));
  out.push_back(static_cast<std::uint8_t>(port & 0xFF));
}
std::string_view AsText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
bool HasByte(std::string_view text, std::string_view bytes) {
  return text.find_first_of(bytes) != text.npos;
}

// A SOCKS 5 request assembled in place. Names and credentials travel as one length byte and at
// most 255 bytes, so the largest message (the login: version, user, password) has a fixed bound.
class TSocks5Message {
 public:
  TSocks5Message(std::initializer_list<std::uint8_t> head) {
    for (const std::uint8_t byte : head) Add(byte);
  }
  void Add(std::uint8_t byte) { Add(std::string_view(reinterpret_cast<const char*>(&byte), 1)); }
  void Add(std::string_view raw) {
    if (raw.size() > bytes_.size() - size_) throw std::length_error("SOCKS 5 message too long");
    std::copy(raw.begin(), raw.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(size_));
    size_ += raw.size();
  }
  // A length-prefixed field; false when the text does not fit its length byte.
  bool AddField(std::string_view text) {
    if (text.size() > kMaxSocks5Field) return false;
    Add(static_cast<std::uint8_t>(text.size()));
    Add(text);
    return true;
  }
  void AddPort(std::uint16_t port) {
    Add(static_cast<std::uint8_t>(port >> 8));
    Add(static_cast<std::uint8_t>(port & 0xFF));
  }
  std::span<const std::uint8_t> Bytes() const { return std::span(bytes_).first(size_); }

 private:
  std::array<std::uint8_t, 1 + 2 * (1 + kMaxSocks5Field)> bytes_{};
  std::size_t size_ = 0;
};

}  // namespace

int TKvSocket::ConnectToProxy(const std::string& host, int port, int timeoutMs) {
  const std::string savedAddress = address_;
  const int savedPort = port_;
  address_ = host;
  port_ = port;
  try {
    AsyncConnect(timeoutMs);  // its result is read from the state below
  } catch (...) {
    address_ = savedAddress;
    port_ = savedPort;
    throw;
  }
  address_ = savedAddress;
  port_ = savedPort;
  return State() == ssConnected ? 0 : -1;
}

bool TKvSocket::Exchange(const TConnectDeadline& deadline, std::span<const std::uint8_t> request,
                         ReplyComplete complete, std::span<std::uint8_t> reply,
                         std::size_t& replyLength) {
  replyLength = 0;
  const auto remaining = [&deadline] { return deadline.Remaining(); };

  std::size_t offset = 0;
  while (offset < request.size()) {
    const int wait = remaining();
    if (wait == 0 || WaitFor(POLLOUT, wait) <= 0) return false;
    std::size_t sent = 0;
    if (Send(request.subspan(offset), sent) != 0 || sent == 0) return false;
    offset += sent;
  }

  for (;;) {
    // A proxy that fills the reply buffer without finishing its reply will not finish it.
    if (replyLength == reply.size()) return false;
    if (BufferedBytes() == 0) {
      const int wait = remaining();
      if (wait == 0 || WaitFor(POLLIN, wait) <= 0) return false;
    }
    std::size_t received = 0;
    // 0 bytes: the proxy closed before its reply was complete.
    if (Receive(reply.subspan(replyLength), received) != 0 || received == 0) return false;
    replyLength += received;
    if (complete(reply.first(replyLength))) return true;
  }
}

int TKvSocket::SocksConnect(int timeoutMs) {
  const TConnectDeadline deadline(timeoutMs);
  if (ConnectToProxy(socksServer_, socksPort_, timeoutMs) != 0) return -1;
  const int result = socksVersion_ == kvSocks4 ? Socks4Connect(deadline) : Socks5Connect(deadline);
  if (result != 0) Close(false);
  return result;
}

int TKvSocket::Socks4Connect(const TConnectDeadline& deadline) {
  Bytes request{kSocks4Version, kSocksCommandConnect};
  AppendPort(request, static_cast<std::uint16_t>(port_));
  bool nameAtProxy = false;
  TKvSocketAddress target;
  if (ParseIPv4Dotted(address_, target)) {
    Append(request, target.RawAddress());
  } else if (socksResolveAddress_) {
    Append(request, std::string_view("\0\0\0\xFF", 4));  // the 4a form: the name follows
    nameAtProxy = true;
  } else if (ResolveAddress(address_, false, target) && !target.IsIPv6()) {
    Append(request, target.RawAddress());
  } else {
    return -1;
  }
  if (HasByte(socksUserCode_, std::string_view("\0", 1)) ||
      HasByte(address_, std::string_view("\0", 1)))
    return -1;  // a zero byte would end the field early
  Append(request, socksUserCode_);
  request.push_back(0);
  if (nameAtProxy) {
    Append(request, address_);
    request.push_back(0);
  }

  std::array<std::uint8_t, kReplyBufferSize> reply;
  std::size_t length = 0;
  if (!Exchange(deadline, request, Socks4ReplyComplete, reply, length)) return -1;
  if (reply[1] != kSocks4Granted) return -1;
  ReturnData(std::span(reply).subspan(kSocks4ReplyLength, length - kSocks4ReplyLength));
  return 0;
}

int TKvSocket::Socks5Connect(const TConnectDeadline& deadline) {
  std::array<std::uint8_t, kReplyBufferSize> reply;
  std::size_t length = 0;

  const bool offerPassword = socksAuthentication_ == saUsercode;
  const Bytes greeting =
      offerPassword ? Bytes{kSocks5Version, 2, kSocks5MethodNone, kSocks5MethodUserPassword}
                    : Bytes{kSocks5Version, 1, kSocks5MethodNone};
  if (!Exchange(deadline, greeting, TwoByteReplyComplete, reply, length)) return -1;
  if (reply[0] != kSocks5Version || reply[1] == kSocks5NoAcceptableMethod) return -1;
  if (reply[1] == kSocks5MethodUserPassword && offerPassword) {
    TSocks5Message login{kSocks5UserPasswordVersion};
    if (!login.AddField(socksUserCode_) || !login.AddField(socksPassword_)) return -1;
    if (!Exchange(deadline, login.Bytes(), TwoByteReplyComplete, reply, length)) return -1;
    if (reply[1] != 0) return -1;
  } else if (reply[1] != kSocks5MethodNone) {
    return -1;  // a method we did not offer
  }

  TSocks5Message request{kSocks5Version, kSocksCommandConnect, 0};
  TKvSocketAddress target;
  const bool numeric = ParseNumericAddress(address_, target);
  if (!numeric && socksResolveAddress_) {
    request.Add(kAddressDomain);
    if (!request.AddField(address_)) return -1;
  } else {
    if (!numeric && !ResolveAddress(address_, socksUseIPv6_, target)) return -1;
    request.Add(target.IsIPv6() ? kAddressIPv6 : kAddressIPv4);
    request.Add(target.RawAddress());
  }
  request.AddPort(static_cast<std::uint16_t>(port_));

  if (!Exchange(deadline, request.Bytes(), Socks5ReplyComplete, reply, length)) return -1;
  if (reply[1] != 0) return reply[1];  // the proxy's refusal code
  const std::size_t replyLength = Socks5ReplyLength(reply);
  // An unknown address type hides where the reply ends; the stream cannot be trusted.
  if (replyLength == 0) return -1;
  ReturnData(std::span(reply).subspan(replyLength, length - replyLength));
  return 0;
}

int TKvSocket::WebTunnelConnect(int timeoutMs) {
  const TConnectDeadline deadline(timeoutMs);
  if (ConnectToProxy(webTunnelAddress_, webTunnelPort_, timeoutMs) != 0) return -1;
  auto fail = [this] {
    Close(true);
    return -1;
  };
  // Line breaks in the target would let it add its own header lines.
  if (HasByte(address_, std::string_view("\r\n\0", 3))) return fail();

  const unsigned port = static_cast<std::uint16_t>(port_);
  const std::string host = IsIPv6Literal(address_) ? "[" + address_ + "]" : address_;
  std::string request = Format("CONNECT %s:%u HTTP/1.1\r\nHost: %s:%u\r\nUser-agent: Halvorkit\r\n",
                               host.c_str(), port, host.c_str(), port);
  if (webTunnelAuthentication_ == wtaRequiresAuthentication && !webTunnelUserId_.empty() &&
      !webTunnelPassword_.empty()) {
    request += "Proxy-Authorization: Basic " +
               Base64Encode(webTunnelUserId_ + ":" + webTunnelPassword_) + "\r\n";
  }
  request += "\r\n";

  std::array<std::uint8_t, kReplyBufferSize> reply;
  std::size_t length = 0;
  if (!Exchange(deadline, AsBytes(request), HttpReplyComplete, reply, length) || length < 12)
    return fail();

  const auto received = std::span(reply).first(length);
  THttpStatusLine line;
  const bool readable = ParseHttpStatusLine(received, line);
  lastHTTPStatus_ = line.Status;  // 0 when the line cannot be read
  if (!readable || line.Major != 1 || line.Minor > 1 || line.Status != 200) return fail();

  const std::size_t end = AsText(received).find(kBlankLine) + kBlankLine.size();
  ReturnData(received.subspan(end));
  return 0;
}

}  // namespace pelorin
