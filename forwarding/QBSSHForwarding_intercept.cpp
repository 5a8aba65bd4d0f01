// Default data hooks: accept every client and queue bytes unchanged.
#include "forwarding/QBSSHForwarding.h"
#include "forwarding/QBSSHForwarding_connection.h"

namespace pelorin {

// Leaves reject false, so this hook lets every client through; the listener still asks OnAccept
// afterwards, and that handler can still refuse the client.
void TKvSSHForwardingIntercept::CheckAccept(TKvSocket&, bool& reject) { reject = false; }
void TKvSSHForwardingIntercept::ChannelOpened(TKvSSHForwardedConnection&) {}
void TKvSSHForwardingIntercept::ChannelDataReceived(TKvSSHForwardedConnection& conn,
                                                    const void* buffer, int size) {
  // Channel bytes go to the local client unchanged. Sizes of zero or less queue nothing, because
  // SendToSocket checks the size first.
  SendToSocket(conn, buffer, size);
}
void TKvSSHForwardingIntercept::ChannelClosed(TKvSSHForwardedConnection&) {}
void TKvSSHForwardingIntercept::SocketDataReceived(TKvSSHForwardedConnection& conn,
                                                   const void* buffer, int size) {
  SendToChannel(conn, buffer, size);
}
void TKvSSHForwardingIntercept::OutwardSocketConnected(TKvSSHForwardedConnection&) {}
void TKvSSHForwardingIntercept::SocketClosed(TKvSSHForwardedConnection&) {}

void TKvSSHForwardingIntercept::SendToChannel(TKvSSHForwardedConnection& conn, const void* buffer,
                                              int size) {
  // Sizes of zero or less are dropped before the cast, so a negative int never becomes a huge
  // size_t count.
  if (size > 0) conn.QueueForChannel(buffer, static_cast<std::size_t>(size));
}

void TKvSSHForwardingIntercept::SendToSocket(TKvSSHForwardedConnection& conn, const void* buffer,
                                             int size) {
  if (size > 0) conn.QueueForSocket(buffer, static_cast<std::size_t>(size));
}

}  // namespace pelorin
