/*
 * Formats the main window's log and connection rows: state numbers become text, a connection's
 * figures become row text and an icon, and each log entry gets a local HH:MM:SS stamp before it
 * reaches IMainView.
 */
#include "app/EventLog.h"

namespace pelorin {
namespace {
constexpr int kEstablishing = 0;
constexpr int kActive = 1;
}  // namespace

std::string_view ConnectionStateText(int state) {
  switch (state) {
    case 0:
      return "Establishing";
    case 1:
      return "Active";
    case 2:
      return "Closing";
    case 3:
      return "Closed";
    default:
      return "";
  }
}

TConnectionRowText ConnectionRowText(const TConnectionFigures& figures) {
  TConnectionRowText row;
  row.Host = figures.HasSocket ? figures.Address : "N/A";
  row.Columns = {std::to_string(figures.SocketBytesReceived),
                 std::to_string(figures.SocketBytesSent),
                 std::to_string(figures.ChannelBytesReceived),
                 std::to_string(figures.ChannelBytesSent),
                 std::string(ConnectionStateText(figures.SocketState)),
                 std::string(ConnectionStateText(figures.ChannelState))};
  // Both halves active shows ciActive; neither half still establishing shows ciFinished, e.g.
  // socket Closed (3) with channel Active (1); a half at 0 shows ciWaiting.
  if (figures.SocketState == kActive && figures.ChannelState == kActive) {
    row.Icon = ciActive;
  } else if (figures.SocketState != kEstablishing && figures.ChannelState != kEstablishing) {
    row.Icon = ciFinished;
  } else {
    row.Icon = ciWaiting;
  }
  return row;
}

std::string LogTimeText(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  // "HH:MM:SS" needs 9 bytes with its terminator, so 16 leaves room.
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

void AddLogEvent(IMainView& view, std::string_view message, bool isError) {
  view.AppendLogRow(
      {LogTimeText(std::time(nullptr)), std::string(message), isError ? liError : liInformation});
}

void UpdateConnectionRow(IMainView& view, TConnectionKey key, const TConnectionFigures& figures) {
  // A connection whose row was already deleted, or never added, is left alone.
  if (!view.FindConnectionRow(key)) return;
  view.SetConnectionRow(key, ConnectionRowText(figures));
}

}  // namespace pelorin
