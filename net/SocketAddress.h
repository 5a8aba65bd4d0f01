#pragma once
// Address handling shared by the sockets: numeric parsing, name resolution in the
// library's order (numeric IPv4 first, then IPv6 when allowed, then IPv4), numeric text
// of an address, and the IPv6-literal test.
#include "net/SocketPlatform.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace pelorin {

// An IPv4 or IPv6 socket address (value type).
class TKvSocketAddress {
 public:
  TKvSocketAddress() = default;
  // The any-address of the family with port 0.
  static TKvSocketAddress Any(bool ipv6);

  bool IsIPv6() const { return storage_.ss_family == AF_INET6; }
  bool IsValid() const { return storage_.ss_family == AF_INET || storage_.ss_family == AF_INET6; }
  std::uint16_t Port() const;
  void SetPort(std::uint16_t port);
  // The 4 or 16 address bytes in network order.
  std::string_view RawAddress() const;

  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  sockaddr* Get() { return reinterpret_cast<sockaddr*>(&storage_); }
  socklen_t Length() const { return IsIPv6() ? sizeof(sockaddr_in6) : sizeof(sockaddr_in); }
  static constexpr socklen_t Capacity() { return sizeof(sockaddr_storage); }

 private:
  sockaddr_storage storage_{};
};

// True when this machine can create IPv6 stream and datagram handles (probed once).
bool IPv6Available();

// A numeric address (IPv4, or IPv6 when available); false for anything else.
bool ParseNumericAddress(std::string_view text, TKvSocketAddress& out);
// A strict dotted-quad IPv4 address.
bool ParseIPv4Dotted(std::string_view text, TKvSocketAddress& out);
// Numeric IPv4 at once; else an IPv6 lookup when available and allowed; else the
// first IPv4 address of the name. False when nothing was found.
bool ResolveAddress(std::string_view text, bool allowIPv6, TKvSocketAddress& out);
// The numeric text of the address ("127.0.0.1", "::1").
bool AddressToText(const TKvSocketAddress& address, std::string& out);
// True for a numeric IPv6 address ("::1", "fe80::1%lo").
bool IsIPv6Literal(std::string_view text);

}  // namespace pelorin
