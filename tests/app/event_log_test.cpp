// Event log and connection table rows: texts, icons, binding and the time caption.
#include <gtest/gtest.h>

#include <map>

#include "app/EventLog.h"
#include "tests/app/RecordingView.h"

namespace pelorin {
namespace {

// Only the socket and channel states vary between cases. In this table, channel state 0 always
// gives the waiting icon, 1/1 alone gives the active icon, and every other pair gives the finished
// icon.
TEST(ConnectionRow, StateTextsAndIconRule) {
  struct Case {
    int socket, channel;
    const char* socketText;
    const char* channelText;
    TConnectionIcon icon;
  };
  const Case cases[] = {
      {1, 0, "Active", "Establishing", ciWaiting},  // channel still being opened
      {1, 1, "Active", "Active", ciActive},
      {2, 1, "Closing", "Active", ciFinished},
      {1, 3, "Active", "Closed", ciFinished},
      {3, 3, "Closed", "Closed", ciFinished},
      {3, 0, "Closed", "Establishing", ciWaiting},
      {0, 0, "Establishing", "Establishing", ciWaiting},
      {2, 2, "Closing", "Closing", ciFinished},
  };
  for (const auto& c : cases) {
    TConnectionFigures figures;
    figures.HasSocket = true;
    figures.Address = "127.0.0.1";
    figures.SocketState = c.socket;
    figures.ChannelState = c.channel;
    const TConnectionRowText row = ConnectionRowText(figures);
    EXPECT_EQ(row.Columns[4], c.socketText);
    EXPECT_EQ(row.Columns[5], c.channelText);
    // The streamed pair names the failing case, since the loop otherwise reports every case at the
    // same place.
    EXPECT_EQ(row.Icon, c.icon) << c.socket << "/" << c.channel;
  }
}

// The counters are 64-bit values printed in full: 4294967296 would read 0 if cut to 32 bits, and
// 9223372036854775807 is the largest signed 64-bit value. With HasSocket false, Address is not
// used for Host.
TEST(ConnectionRow, HostIsTheAddressOrNAAndCountersAreFullDecimals) {
  TConnectionFigures figures;
  figures.HasSocket = false;
  figures.Address = "ignored";
  figures.SocketBytesReceived = 4294967296;  // one past 32 bits
  figures.SocketBytesSent = 9223372036854775807;
  figures.ChannelBytesReceived = 1234567;
  figures.ChannelBytesSent = 0;
  TConnectionRowText row = ConnectionRowText(figures);
  EXPECT_EQ(row.Host, "N/A");
  EXPECT_EQ(row.Columns[0], "4294967296");
  EXPECT_EQ(row.Columns[1], "9223372036854775807");
  EXPECT_EQ(row.Columns[2], "1234567");
  EXPECT_EQ(row.Columns[3], "0");

  figures.HasSocket = true;
  figures.Address = "192.0.2.7";
  EXPECT_EQ(ConnectionRowText(figures).Host, "192.0.2.7");
}

TEST(ConnectionRow, UpdateTouchesOnlyABoundRow) {
  testing::RecordingView view;
  int a = 0, b = 0;
  TConnectionFigures figures;
  figures.HasSocket = true;
  figures.Address = "127.0.0.1";
  // Updating a key that has no row adds nothing to the view.
  UpdateConnectionRow(view, &a, figures);  // no row yet: nothing
  EXPECT_TRUE(view.connections.empty());
  view.AddConnectionRow(&a);
  view.AddConnectionRow(&b);
  figures.SocketBytesSent = 42;
  UpdateConnectionRow(view, &b, figures);
  EXPECT_EQ(view.connections.at(&b).Columns[1], "42");
  // Row a keeps the empty text AddConnectionRow gave it, which shows that only the row for b was
  // written.
  EXPECT_EQ(view.connections.at(&a).Host, "");
}

TEST(EventLog, RowsCarryTimeMessageAndIcon) {
  testing::RecordingView view;
  // The flag picks the icon: false gives liInformation and true gives liError.
  AddLogEvent(view, "SSH connection established", false);
  AddLogEvent(view, "SSH protocol error 24577", true);
  ASSERT_EQ(view.log.size(), 2u);
  EXPECT_EQ(view.log[0].Message, "SSH connection established");
  EXPECT_EQ(view.log[0].Icon, liInformation);
  EXPECT_EQ(view.log[1].Icon, liError);
  EXPECT_EQ(view.log[0].Time.size(), 8u);  // HH:MM:SS
}

TEST(EventLog, TimeCaptionIsTheLocalTimeOfDay) {
  // TZ is set and tzset called so that LogTimeText's local time does not depend on the machine's
  // own zone.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(LogTimeText(1700000000), "22:13:20");  // 2023-11-14T22:13:20Z
  // In POSIX form the offset sign is inverted, so this zone is UTC+5:30. 22:13:20 plus 5:30 passes
  // midnight and gives 03:43:20.
  setenv("TZ", "IST-5:30", 1);                     // POSIX form: no zone database needed
  tzset();
  EXPECT_EQ(LogTimeText(1700000000), "03:43:20");
}

}  // namespace
}  // namespace pelorin
