#pragma once
// The notification-area icon: one icon with a tooltip, a menu (shown by the platform on a
// right click), a double click that shows the window, re-added when the notification
// area comes back, and the show/hide operations of the main window. The platform side is
// a small INotifyIcon; where no notification area exists the window is never hidden away.
#include <functional>
#include <string>

#include "app/MainView.h"

namespace pelorin {

struct TNotifyIconData {
  std::string Tip;  // at most 127 characters; empty for none
};

class INotifyIcon {
 public:
  virtual ~INotifyIcon() = default;
  virtual bool Add(const TNotifyIconData& data) = 0;
  virtual bool Modify(const TNotifyIconData& data) = 0;
  virtual bool Delete() = 0;
  // Whether a notification area exists to hold the icon.
  virtual bool Available() const = 0;
};

class TTrayIcon {
 public:
  static constexpr std::size_t kMaxTipLength = 127;

  TTrayIcon(INotifyIcon& notifyIcon, IMainView& owner);
  ~TTrayIcon();  // deletes the icon
  TTrayIcon(const TTrayIcon&) = delete;
  TTrayIcon& operator=(const TTrayIcon&) = delete;

  const std::string& Hint() const { return hint_; }
  void SetHint(std::string hint);
  bool ShowHint() const { return showHint_; }
  void SetShowHint(bool showHint);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  bool IconVisible() const { return iconVisible_; }
  void SetIconVisible(bool visible);

  std::function<void()> OnDblClick;

  // The record given to the platform: the hint cut to 127 characters, or empty.
  TNotifyIconData IconData() const;

  // After the window has been loaded: refresh and apply IconVisible.
  void Loaded();

  // Platform messages.
  void DblClick();        // a double click on the icon
  void TaskbarCreated();  // a notification area (re)appeared: add the icon again
  void TaskbarRemoved();  // the notification area went away

  void ShowMainWindow();
  // Hides the window to the icon; without a notification area the window stays shown,
  // since nothing could bring it back.
  void HideMainWindow();
  bool MainWindowHidden() const { return windowHidden_; }

 private:
  void Refresh();

  INotifyIcon& notifyIcon_;
  IMainView& owner_;
  std::string hint_;
  bool showHint_ = true;
  bool enabled_ = true;
  bool iconVisible_ = false;
  bool loaded_ = false;
  bool windowHidden_ = false;
};

}  // namespace pelorin
