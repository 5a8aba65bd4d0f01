#include "net/SocketPlatform.h"

#include <cerrno>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "net/WinsockErrors.h"

namespace pelorin::sockets {

#ifdef _WIN32

namespace {
// Winsock stays started for the life of the process (WSACleanup at exit is not needed).
struct WinsockStartup {
  WinsockStartup() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
};
}  // namespace

void EnsureStarted() { static const WinsockStartup startup; }

TSocketHandle Open(int family, bool datagram, int protocol) {
  EnsureStarted();
  return ::WSASocketW(family, datagram ? SOCK_DGRAM : SOCK_STREAM, protocol, nullptr, 0,
                      WSA_FLAG_NO_HANDLE_INHERIT);
}

int Close(TSocketHandle handle) { return ::closesocket(handle) == 0 ? 0 : LastError(); }

bool SetNonBlocking(TSocketHandle handle) {
  u_long on = 1;
  return ::ioctlsocket(handle, FIONBIO, &on) == 0;
}

int Poll(pollfd* entries, TPollCount count, int timeoutMs) {
  return ::WSAPoll(entries, count, timeoutMs);
}

int LastError() { return ::WSAGetLastError(); }
void SetLastError(int winsockError) { ::WSASetLastError(winsockError); }

namespace {
int Clamp(std::size_t length) {
  return length > 0x40000000 ? 0x40000000 : static_cast<int>(length);
}
}  // namespace

long Receive(TSocketHandle handle, void* buffer, std::size_t length) {
  const int n = ::recv(handle, static_cast<char*>(buffer), Clamp(length), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

long Send(TSocketHandle handle, const void* data, std::size_t length) {
  const int n = ::send(handle, static_cast<const char*>(data), Clamp(length), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

// Winsock has no per-call MSG_DONTWAIT: the handle is switched to non-blocking mode (which
// the socket object's own waits and calls handle as well).
long ReceiveNow(TSocketHandle handle, void* buffer, std::size_t length) {
  SetNonBlocking(handle);
  return Receive(handle, buffer, length);
}
long SendNow(TSocketHandle handle, const void* data, std::size_t length) {
  SetNonBlocking(handle);
  return Send(handle, data, length);
}

bool OpenWakePair(TSocketHandle (&pair)[2]) {
  pair[0] = pair[1] = kNoSocket;
  const TSocketHandle listener = Open(AF_INET, false, IPPROTO_TCP);
  if (listener == kNoSocket) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  bool made = ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
              ::listen(listener, 1) == 0 &&
              ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (made) {
    pair[1] = Open(AF_INET, false, IPPROTO_TCP);
    made = pair[1] != kNoSocket &&
           ::connect(pair[1], reinterpret_cast<sockaddr*>(&address), length) == 0;
  }
  if (made) {
    // Only the end that connected may be accepted: compare the peer with its local name.
    sockaddr_in local{}, peer{};
    int localLength = sizeof local, peerLength = sizeof peer;
    pair[0] = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    made = pair[0] != kNoSocket &&
           ::getsockname(pair[1], reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
           local.sin_port == peer.sin_port && local.sin_addr.s_addr == peer.sin_addr.s_addr;
  }
  Close(listener);
  if (made) {
    const int on = 1;
    ::setsockopt(pair[1], IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    made = SetNonBlocking(pair[0]) && SetNonBlocking(pair[1]);
  }
  if (!made) {
    for (TSocketHandle& end : pair) {
      if (end != kNoSocket) Close(end);
      end = kNoSocket;
    }
  }
  return made;
}

#else

void EnsureStarted() {}

TSocketHandle Open(int family, bool datagram, int protocol) {
  return ::socket(family, (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, protocol);
}

int Close(TSocketHandle handle) { return ::close(handle) == 0 ? 0 : LastError(); }

bool SetNonBlocking(TSocketHandle handle) {
  const int flags = ::fcntl(handle, F_GETFL, 0);
  return flags >= 0 && ::fcntl(handle, F_SETFL, flags | O_NONBLOCK) == 0;
}

int Poll(pollfd* entries, TPollCount count, int timeoutMs) {
  const int result = ::poll(entries, count, timeoutMs);
  return result < 0 && errno == EINTR ? 0 : result;
}

int LastError() { return winsock::FromErrno(errno); }

void SetLastError(int winsockError) {
  errno = winsockError == winsock::kBadHandle    ? EBADF
          : winsockError == winsock::kWouldBlock ? EWOULDBLOCK
                                                 : EINVAL;
}

namespace {
long Retry(auto call) {
  ssize_t n;
  do {
    n = call();
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}
}  // namespace

long Receive(TSocketHandle handle, void* buffer, std::size_t length) {
  return Retry([&] { return ::recv(handle, buffer, length, 0); });
}
long Send(TSocketHandle handle, const void* data, std::size_t length) {
  return Retry([&] { return ::send(handle, data, length, MSG_NOSIGNAL); });
}
long ReceiveNow(TSocketHandle handle, void* buffer, std::size_t length) {
  return Retry([&] { return ::recv(handle, buffer, length, MSG_DONTWAIT); });
}
long SendNow(TSocketHandle handle, const void* data, std::size_t length) {
  return Retry([&] { return ::send(handle, data, length, MSG_NOSIGNAL | MSG_DONTWAIT); });
}

bool OpenWakePair(TSocketHandle (&pair)[2]) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
    pair[0] = pair[1] = kNoSocket;
    return false;
  }
  pair[0] = ends[0];
  pair[1] = ends[1];
  return true;
}

#endif

}  // namespace pelorin::sockets
