// TKvSocket: lifecycle, connect, bind, listen and accept.
#include "net/QBSocket.h"

#include <algorithm>

#include "core/Tick.h"

namespace pelorin {

namespace {
constexpr int kMaxPort = 65535;
bool ValidPort(int port) { return port >= 0 && port <= kMaxPort; }
}  // namespace

TKvSocket::TKvSocket() : receiveBuffer_(kReceiveBufferSize) {}

TKvSocket::~TKvSocket() { Close(false); }

void TKvSocket::RequireState(std::initializer_list<TKvSocketState> allowed,
                             const char* operation) const {
  TKvSocketState state = State();
  if (std::find(allowed.begin(), allowed.end(), state) == allowed.end())
    RaiseWrongSocketState(state, operation);
}

void TKvSocket::SetAddress(std::string_view value) {
  RequireState({ssNone, ssCreated, ssBound}, "SetAddress");
  address_ = value;
}

void TKvSocket::SetPort(int value) {
  RequireState({ssNone, ssCreated, ssBound}, "SetPort");
  port_ = value;
}

void TKvSocket::SetSocketType(int value) {
  if (value == socketType_) return;
  RequireState({ssNone}, "SetSocketType");
  socketType_ = value;
}

void TKvSocket::SetUseSocks(bool value) {
  useSocks_ = value;
  if (value) useWebTunneling_ = false;
}

void TKvSocket::SetUseWebTunneling(bool value) {
  useWebTunneling_ = value;
  if (value) useSocks_ = false;
}

bool TKvSocket::Init(bool ipv6) {
  RequireState({ssNone, ssCreated}, "Init");
  {
    std::lock_guard lock(lifecycleLock_);
    EmptyReceiveBuffer();
    if (State() != ssNone) return HasHandle();
    SetState(ssInitializing);
  }
  // The handle is created outside the lock so that a Close from another thread can
  // cancel it instead of waiting.
  const bool datagram = socketType_ == kSocketTypeDatagram;
  const int protocol = ipv6 ? (datagram ? IPPROTO_UDP : IPPROTO_TCP) : 0;
  const TSocketHandle fd = sockets::Open(ipv6 ? AF_INET6 : AF_INET, datagram, protocol);
  if (fd != kNoSocket && !datagram) {
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
  }
  std::lock_guard lock(lifecycleLock_);
  EmptyReceiveBuffer();
  if (cancelInit_ || fd == kNoSocket) {
    cancelInit_ = false;
    if (fd != kNoSocket) sockets::Close(fd);
    SetState(ssNone);
    return false;
  }
  handle_.store(fd, std::memory_order_release);
  isIPv6_ = ipv6;
  nonBlocking_ = false;
  SetState(ssCreated);
  return true;
}

int TKvSocket::Close(bool forced) {
  std::lock_guard lock(lifecycleLock_);
  const TSocketHandle fd = Handle();
  if (fd == kNoSocket) {
    if (State() == ssInitializing) {
      cancelInit_ = true;  // Init closes the handle it is creating
      SetState(ssNone);
    }
    return 0;
  }
  EmptyReceiveBuffer();
  if (!forced) ::shutdown(fd, kShutBoth);
  const int result = sockets::Close(fd);
  handle_.store(kNoSocket, std::memory_order_release);
  isIPv6_ = false;
  nonBlocking_ = false;
  SetState(ssNone);
  return result;
}

void TKvSocket::SetNonBlocking() {
  if (nonBlocking_) return;
  if (sockets::SetNonBlocking(Handle())) nonBlocking_ = true;
}

void TKvSocket::ReadLocalName() {
  TKvSocketAddress local;
  socklen_t length = TKvSocketAddress::Capacity();
  if (::getsockname(Handle(), local.Get(), &length) != 0) return;
  localPort_ = local.Port();
  if (!AddressToText(local, localAddress_)) localAddress_.clear();
}

void TKvSocket::ResetSpeedWindows() {
  sendWindowStart_ = receiveWindowStart_ = GetTickCount();
  sendWindowCount_ = receiveWindowCount_ = 0;
}

int TKvSocket::Connect(int timeoutMs) {
  lastHTTPStatus_ = 0;
  if (useSocks_) return SocksConnect(timeoutMs);
  if (useWebTunneling_) return WebTunnelConnect(timeoutMs);
  return AsyncConnect(timeoutMs);
}

int TKvSocket::AsyncConnect(int timeoutMs) {
  RequireState({ssNone, ssCreated, ssBound}, "AsyncConnect");
  const bool wantIPv6 = !HasHandle() ? IPv6Available() && useIPv6_ : isIPv6_;
  TKvSocketAddress target;
  if (!ResolveAddress(address_, wantIPv6, target)) RaiseSocketError(SInvalidAddress);
  if (HasHandle() && isIPv6_ && !target.IsIPv6()) RaiseSocketError(SIPv6SocketForIPv4Address);
  if (!ValidPort(port_)) return winsock::kInvalidArgument;
  target.SetPort(static_cast<std::uint16_t>(port_));

  if (!HasHandle()) {
    SetSocketType(kSocketTypeStream);
    if (!Init(target.IsIPv6())) RaiseSocketError(SNotASocket);  // the family of what we reach
  }
  if (!outgoingLocalBinding_.LocalIntfAddress.empty() && State() != ssBound) {
    if (int result = BindTo(true); result != 0) return result;
  }

  // A time-out needs a non-blocking connect and a readiness wait; the handle stays
  // non-blocking afterwards (accepted clients inherit the mode).
  if (timeoutMs > 0) SetNonBlocking();
  if (::connect(Handle(), target.Get(), target.Length()) != 0) {
    const int error = winsock::LastError();
    if (timeoutMs <= 0) return -1;
    if (error == winsock::kWouldBlock || error == winsock::kInProgress) {
      SetState(ssConnecting);
    } else if (error == winsock::kAlreadyConnected) {
      SetState(ssConnected);
    } else {
      SetState(ssCreated);
      return error;
    }
  } else {
    SetState(ssConnected);
  }

  if (State() == ssConnecting) {
    const int ready = WaitFor(POLLOUT, timeoutMs);
    if (ready < 0) {
      SetState(ssCreated);
      return winsock::LastError();
    }
    if (ready == 0) {
      SetState(ssCreated);
      return winsock::kTimedOut;
    }
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(Handle(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &length) !=
        0) {
      SetState(ssCreated);
      return winsock::LastError();
    }
    if (pending != 0) {
      SetState(ssCreated);
      return winsock::FromPlatform(pending);
    }
    if ((ready & (POLLERR | POLLHUP)) != 0 || (ready & POLLOUT) == 0) {
      SetState(ssCreated);
      return -1;
    }
    SetState(ssConnected);
  }
  ReadLocalName();
  ResetSpeedWindows();
  return 0;
}

int TKvSocket::Bind() { return BindTo(false); }
int TKvSocket::BindOutgoing() { return BindTo(true); }

int TKvSocket::BindTo(bool outgoing) {
  RequireState({ssNone, ssCreated}, "Bind");
  const std::string& text = outgoing ? outgoingLocalBinding_.LocalIntfAddress : listenAddress_;
  TKvSocketAddress local;
  if (!text.empty()) {
    if (!ParseNumericAddress(text, local)) RaiseSocketError(SInvalidAddress);
  } else {
    // An existing handle keeps its family; a new one is IPv6 only when asked for.
    local = TKvSocketAddress::Any(HasHandle() ? isIPv6_ : IPv6Available() && useIPv6_);
  }
  if (!HasHandle()) {
    bool ipv6 = local.IsIPv6();
    if (outgoing && ipv6) {
      TKvSocketAddress remote;
      if (!ResolveAddress(address_, true, remote)) RaiseSocketError(SInvalidAddress);
      ipv6 = remote.IsIPv6();
      if (!ipv6 && text.empty()) local = TKvSocketAddress::Any(false);
    }
    if (!Init(ipv6)) RaiseSocketError(SNotASocket);
  }

  const int port = outgoing ? outgoingLocalBinding_.Port : listenPort_;
  const int rangeFrom = outgoing ? outgoingLocalBinding_.PortRangeFrom : listenPortRangeFrom_;
  const int rangeTo = outgoing ? outgoingLocalBinding_.PortRangeTo : listenPortRangeTo_;
  const bool fromRange = port == 0 && (rangeFrom != 0 || rangeTo != 0);
  int candidate = fromRange ? std::max(rangeFrom, 1) : port;
  const int last = rangeTo > 0 ? std::min(rangeTo, kMaxPort) : kMaxPort;
  if (!ValidPort(candidate)) return winsock::kInvalidArgument;

  if (!outgoing) {
    // Lets a listener come back while connections it accepted linger in TIME_WAIT (the
    // Winsock default); an active listener on the port still makes bind fail.
    int on = 1;
    ::setsockopt(Handle(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
  }
  int result;
  for (;;) {
    local.SetPort(static_cast<std::uint16_t>(candidate));
    result = ::bind(Handle(), local.Get(), local.Length()) == 0 ? 0 : winsock::LastError();
    if (result != winsock::kAddressInUse || !fromRange || candidate >= last) break;
    ++candidate;
  }
  if (result == 0) {
    ReadLocalName();
    SetState(ssBound);
  }
  return result;
}

int TKvSocket::Listen() {
  RequireState({ssBound}, "Listen");
  if (::listen(Handle(), kListenBacklog) != 0) return winsock::LastError();
  SetState(ssListening);
  return 0;
}

std::unique_ptr<TKvSocket> TKvSocket::Accept(int timeoutMs) {
  RequireState({ssListening}, "Accept");
  if (timeoutMs != 0) {
    SetNonBlocking();
    const int ready = WaitFor(POLLIN, timeoutMs);
    if (ready < 0) RaiseSocketError(SAcceptFailed);
    if (ready == 0) return nullptr;
  }
  TKvSocketAddress peer;
  socklen_t length = TKvSocketAddress::Capacity();
  // Like Winsock, the client inherits the listener's blocking mode.
#ifdef _WIN32
  const TSocketHandle fd = ::accept(Handle(), peer.Get(), &length);  // inherits the mode itself
#else
  const TSocketHandle fd =
      ::accept4(Handle(), peer.Get(), &length, SOCK_CLOEXEC | (nonBlocking_ ? SOCK_NONBLOCK : 0));
#endif
  if (fd == kNoSocket) return nullptr;

  auto client = std::make_unique<TKvSocket>();
  client->useIPv6_ = useIPv6_;
  client->isIPv6_ = isIPv6_;
  client->nonBlocking_ = nonBlocking_;
  client->handle_.store(fd, std::memory_order_release);
  client->SetState(ssConnected);
  if (!AddressToText(peer, client->address_)) client->address_.clear();
  client->port_ = peer.Port();
  client->ReadLocalName();
  client->ResetSpeedWindows();
  return client;
}

}  // namespace pelorin
