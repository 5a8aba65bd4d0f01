#pragma once
// The event log and connection table operations of the main window: log rows with the
// local time and an information or error icon; connection rows with the client's
// address, the four byte counters, the two half states and the state icon.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "app/MainView.h"

namespace pelorin {

// What a connection row shows of a forwarded connection. States use the forwarded
// connection's numbering: 0 Establishing, 1 Active, 2 Closing, 3 Closed.
struct TConnectionFigures {
  bool HasSocket = false;
  std::string Address;  // the client socket's numeric peer address
  std::int64_t SocketBytesReceived = 0;
  std::int64_t SocketBytesSent = 0;
  std::int64_t ChannelBytesReceived = 0;
  std::int64_t ChannelBytesSent = 0;
  int SocketState = 0;
  int ChannelState = 0;
};

// "Establishing", "Active", "Closing", "Closed"; "" for a value outside 0..3.
std::string_view ConnectionStateText(int state);

// The row text and icon for a connection (the host is "N/A" without a socket).
TConnectionRowText ConnectionRowText(const TConnectionFigures& figures);

// The time of day as the log shows it ("HH:MM:SS", local time).
std::string LogTimeText(std::time_t when);

// Appends a log row stamped with the current local time.
void AddLogEvent(IMainView& view, std::string_view message, bool isError);

// Rewrites the row bound to `key`; does nothing when no row is bound to it.
void UpdateConnectionRow(IMainView& view, TConnectionKey key, const TConnectionFigures& figures);

}  // namespace pelorin
