#include "net/ProxySettings.h"

#include <charconv>

#include "net/QBSocket.h"

namespace pelorin {

namespace {

struct Scheme {
  std::string_view prefix;
  TKvProxyKind kind;
};
constexpr Scheme kSchemes[] = {
    {"socks4://", TKvProxyKind::Socks4},
    {"socks4a://", TKvProxyKind::Socks4a},
    {"socks5://", TKvProxyKind::Socks5},
    {"http://", TKvProxyKind::Http},
};

}  // namespace

bool ParseProxyUrl(std::string_view url, TKvProxySettings& out) {
  TKvProxySettings result;
  for (const Scheme& s : kSchemes) {
    if (url.substr(0, s.prefix.size()) == s.prefix) {
      result.Kind = s.kind;
      url.remove_prefix(s.prefix.size());
      break;
    }
  }
  if (result.Kind == TKvProxyKind::None) return false;
  if (!url.empty() && url.back() == '/') url.remove_suffix(1);

  if (const auto at = url.rfind('@'); at != url.npos) {
    const std::string_view credentials = url.substr(0, at);
    const auto colon = credentials.find(':');
    result.User = credentials.substr(0, colon);
    if (colon != credentials.npos) result.Password = credentials.substr(colon + 1);
    url.remove_prefix(at + 1);
    if (result.User.empty()) return false;
    const bool socks4 = result.Kind == TKvProxyKind::Socks4 || result.Kind == TKvProxyKind::Socks4a;
    if (socks4 && colon != credentials.npos) return false;  // SOCKS 4 has a user id, no password
  }

  std::string_view host;
  std::string_view port;
  if (!url.empty() && url.front() == '[') {
    const auto close = url.find(']');
    if (close == url.npos || close + 1 >= url.size() || url[close + 1] != ':') return false;
    host = url.substr(1, close - 1);
    port = url.substr(close + 2);
  } else {
    const auto colon = url.rfind(':');
    if (colon == url.npos) return false;
    host = url.substr(0, colon);
    port = url.substr(colon + 1);
    if (host.find(':') != host.npos) return false;  // an IPv6 host needs brackets
  }
  int number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (host.empty() || port.empty() || error != std::errc() || end != port.data() + port.size() ||
      number < 1 || number > 65535)
    return false;
  result.Host = host;
  result.Port = number;
  out = std::move(result);
  return true;
}

void ApplyProxySettings(TKvSocket& socket, const TKvProxySettings& proxy) {
  socket.SetUseSocks(false);
  socket.SetUseWebTunneling(false);
  switch (proxy.Kind) {
    case TKvProxyKind::None:
      return;
    case TKvProxyKind::Http:
      socket.SetUseWebTunneling(true);
      socket.SetWebTunnelAddress(proxy.Host);
      socket.SetWebTunnelPort(proxy.Port);
      socket.SetWebTunnelAuthentication(proxy.User.empty() ? wtaNoAuthentication
                                                           : wtaRequiresAuthentication);
      socket.SetWebTunnelUserId(proxy.User);
      socket.SetWebTunnelPassword(proxy.Password);
      return;
    case TKvProxyKind::Socks4:
    case TKvProxyKind::Socks4a:
    case TKvProxyKind::Socks5:
      socket.SetUseSocks(true);
      socket.SetSocksServer(proxy.Host);
      socket.SetSocksPort(proxy.Port);
      socket.SetSocksVersion(proxy.Kind == TKvProxyKind::Socks5 ? kvSocks5 : kvSocks4);
      socket.SetSocksResolveAddress(proxy.Kind != TKvProxyKind::Socks4);
      socket.SetSocksAuthentication(proxy.User.empty() ? saNoAuthentication : saUsercode);
      socket.SetSocksUserCode(proxy.User);
      socket.SetSocksPassword(proxy.Password);
      return;
  }
}

}  // namespace pelorin
