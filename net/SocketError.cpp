#include "net/SocketError.h"

namespace pelorin {

const char* SocketErrorText(int code) {
  switch (code) {
    case SWinsockInitFailed:
      return "Winsock initialization failed";
    case SWrongSocketState:
      return "Wrong socket state %d in %s";
    case SNotASocket:
      return "Not a socket";
    case SInvalidAddress:
      return "Invalid address";
    case SAcceptFailed:
      return "Accept failed";
    case SIPv6SocketForIPv4Address:
      return "Socket handle is IPv6 and could not be used with IPv4 address";
    default:
      return "";
  }
}

void RaiseSocketError(int code) { throw EKvSocketError(SocketErrorText(code), code); }

void RaiseWrongSocketState(int state, const char* operation) {
  throw EKvSocketError(Format("Wrong socket state %d in %s", state, operation), SWrongSocketState);
}

}  // namespace pelorin
