#pragma once
// Network failures are reported with the Winsock error numbers the rest of the library
// (and its callers) compare against. On Windows they are the system's own; on POSIX errno
// values are translated here and nowhere else.
namespace pelorin::winsock {

inline constexpr int kInterrupted = 10004;          // WSAEINTR
inline constexpr int kBadHandle = 10009;            // WSAEBADF
inline constexpr int kAccessDenied = 10013;         // WSAEACCES
inline constexpr int kBadAddress = 10014;           // WSAEFAULT
inline constexpr int kInvalidArgument = 10022;      // WSAEINVAL
inline constexpr int kTooManyHandles = 10024;       // WSAEMFILE
inline constexpr int kWouldBlock = 10035;           // WSAEWOULDBLOCK
inline constexpr int kInProgress = 10036;           // WSAEINPROGRESS
inline constexpr int kAlready = 10037;              // WSAEALREADY
inline constexpr int kNotSocket = 10038;            // WSAENOTSOCK
inline constexpr int kDestinationRequired = 10039;  // WSAEDESTADDRREQ
inline constexpr int kMessageSize = 10040;          // WSAEMSGSIZE
inline constexpr int kProtocolType = 10041;         // WSAEPROTOTYPE
inline constexpr int kNoProtocolOption = 10042;     // WSAENOPROTOOPT
inline constexpr int kProtocolNotSupported = 10043;
inline constexpr int kSocketTypeNotSupported = 10044;
inline constexpr int kOperationNotSupported = 10045;
inline constexpr int kProtocolFamilyNotSupported = 10046;
inline constexpr int kAddressFamilyNotSupported = 10047;
inline constexpr int kAddressInUse = 10048;         // WSAEADDRINUSE
inline constexpr int kAddressNotAvailable = 10049;  // WSAEADDRNOTAVAIL
inline constexpr int kNetworkDown = 10050;
inline constexpr int kNetworkUnreachable = 10051;
inline constexpr int kNetworkReset = 10052;
inline constexpr int kConnectionAborted = 10053;
inline constexpr int kConnectionReset = 10054;  // WSAECONNRESET
inline constexpr int kNoBufferSpace = 10055;
inline constexpr int kAlreadyConnected = 10056;  // WSAEISCONN
inline constexpr int kNotConnected = 10057;      // WSAENOTCONN
inline constexpr int kShutDown = 10058;
inline constexpr int kTooManyReferences = 10059;
inline constexpr int kTimedOut = 10060;           // WSAETIMEDOUT
inline constexpr int kConnectionRefused = 10061;  // WSAECONNREFUSED
inline constexpr int kNameLoop = 10062;
inline constexpr int kNameTooLong = 10063;
inline constexpr int kHostDown = 10064;
inline constexpr int kHostUnreachable = 10065;

#ifndef _WIN32
// The Winsock number for an errno value. EPIPE (writing to a connection the peer has
// reset) reads as a reset. An errno without a Winsock counterpart is returned unchanged
// (still non-zero, so callers see a failure). 0 stays 0.
int FromErrno(int error);
#endif

// The Winsock number for an error the platform's socket layer reported (SO_ERROR).
int FromPlatform(int error);

// The calling thread's last socket error as a Winsock number (FromErrno(errno) on POSIX).
int LastError();

}  // namespace pelorin::winsock
