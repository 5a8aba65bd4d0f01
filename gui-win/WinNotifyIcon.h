#pragma once
// The notification-area icon on Shell_NotifyIconA. A hidden top-level window of its own
// receives the icon's callback message (right button: the tray menu at the cursor; double
// click: the tray logic's DblClick) and the shell's "TaskbarCreated" broadcast, after which
// the tray logic adds the icon again.
#include <windows.h>  // first: the Windows headers below need its types

#include <shellapi.h>

#include "app/TrayIcon.h"

namespace pelorin {

class TWinMainWindow;

class TWinNotifyIcon final : public INotifyIcon {
 public:
  static constexpr UINT kCallbackMessage = 2048;

  // `menuOwner` holds the tray menu and runs its items.
  TWinNotifyIcon(HINSTANCE instance, TWinMainWindow& menuOwner);
  ~TWinNotifyIcon() override;
  TWinNotifyIcon(const TWinNotifyIcon&) = delete;
  TWinNotifyIcon& operator=(const TWinNotifyIcon&) = delete;

  void Bind(TTrayIcon& tray) { tray_ = &tray; }

  bool Add(const TNotifyIconData& data) override;
  bool Modify(const TNotifyIconData& data) override;
  bool Delete() override;
  // A taskbar exists to hold the icon.
  bool Available() const override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  NOTIFYICONDATAA Record() const;  // the icon's identity, nothing else set
  bool Notify(DWORD operation, const TNotifyIconData& data);
  void PopupMenu();

  TWinMainWindow& menuOwner_;
  TTrayIcon* tray_ = nullptr;
  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  UINT taskbarCreated_ = 0;
};

}  // namespace pelorin
