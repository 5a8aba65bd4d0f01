#include "net/WinsockErrors.h"

#include <cerrno>

#include "net/SocketPlatform.h"

namespace pelorin::winsock {

#ifndef _WIN32

int FromErrno(int error) {
  switch (error) {
    case 0:
      return 0;
    case EINTR:
      return kInterrupted;
    case EBADF:
      return kBadHandle;
    case EACCES:
      return kAccessDenied;
    case EPERM:
      return kAccessDenied;
    case EFAULT:
      return kBadAddress;
    case EINVAL:
      return kInvalidArgument;
    case EMFILE:
      return kTooManyHandles;
    case ENFILE:
      return kTooManyHandles;
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
    case EWOULDBLOCK:
      return kWouldBlock;
    case EINPROGRESS:
      return kInProgress;
    case EALREADY:
      return kAlready;
    case ENOTSOCK:
      return kNotSocket;
    case EDESTADDRREQ:
      return kDestinationRequired;
    case EMSGSIZE:
      return kMessageSize;
    case EPROTOTYPE:
      return kProtocolType;
    case ENOPROTOOPT:
      return kNoProtocolOption;
    case EPROTONOSUPPORT:
      return kProtocolNotSupported;
    case ESOCKTNOSUPPORT:
      return kSocketTypeNotSupported;
    case EOPNOTSUPP:
      return kOperationNotSupported;
    case EPFNOSUPPORT:
      return kProtocolFamilyNotSupported;
    case EAFNOSUPPORT:
      return kAddressFamilyNotSupported;
    case EADDRINUSE:
      return kAddressInUse;
    case EADDRNOTAVAIL:
      return kAddressNotAvailable;
    case ENETDOWN:
      return kNetworkDown;
    case ENETUNREACH:
      return kNetworkUnreachable;
    case ENETRESET:
      return kNetworkReset;
    case ECONNABORTED:
      return kConnectionAborted;
    case ECONNRESET:
      return kConnectionReset;
    case EPIPE:
      return kConnectionReset;
    case ENOBUFS:
      return kNoBufferSpace;
    case ENOMEM:
      return kNoBufferSpace;
    case EISCONN:
      return kAlreadyConnected;
    case ENOTCONN:
      return kNotConnected;
    case ESHUTDOWN:
      return kShutDown;
    case ETOOMANYREFS:
      return kTooManyReferences;
    case ETIMEDOUT:
      return kTimedOut;
    case ECONNREFUSED:
      return kConnectionRefused;
    case ELOOP:
      return kNameLoop;
    case ENAMETOOLONG:
      return kNameTooLong;
    case EHOSTDOWN:
      return kHostDown;
    case EHOSTUNREACH:
      return kHostUnreachable;
    default:
      return error;
  }
}

int FromPlatform(int error) { return FromErrno(error); }
#else
// Winsock reports its own numbers.
int FromPlatform(int error) { return error; }
#endif

int LastError() { return sockets::LastError(); }

}  // namespace pelorin::winsock
