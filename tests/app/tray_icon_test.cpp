// The tray icon's logic: tooltip record, adding at load, re-adding when the notification
// area comes back, double click, and hiding only where the window can come back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/TrayIcon.h"
#include "tests/app/RecordingView.h"

namespace pelorin {
namespace {

class RecordingNotifyIcon final : public INotifyIcon {
 public:
  bool available = true;
  std::vector<std::string> calls;  // "add:tip", "modify:tip", "delete"
  bool Add(const TNotifyIconData& data) override {
    calls.push_back("add:" + data.Tip);
    return true;
  }
  bool Modify(const TNotifyIconData& data) override {
    calls.push_back("modify:" + data.Tip);
    return true;
  }
  bool Delete() override {
    calls.push_back("delete");
    return true;
  }
  bool Available() const override { return available; }
};

TEST(TrayIcon, TipIsTheHintCutTo127OrEmpty) {
  RecordingNotifyIcon icon;
  testing::RecordingView view;
  TTrayIcon tray(icon, view);
  tray.SetHint("Pelorin 1.20 beta");
  EXPECT_EQ(tray.IconData().Tip, "Pelorin 1.20 beta");
  tray.SetHint(std::string(200, 'x'));
  EXPECT_EQ(tray.IconData().Tip, std::string(127, 'x'));
  tray.SetHint(std::string(127, 'y'));
  EXPECT_EQ(tray.IconData().Tip, std::string(127, 'y'));
  tray.SetShowHint(false);
  EXPECT_EQ(tray.IconData().Tip, "");
}

TEST(TrayIcon, AddedAtLoadRefreshedOnChangeReaddedWhenTheAreaReturnsDeletedAtEnd) {
  RecordingNotifyIcon icon;
  testing::RecordingView view;
  {
    TTrayIcon tray(icon, view);
    tray.SetHint("Pelorin 1.20 beta");
    tray.SetIconVisible(true);
    EXPECT_TRUE(icon.calls.empty());  // nothing before the window is loaded
    tray.Loaded();
    tray.SetHint("other");
    tray.TaskbarCreated();
  }
  EXPECT_EQ(icon.calls, (std::vector<std::string>{"add:Pelorin 1.20 beta", "modify:other",
                                                  "add:other", "delete"}));
}

TEST(TrayIcon, DoubleClickRunsTheHandlerOnlyWhileEnabled) {
  RecordingNotifyIcon icon;
  testing::RecordingView view;
  TTrayIcon tray(icon, view);
  int clicks = 0;
  tray.OnDblClick = [&] { ++clicks; };
  tray.DblClick();
  tray.SetEnabled(false);
  tray.DblClick();
  EXPECT_EQ(clicks, 1);
}

TEST(TrayIcon, HideAndShowTheMainWindow) {
  RecordingNotifyIcon icon;
  testing::RecordingView view;
  TTrayIcon tray(icon, view);
  tray.SetIconVisible(true);
  tray.Loaded();
  tray.HideMainWindow();
  EXPECT_FALSE(view.windowVisible);
  tray.ShowMainWindow();
  EXPECT_TRUE(view.windowVisible);
}

TEST(TrayIcon, WithoutANotificationAreaTheWindowStaysReachable) {
  RecordingNotifyIcon icon;
  icon.available = false;
  testing::RecordingView view;
  TTrayIcon tray(icon, view);
  tray.SetIconVisible(true);
  tray.Loaded();
  tray.HideMainWindow();
  EXPECT_TRUE(view.windowVisible);

  // Hidden while an area existed, then the area went away: the window comes back.
  icon.available = true;
  tray.HideMainWindow();
  EXPECT_FALSE(view.windowVisible);
  icon.available = false;
  tray.TaskbarRemoved();
  EXPECT_TRUE(view.windowVisible);
}

}  // namespace
}  // namespace pelorin
