#pragma once
// The few places where Winsock 2 and POSIX sockets differ, so that the socket, the
// forwarding engine and the tools share one code path: the handle type, poll, closing,
// non-blocking mode, the last error (always a Winsock number) and the send/receive calls.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include <cstddef>

namespace pelorin {

#ifdef _WIN32
using TSocketHandle = SOCKET;
inline constexpr TSocketHandle kNoSocket = INVALID_SOCKET;
using TPollCount = ULONG;
inline constexpr int kShutBoth = SD_BOTH;
inline constexpr int kShutSend = SD_SEND;
#else
using TSocketHandle = int;
inline constexpr TSocketHandle kNoSocket = -1;
using TPollCount = nfds_t;
inline constexpr int kShutBoth = SHUT_RDWR;
inline constexpr int kShutSend = SHUT_WR;
#endif

namespace sockets {

// Starts Winsock once per process (nothing to do on POSIX); every entry point that makes a
// handle or resolves a name calls it first.
void EnsureStarted();

// A new stream or datagram handle, not inherited by child processes.
TSocketHandle Open(int family, bool datagram, int protocol);
// 0, or the Winsock error number.
int Close(TSocketHandle handle);
bool SetNonBlocking(TSocketHandle handle);
// poll()/WSAPoll(); an interrupted wait reads as 0 (nothing ready).
int Poll(pollfd* entries, TPollCount count, int timeoutMs);
// Winsock error number of the calling thread's last failed socket call.
int LastError();
void SetLastError(int winsockError);
// Byte counts, or -1 with LastError() set; an interrupted call is retried. Neither raises a
// signal on a closed connection.
long Receive(TSocketHandle handle, void* buffer, std::size_t length);
long Send(TSocketHandle handle, const void* data, std::size_t length);
// The same without blocking (POSIX MSG_DONTWAIT; on Windows the handle is left in
// non-blocking mode afterwards).
long ReceiveNow(TSocketHandle handle, void* buffer, std::size_t length);
long SendNow(TSocketHandle handle, const void* data, std::size_t length);

// A connected pair of non-blocking loopback stream sockets ([0] read end, [1] write end):
// the Windows stand-in for an eventfd or pipe that WSAPoll can watch next to sockets.
// False (and both kNoSocket) when the pair could not be made.
bool OpenWakePair(TSocketHandle (&pair)[2]);

}  // namespace sockets
}  // namespace pelorin
