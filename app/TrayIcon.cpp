/*
 * Keeps the hint, icon visibility and window-hidden state, and passes them to INotifyIcon only
 * after Loaded has been called. Before that, SetIconVisible just records the wish, and Loaded
 * replays it. Hint changes reach a shown icon through Refresh.
 */
#include "app/TrayIcon.h"

namespace pelorin {

TTrayIcon::TTrayIcon(INotifyIcon& notifyIcon, IMainView& owner)
    : notifyIcon_(notifyIcon), owner_(owner) {}

TTrayIcon::~TTrayIcon() {
  if (iconVisible_) notifyIcon_.Delete();
}

void TTrayIcon::SetHint(std::string hint) {
  hint_ = std::move(hint);
  Refresh();
}

void TTrayIcon::SetShowHint(bool showHint) {
  showHint_ = showHint;
  Refresh();
}

void TTrayIcon::SetIconVisible(bool visible) {
  if (loaded_) {
    if (visible) {
      notifyIcon_.Add(IconData());
    } else if (iconVisible_) {
      notifyIcon_.Delete();
    }
  }
  iconVisible_ = visible;
}

TNotifyIconData TTrayIcon::IconData() const {
  TNotifyIconData data;
  // A 200-character hint gives its first 127 characters; a switched-off or empty hint gives an
  // empty tip.
  if (showHint_ && !hint_.empty()) data.Tip = hint_.substr(0, kMaxTipLength);
  return data;
}

void TTrayIcon::Refresh() {
  if (loaded_ && iconVisible_) notifyIcon_.Modify(IconData());
}

void TTrayIcon::Loaded() {
  // This is set first, so the SetIconVisible call below reaches the platform.
  loaded_ = true;
  SetIconVisible(iconVisible_);
}

void TTrayIcon::DblClick() {
  if (enabled_ && OnDblClick) OnDblClick();
}

void TTrayIcon::TaskbarCreated() {
  if (iconVisible_) notifyIcon_.Add(IconData());
}

void TTrayIcon::TaskbarRemoved() {
  // With the notification area gone, the icon could not bring a hidden window back.
  if (windowHidden_) ShowMainWindow();
}

void TTrayIcon::ShowMainWindow() {
  windowHidden_ = false;
  owner_.ShowMainWindow();
}

void TTrayIcon::HideMainWindow() {
  // Hiding is refused while there is no icon or no area, and windowHidden_ then stays false.
  if (!iconVisible_ || !notifyIcon_.Available()) return;
  windowHidden_ = true;
  owner_.HideMainWindow();
}

}  // namespace pelorin
