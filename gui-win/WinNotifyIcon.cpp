/*
 * Puts the program's icon in the taskbar notification area and carries its mouse events back. A
 * hidden top-level window owns the icon and receives both the icon's callback message and the
 * shell's TaskbarCreated broadcast. Add, Modify and Delete all build the same identifying record
 * from that window and icon number 1, and Add first removes any leftover icon. A right click opens
 * the main window's tray menu and passes the chosen command to its MenuCommand. A double click and
 * a taskbar restart go to tray_ when it is set.
 */
#include "gui-win/WinNotifyIcon.h"

#include <shellapi.h>

#include <algorithm>
#include <cstring>

#include "gui-win/Resources.h"
#include "gui-win/WinMainWindow.h"

namespace pelorin {
namespace {

constexpr const char* kWindowClass = "TTrayIconWindow";
constexpr UINT kIconId = 1;

}  // namespace

TWinNotifyIcon::TWinNotifyIcon(HINSTANCE instance, TWinMainWindow& menuOwner)
    : menuOwner_(menuOwner) {
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &WindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWindowClass;
  RegisterClassExA(&windowClass);
  // Top-level (never shown): the shell broadcasts "TaskbarCreated" to top-level windows only.
  window_ = CreateWindowExA(WS_EX_TOOLWINDOW, kWindowClass, "", WS_POPUP, 0, 0, 0, 0, nullptr,
                            nullptr, instance, nullptr);
  // Until this is stored, WindowProc gives every message the default handling.
  SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // This message number is known only at run time, so Handle compares it before its switch.
  taskbarCreated_ = RegisterWindowMessageA("TaskbarCreated");
  icon_ = static_cast<HICON>(LoadImageA(instance, MAKEINTRESOURCEA(IDI_PELORIN), IMAGE_ICON,
                                        GetSystemMetrics(SM_CXSMICON),
                                        GetSystemMetrics(SM_CYSMICON), 0));
}

TWinNotifyIcon::~TWinNotifyIcon() {
  SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
  DestroyWindow(window_);
  DestroyIcon(icon_);
}

// The window and the icon number together identify the icon to the shell, so every operation
// builds its record from the same pair.
NOTIFYICONDATAA TWinNotifyIcon::Record() const {
  NOTIFYICONDATAA record{};
  record.cbSize = NOTIFYICONDATAA_V2_SIZE;  // the record with the 128-character tip, no GUID
  record.hWnd = window_;
  record.uID = kIconId;
  return record;
}

bool TWinNotifyIcon::Notify(DWORD operation, const TNotifyIconData& data) {
  NOTIFYICONDATAA record = Record();
  record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  record.uCallbackMessage = kCallbackMessage;
  record.hIcon = icon_;
  // The zeroed record already ends szTip, so at most 127 characters are copied: a 200-character
  // tip shows its first 127.
  const std::size_t length = std::min(data.Tip.size(), sizeof record.szTip - 1);
  std::memcpy(record.szTip, data.Tip.data(), length);
  const bool done = Shell_NotifyIconA(operation, &record) != FALSE;
  if (done && operation == NIM_ADD) {
    // Version 0 keeps the callback's lParam as the plain mouse message, which Handle's switch on
    // lParam depends on.
    record.uVersion = 0;
    Shell_NotifyIconA(NIM_SETVERSION, &record);
  }
  return done;
}

bool TWinNotifyIcon::Add(const TNotifyIconData& data) {
  // An icon the shell still holds (the taskbar came back) is replaced, not doubled.
  Delete();
  return Notify(NIM_ADD, data);
}

bool TWinNotifyIcon::Modify(const TNotifyIconData& data) { return Notify(NIM_MODIFY, data); }

bool TWinNotifyIcon::Delete() {
  NOTIFYICONDATAA record = Record();
  return Shell_NotifyIconA(NIM_DELETE, &record) != FALSE;
}

// Checks whether the shell's taskbar window exists at the moment of the call.
bool TWinNotifyIcon::Available() const { return FindWindowA("Shell_TrayWnd", nullptr) != nullptr; }

LRESULT CALLBACK TWinNotifyIcon::WindowProc(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
  auto* self = reinterpret_cast<TWinNotifyIcon*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcA(window, message, wParam, lParam);
  return self->Handle(message, wParam, lParam);
}

LRESULT TWinNotifyIcon::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  // A failed RegisterWindowMessageA leaves 0, and message 0 must not be taken for a taskbar
  // restart.
  if (message == taskbarCreated_ && taskbarCreated_ != 0) {
    if (tray_ != nullptr) tray_->TaskbarCreated();
    return 0;
  }
  switch (message) {
    case kCallbackMessage:
      // While tray_ is unset or disabled, clicks on the icon do nothing.
      if (tray_ == nullptr || !tray_->Enabled()) return 0;
      switch (static_cast<UINT>(lParam)) {
        case WM_RBUTTONDOWN:
          PopupMenu();
          break;
        case WM_LBUTTONDBLCLK:
          tray_->DblClick();
          break;
        default:
          break;
      }
      return 0;
    case WM_CLOSE:
    case WM_QUERYENDSESSION:
    case WM_ENDSESSION:
    case WM_QUIT:
      return 1;  // the icon's window lives as long as the program
    default:
      return DefWindowProcA(window_, message, wParam, lParam);
  }
}

void TWinNotifyIcon::PopupMenu() {
  // The hidden window in the foreground, so that the menu closes when the user clicks
  // elsewhere; the null message afterwards lets the shell see the menu end.
  POINT at{};
  GetCursorPos(&at);
  SetForegroundWindow(window_);
  const UINT chosen = static_cast<UINT>(
      TrackPopupMenu(menuOwner_.PopupMenu1(), TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x,
                     at.y, 0, window_, nullptr));
  PostMessageA(menuOwner_.Handle(), WM_NULL, 0, 0);
  // TPM_RETURNCMD gives 0 when the menu closes without a choice, so nothing runs. TPM_NONOTIFY
  // keeps the menu's own notifications away from the window.
  if (chosen != 0) menuOwner_.MenuCommand(chosen);
}

}  // namespace pelorin
