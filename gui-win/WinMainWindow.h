#pragma once
// The main window on Win32: the three stacked logo pictures and four buttons in a fixed
// 274 x 295 client area, the log and connection panel at x = 361 (seen when the user picks
// "Details" from the window's context menu, which widens the window), the 500 ms blink
// timer and the tray menu. Every user action is passed to the controller.
#include <windows.h>  // first: the Windows headers below need its types

#include <commctrl.h>

#include <array>

#include "app/MainForm.h"
#include "app/MainFormLayout.h"
#include "app/MainView.h"

namespace pelorin {

class TWinMainWindow final : public IMainView {
 public:
  explicit TWinMainWindow(HINSTANCE instance);
  ~TWinMainWindow() override;
  TWinMainWindow(const TWinMainWindow&) = delete;
  TWinMainWindow& operator=(const TWinMainWindow&) = delete;

  // Connects buttons, menu items and the timer to the controller's handlers.
  void Bind(TfrmMain& form) { form_ = &form; }
  HWND Handle() const { return window_; }
  HMENU PopupMenu1() const { return popupMenu_; }
  // Runs the handler of a tray-menu item, by the command number the menu returned.
  void MenuCommand(UINT command);
  bool Ended() const { return ended_; }
  // Widens the window to show the log and connection panel, or back.
  void SetDetailsShown(bool shown);

  // IMainView
  void SetPictureVisible(TPicture picture, bool visible) override;
  bool PictureVisible(TPicture picture) const override;
  void SetStartCaption(std::string_view caption) override;
  void SetTrayMenuItemEnabled(TTrayMenuItem item, bool enabled) override;
  void SetBlinkTimerEnabled(bool enabled) override;
  void AppendLogRow(const TLogRow& row) override;
  void AddConnectionRow(TConnectionKey key) override;
  bool FindConnectionRow(TConnectionKey key) const override;
  void SetConnectionRow(TConnectionKey key, const TConnectionRowText& row) override;
  void DeleteConnectionRow(TConnectionKey key) override;
  void ShowMainWindow() override;
  void HideMainWindow() override;
  void ShowMessage(std::string_view text) override;
  void EndApplication() override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void Paint();
  void Command(UINT id);
  void CreateChildren(HINSTANCE instance);
  int RowOf(TConnectionKey key) const;

  HWND window_ = nullptr;
  HWND btnStart_ = nullptr;
  HWND pClient_ = nullptr;
  HWND lvLog_ = nullptr;
  HWND lvConnections_ = nullptr;
  HFONT font_ = nullptr;
  HMENU popupMenu_ = nullptr;
  HMENU contextMenu_ = nullptr;
  HIMAGELIST imgLog_ = nullptr;
  HIMAGELIST imgConns_ = nullptr;
  std::array<HBITMAP, 3> pictures_{};                     // Image1, Image2, Image3
  std::array<bool, 3> pictureVisible_{true, true, true};  // all shown at start, Image1 on top
  TfrmMain* form_ = nullptr;
  bool details_ = false;
  bool ended_ = false;
};

}  // namespace pelorin
