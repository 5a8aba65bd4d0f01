#include "net/SocketAddress.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netdb.h>
#endif

#include <cstring>
#include <memory>

namespace pelorin {

namespace {

bool ProbeIPv6() {
  for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
    const TSocketHandle handle = sockets::Open(AF_INET6, type == SOCK_DGRAM,
                                               type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP);
    if (handle == kNoSocket) return false;
    sockets::Close(handle);
  }
  return true;
}

struct AddrInfoFree {
  void operator()(addrinfo* p) const { ::freeaddrinfo(p); }
};

// getaddrinfo restricted to one family (or AF_UNSPEC); takes the first result.
bool Lookup(std::string_view text, int family, int flags, TKvSocketAddress& out) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return false;
  std::string host(text);
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* raw = nullptr;
  sockets::EnsureStarted();
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &raw) != 0 || raw == nullptr) return false;
  std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
  for (addrinfo* ai = raw; ai; ai = ai->ai_next) {
    if ((ai->ai_family == AF_INET || ai->ai_family == AF_INET6) &&
        ai->ai_addrlen <= TKvSocketAddress::Capacity()) {
      out = TKvSocketAddress();
      std::memcpy(out.Get(), ai->ai_addr, ai->ai_addrlen);
      return true;
    }
  }
  return false;
}

}  // namespace

TKvSocketAddress TKvSocketAddress::Any(bool ipv6) {
  TKvSocketAddress a;
  if (ipv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&a.storage_);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_any;
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&a.storage_);
    in4->sin_family = AF_INET;
    in4->sin_addr.s_addr = htonl(INADDR_ANY);
  }
  return a;
}

std::uint16_t TKvSocketAddress::Port() const {
  if (IsIPv6()) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
}

void TKvSocketAddress::SetPort(std::uint16_t port) {
  if (IsIPv6())
    reinterpret_cast<sockaddr_in6*>(&storage_)->sin6_port = htons(port);
  else
    reinterpret_cast<sockaddr_in*>(&storage_)->sin_port = htons(port);
}

std::string_view TKvSocketAddress::RawAddress() const {
  if (IsIPv6()) {
    const auto& a = reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr;
    return {reinterpret_cast<const char*>(&a), 16};
  }
  const auto& a = reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr;
  return {reinterpret_cast<const char*>(&a), 4};
}

bool IPv6Available() {
  static const bool available = ProbeIPv6();  // module start-up: probed once, then constant
  return available;
}

bool ParseIPv4Dotted(std::string_view text, TKvSocketAddress& out) {
  if (text.empty() || text.size() > 15) return false;
  char buffer[16] = {};
  text.copy(buffer, text.size());
  in_addr addr{};
  if (::inet_pton(AF_INET, buffer, &addr) != 1) return false;
  out = TKvSocketAddress::Any(false);
  reinterpret_cast<sockaddr_in*>(out.Get())->sin_addr = addr;
  return true;
}

bool ParseNumericAddress(std::string_view text, TKvSocketAddress& out) {
  if (IPv6Available()) return Lookup(text, AF_UNSPEC, AI_NUMERICHOST, out);
  return ParseIPv4Dotted(text, out);
}

bool ResolveAddress(std::string_view text, bool allowIPv6, TKvSocketAddress& out) {
  if (ParseIPv4Dotted(text, out)) return true;
  if (IPv6Available() && allowIPv6 && Lookup(text, AF_INET6, 0, out)) return true;
  return Lookup(text, AF_INET, 0, out);
}

bool AddressToText(const TKvSocketAddress& address, std::string& out) {
  if (!address.IsValid()) return false;
  if (address.IsIPv6() && !IPv6Available()) return false;
  char host[1025];
  sockets::EnsureStarted();
  if (::getnameinfo(address.Get(), address.Length(), host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST) != 0)
    return false;
  out = host;
  return true;
}

bool IsIPv6Literal(std::string_view text) {
  TKvSocketAddress ignored;
  return IPv6Available() && Lookup(text, AF_INET6, AI_NUMERICHOST, ignored);
}

}  // namespace pelorin
