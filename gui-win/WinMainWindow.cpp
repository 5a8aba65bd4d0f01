/*
 * Builds and runs the Win32 main form. The constructor registers the window and panel classes,
 * creates the window, font, logo bitmaps, buttons, both report lists and both menus, and stores
 * this in the window's user data so that WindowProc can route messages to Handle. Handle turns
 * clicks, timer ticks, close and end-session into calls on the bound form_, and drops them until
 * Bind has run. The IMainView setters change controls, pictures and menus for the controller, and
 * Paint draws the topmost visible logo. Connection rows are found again by the key each one keeps
 * in its lParam.
 */
#include "gui-win/WinMainWindow.h"

#include <algorithm>
#include <span>
#include <string>

#include "gui-win/Resources.h"

namespace pelorin {

using namespace layout;  // the form's sizes, columns and tray menu

namespace {

constexpr const char* kWindowClass = "TfrmMain";
constexpr const char* kPanelClass = "TPanel";
constexpr UINT_PTR kTimer1 = 1;
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_CLIPCHILDREN;  // no caption buttons
constexpr DWORD kWindowExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

// Control and menu command numbers.
enum : UINT {
  // Each group counts up from its start: idButton2 is 1002, idExit 1004 and idButton1 1005, and
  // the tray items run from 2001 to 2006, so idStop1 is 2005.
  idStart = 1001,
  idButton2,
  idHelp,
  idExit,
  idButton1,
  idShowWindow1 = 2001,
  idHideWindow1,
  idHelp1,
  idStart1,
  idStop1,
  idExit1,
  idDetails = 2101,
};

// An item outside the switch gives 0, which no menu entry carries, so enabling or graying it
// matches nothing.
UINT MenuId(TTrayMenuItem item) {
  switch (item) {
    case TTrayMenuItem::ShowWindow1:
      return idShowWindow1;
    case TTrayMenuItem::HideWindow1:
      return idHideWindow1;
    case TTrayMenuItem::Help1:
      return idHelp1;
    case TTrayMenuItem::Start1:
      return idStart1;
    case TTrayMenuItem::Stop1:
      return idStop1;
    case TTrayMenuItem::Exit1:
      return idExit1;
  }
  return 0;
}

std::size_t Index(TPicture picture) { return static_cast<std::size_t>(picture); }

// The outer size of a window whose client area is width x height.
SIZE WindowSizeFor(int width, int height) {
  RECT rect{0, 0, width, height};
  // Adds the caption and dialog frame of the window's styles, with no menu, around the client
  // rectangle. Left and top become negative by the frame, so right minus left and bottom minus top
  // give the outer size.
  AdjustWindowRectEx(&rect, kWindowStyle, FALSE, kWindowExStyle);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// Both classes share the instance and cursor. The panel class only forwards to DefWindowProcA and
// fills with the button face colour, so the panels paint themselves and do nothing with their list
// views' notifications.
void RegisterClasses(HINSTANCE instance, WNDPROC mainProc) {
  WNDCLASSEXA main{};
  main.cbSize = sizeof main;
  main.lpfnWndProc = mainProc;
  main.hInstance = instance;
  main.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_PELORIN));
  main.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
  main.hbrBackground = nullptr;  // the window paints all of its client area
  main.lpszClassName = kWindowClass;
  WNDCLASSEXA panel = main;
  panel.lpfnWndProc = DefWindowProcA;
  panel.hIcon = nullptr;
  panel.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  panel.lpszClassName = kPanelClass;
  RegisterClassExA(&panel);
  RegisterClassExA(&main);
}

HWND ReportList(HWND parent, HINSTANCE instance, int x, int y, int width, int height,
                HIMAGELIST icons, std::span<const TColumn> columns) {
  HWND list = CreateWindowExA(
      WS_EX_CLIENTEDGE, WC_LISTVIEWA, "",
      WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS | LVS_SINGLESEL, x, y,
      width, height, parent, nullptr, instance, nullptr);
  // Full-row selection is an extended list-view style, so it is set by message rather than in the
  // create call.
  SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  SendMessageA(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(icons));
  int index = 0;
  // Each column's position and subitem number are its index in the span, so the first caption is
  // subitem 0 and the rest are subitems 1 and up.
  for (const TColumn& entry : columns) {
    LVCOLUMNA column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.pszText = const_cast<char*>(entry.Caption);
    column.cx = entry.Width;
    column.iSubItem = index;
    SendMessageA(list, LVM_INSERTCOLUMNA, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(&column));
    ++index;
  }
  return list;
}

// Image indices follow the order of ids: for imgConns_, 0 is waiting, 1 active and 2 finished.
HIMAGELIST SmallIcons(HINSTANCE instance, std::initializer_list<int> ids) {
  HIMAGELIST list =
      ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, static_cast<int>(ids.size()), 0);
  for (int id : ids) {
    HICON icon =
        static_cast<HICON>(LoadImageA(instance, MAKEINTRESOURCEA(id), IMAGE_ICON, 16, 16, 0));
    ImageList_AddIcon(list, icon);
    // The image list keeps its own copy of the icon, so the loaded one is freed at once.
    DestroyIcon(icon);
  }
  return list;
}

void SetItemText(HWND list, int row, int column, const std::string& text) {
  LVITEMA item{};
  item.iSubItem = column;
  item.pszText = const_cast<char*>(text.c_str());
  SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

}  // namespace

TWinMainWindow::TWinMainWindow(HINSTANCE instance) {
  // The list-view class must be registered before ReportList creates its controls.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  RegisterClasses(instance, &WindowProc);

  // The outer size is chosen so that the client area, not the whole window, is kClientWidth by
  // kClientHeight. Without WS_VISIBLE the window starts hidden.
  const SIZE size = WindowSizeFor(kClientWidth, kClientHeight);
  window_ =
      CreateWindowExA(kWindowExStyle, kWindowClass, TfrmMain::kCaption, kWindowStyle, CW_USEDEFAULT,
                      CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr, instance, nullptr);
  // Messages before this (creation) get the default handling.
  SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

  // Tahoma, 8 point.
  HDC screen = GetDC(nullptr);
  // A negative height asks for the character height in pixels: at 96 dots per inch MulDiv(8, 96,
  // 72) rounds 10.67 to 11, giving -11; at 120 it gives -13.
  const int height = -MulDiv(8, GetDeviceCaps(screen, LOGPIXELSY), 72);
  ReleaseDC(nullptr, screen);
  font_ = CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                      OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                      DEFAULT_PITCH | FF_SWISS, "Tahoma");

  // The bitmaps take the same indices as pictureVisible_, so Paint's first visible slot selects
  // its logo.
  pictures_[Index(TPicture::Image1)] = LoadBitmapA(instance, MAKEINTRESOURCEA(IDB_LOGO_IDLE));
  pictures_[Index(TPicture::Image2)] = LoadBitmapA(instance, MAKEINTRESOURCEA(IDB_LOGO_CONNECTING));
  pictures_[Index(TPicture::Image3)] = LoadBitmapA(instance, MAKEINTRESOURCEA(IDB_LOGO_CONNECTED));
  CreateChildren(instance);

  popupMenu_ = CreatePopupMenu();
  // Order, separators, captions and the initial gray state come from kTrayMenu, and each entry's
  // command number comes from MenuId.
  for (const TTrayMenuEntry& entry : kTrayMenu) {
    if (entry.SeparatorBefore) AppendMenuA(popupMenu_, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(popupMenu_, MF_STRING | (entry.EnabledAtStart ? 0u : MF_GRAYED), MenuId(entry.Item),
                entry.Caption);
  }

  // The log lies outside the fixed window: the window's context menu widens it.
  contextMenu_ = CreatePopupMenu();
  AppendMenuA(contextMenu_, MF_STRING, idDetails, "&Details");
}

void TWinMainWindow::CreateChildren(HINSTANCE instance) {
  auto button = [&](const char* caption, int x, int y, UINT id) {
    // The buttons are children of the main window itself, not of a panel, so their BN_CLICKED
    // reaches Handle. Each gets the Tahoma font, because child controls do not take their parent's
    // font.
    HWND b = CreateWindowExA(
        0, "BUTTON", caption, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, x, y, 57, 25,
        window_, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), instance, nullptr);
    SendMessageA(b, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return b;
  };
  btnStart_ = button("Start", 208, 16, idStart);
  button("Hide", 208, 48, idButton2);
  button("Help", 208, 80, idHelp);
  button("Exit", 208, 112, idExit);
  button("setProxy", 24, 344, idButton1);  // below the client area, never seen

  imgLog_ = SmallIcons(instance, {IDI_LOG_INFORMATION, IDI_LOG_ERROR});
  imgConns_ = SmallIcons(instance, {IDI_CONN_WAITING, IDI_CONN_ACTIVE, IDI_CONN_FINISHED});

  // pClient: the connection table on top, a 3-pixel bar, then pLog with the event log.
  pClient_ = CreateWindowExA(WS_EX_CONTROLPARENT, kPanelClass, "",
                             WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, kPanelLeft, 0, kPanelWidth,
                             kClientHeight, window_, nullptr, instance, nullptr);
  // The table fills what the log and the bar leave. pLog starts at tableHeight + kSplitterHeight
  // and, being kLogHeight tall, ends exactly at kClientHeight.
  const int tableHeight = kClientHeight - kLogHeight - kSplitterHeight;
  lvConnections_ =
      ReportList(pClient_, instance, 0, 0, kPanelWidth, tableHeight, imgConns_, kConnectionColumns);
  HWND pLog = CreateWindowExA(
      WS_EX_CONTROLPARENT, kPanelClass, "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0,
      tableHeight + kSplitterHeight, kPanelWidth, kLogHeight, pClient_, nullptr, instance, nullptr);
  lvLog_ = ReportList(pLog, instance, 0, 0, kPanelWidth, kLogHeight, imgLog_, kLogColumns);
  SendMessageA(lvConnections_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  SendMessageA(lvLog_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
}

TWinMainWindow::~TWinMainWindow() {
  // The timer is stopped and the user data cleared before DestroyWindow, so the messages sent
  // while the window and its children are torn down take the default path instead of reaching
  // Handle.
  if (window_ != nullptr) {
    KillTimer(window_, kTimer1);
    SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  // Menus, image lists, bitmaps and font are released only after the controls that use them have
  // gone with the window.
  DestroyMenu(popupMenu_);
  DestroyMenu(contextMenu_);
  ImageList_Destroy(imgLog_);
  ImageList_Destroy(imgConns_);
  for (HBITMAP picture : pictures_) DeleteObject(picture);
  DeleteObject(font_);
}

LRESULT CALLBACK TWinMainWindow::WindowProc(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
  auto* self = reinterpret_cast<TWinMainWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcA(window, message, wParam, lParam);
  return self->Handle(message, wParam, lParam);
}

LRESULT TWinMainWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      Paint();
      return 0;
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT covers the whole client area
    case WM_COMMAND:
      // Buttons report BN_CLICKED in the high word, and a zero lParam marks a command that comes
      // from no control. Any number Command does not know is tried as a tray command.
      if (HIWORD(wParam) == BN_CLICKED || lParam == 0) Command(LOWORD(wParam));
      return 0;
    case WM_TIMER:
      // Ticks are ignored until Bind has connected a form.
      if (wParam == kTimer1 && form_ != nullptr) form_->Timer1Timer();
      return 0;
    case WM_CONTEXTMENU: {
      // Screen coordinates are read as signed words, so a low word of 0xFF9C on a monitor left of
      // the primary one becomes x = -100.
      POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      if (lParam == -1) {  // from the keyboard
        at = POINT{0, 0};
        ClientToScreen(window_, &at);
      }
      // The check mark is set to details_ each time the menu opens. TPM_RETURNCMD returns the
      // choice directly instead of posting WM_COMMAND, and returns 0 when the menu is dismissed.
      CheckMenuItem(contextMenu_, idDetails, MF_BYCOMMAND | (details_ ? MF_CHECKED : MF_UNCHECKED));
      const UINT chosen = static_cast<UINT>(TrackPopupMenu(
          contextMenu_, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, window_, nullptr));
      if (chosen == idDetails) SetDetailsShown(!details_);
      return 0;
    }
    // Returning without DefWindowProcA keeps the window from being destroyed. The ended_ test
    // stops a close that arrives after EndApplication.
    case WM_CLOSE:
      // The window has no close button; a close from the system (Alt+F4) hides it to the
      // tray like "Hide" would, and Exit ends the program.
      if (form_ != nullptr && !ended_) form_->HideWindow1Click();
      return 0;
    case WM_QUERYENDSESSION:
      // Returning TRUE lets the session end, and the work is left to WM_ENDSESSION.
      return TRUE;
    // A zero wParam means the session end was cancelled, and then nothing happens.
    case WM_ENDSESSION:
      // The session ends: as Exit (the proxy goes back to direct before the process is gone).
      if (wParam != 0 && form_ != nullptr) form_->SessionEnding();
      return 0;
    default:
      return DefWindowProcA(window_, message, wParam, lParam);
  }
}

void TWinMainWindow::Paint() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window_, &paint);
  // The top one of the visible pictures, unscaled from the corner, clipped to its area.
  const auto top = std::find(pictureVisible_.begin(), pictureVisible_.end(), true);
  if (top != pictureVisible_.end()) {
    HBITMAP picture = pictures_[static_cast<std::size_t>(top - pictureVisible_.begin())];
    BITMAP info{};
    GetObjectA(picture, sizeof info, &info);
    // A bitmap larger than the picture area is cut to it, and a smaller one leaves the rest of the
    // area to the fill.
    const int width = std::min<int>(info.bmWidth, kPictureWidth);
    const int height = std::min<int>(info.bmHeight, kPictureHeight);
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(source, picture);
    BitBlt(dc, 0, 0, width, height, source, 0, 0, SRCCOPY);
    SelectObject(source, old);
    DeleteDC(source);
    // Taking the drawn rectangle out of the clip keeps the FillRect below from painting over the
    // logo.
    ExcludeClipRect(dc, 0, 0, width, height);
  }
  RECT client;
  GetClientRect(window_, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  EndPaint(window_, &paint);
}

void TWinMainWindow::Command(UINT id) {
  // Clicks made before Bind are dropped.
  if (form_ == nullptr) return;
  switch (id) {
    case idStart:
      form_->btnStartClick();
      break;
    case idButton2:
      form_->Button2Click();
      break;
    case idHelp:
      form_->btnHelpClick();
      break;
    case idExit:
      form_->btnExitClick();
      break;
    case idButton1:
      form_->Button1Click();
      break;
    default:
      // Any other number goes to the tray handler, which ignores numbers it does not know.
      MenuCommand(id);
      break;
  }
}

void TWinMainWindow::MenuCommand(UINT command) {
  if (form_ == nullptr) return;
  switch (command) {
    case idShowWindow1:
      form_->ShowWindow1Click();
      break;
    case idHideWindow1:
      form_->HideWindow1Click();
      break;
    case idStart1:
      form_->Start1Click();
      break;
    case idStop1:
      form_->Stop1Click();
      break;
    case idExit1:
      form_->Exit1Click();
      break;
    default:
      break;  // Help1 has no handler
  }
}

void TWinMainWindow::SetDetailsShown(bool shown) {
  details_ = shown;
  // When shown, the client width reaches the panel's right edge at kPanelLeft + kPanelWidth; when
  // hidden, it returns to kClientWidth. SWP_NOMOVE keeps the top-left corner, so only the size
  // changes.
  const SIZE size = WindowSizeFor(shown ? kPanelLeft + kPanelWidth : kClientWidth, kClientHeight);
  SetWindowPos(window_, nullptr, 0, 0, size.cx, size.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TWinMainWindow::SetPictureVisible(TPicture picture, bool visible) {
  bool& shown = pictureVisible_[Index(picture)];
  // An unchanged state costs no repaint. A change invalidates only the picture corner, without
  // erasing, because Paint fills the background itself.
  if (shown == visible) return;
  shown = visible;
  const RECT area{0, 0, kPictureWidth, kPictureHeight};
  InvalidateRect(window_, &area, FALSE);
}

bool TWinMainWindow::PictureVisible(TPicture picture) const {
  return pictureVisible_[Index(picture)];
}

void TWinMainWindow::SetStartCaption(std::string_view caption) {
  SetWindowTextA(btnStart_, std::string(caption).c_str());
}

void TWinMainWindow::SetTrayMenuItemEnabled(TTrayMenuItem item, bool enabled) {
  EnableMenuItem(popupMenu_, MenuId(item), MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
}

void TWinMainWindow::SetBlinkTimerEnabled(bool enabled) {
  if (enabled) {
    // SetTimer with the same id on the same window replaces a running timer, so enabling twice
    // still gives one tick every kBlinkPeriodMs.
    SetTimer(window_, kTimer1, kBlinkPeriodMs, nullptr);
  } else {
    KillTimer(window_, kTimer1);
  }
}

void TWinMainWindow::AppendLogRow(const TLogRow& row) {
  LVITEMA item{};
  item.mask = LVIF_TEXT | LVIF_IMAGE;
  // Inserting at the current count appends the row. LVM_INSERTITEMA returns the new index, or -1
  // if the insert failed, in which case the message column is not set.
  item.iItem = static_cast<int>(SendMessageA(lvLog_, LVM_GETITEMCOUNT, 0, 0));
  item.pszText = const_cast<char*>(row.Time.c_str());
  // row.Icon indexes imgLog_, where 0 is information and 1 is error.
  item.iImage = row.Icon;
  const int index =
      static_cast<int>(SendMessageA(lvLog_, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
  if (index >= 0) SetItemText(lvLog_, index, 1, row.Message);
}

int TWinMainWindow::RowOf(TConnectionKey key) const {
  LVFINDINFOA find{};
  find.flags = LVFI_PARAM;
  // LVFI_PARAM matches the key that AddConnectionRow stored as lParam. Starting from -1 searches
  // from the first row and returns the first match, or -1 when there is none.
  find.lParam = reinterpret_cast<LPARAM>(key);
  return static_cast<int>(SendMessageA(lvConnections_, LVM_FINDITEMA, static_cast<WPARAM>(-1),
                                       reinterpret_cast<LPARAM>(&find)));
}

void TWinMainWindow::AddConnectionRow(TConnectionKey key) {
  LVITEMA item{};
  item.mask = LVIF_TEXT | LVIF_PARAM | LVIF_IMAGE;
  // The new row starts with empty text and the waiting icon. SetConnectionRow fills it later once
  // it finds the row by its key.
  item.iItem = static_cast<int>(SendMessageA(lvConnections_, LVM_GETITEMCOUNT, 0, 0));
  item.pszText = const_cast<char*>("");
  item.iImage = ciWaiting;
  item.lParam = reinterpret_cast<LPARAM>(key);
  SendMessageA(lvConnections_, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
}

bool TWinMainWindow::FindConnectionRow(TConnectionKey key) const { return RowOf(key) >= 0; }

void TWinMainWindow::SetConnectionRow(TConnectionKey key, const TConnectionRowText& row) {
  // An unknown key changes nothing.
  const int index = RowOf(key);
  if (index < 0) return;
  // Redraw is held off while the label and every column change, and the single invalidation
  // afterwards repaints the list once. Re-enabling redraw alone does not repaint it.
  SendMessageA(lvConnections_, WM_SETREDRAW, FALSE, 0);
  LVITEMA item{};
  item.mask = LVIF_TEXT | LVIF_IMAGE;
  item.iItem = index;
  item.pszText = const_cast<char*>(row.Host.c_str());
  item.iImage = row.Icon;
  SendMessageA(lvConnections_, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&item));
  // Columns[i] goes to subitem i + 1, because subitem 0 holds the host.
  for (std::size_t i = 0; i < row.Columns.size(); ++i)
    SetItemText(lvConnections_, index, static_cast<int>(i) + 1, row.Columns[i]);
  SendMessageA(lvConnections_, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(lvConnections_, nullptr, FALSE);
}

void TWinMainWindow::DeleteConnectionRow(TConnectionKey key) {
  const int index = RowOf(key);
  if (index >= 0) SendMessageA(lvConnections_, LVM_DELETEITEM, static_cast<WPARAM>(index), 0);
}

void TWinMainWindow::ShowMainWindow() {
  // A minimized window is restored first, since SW_SHOW alone would leave it minimized.
  if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
  ShowWindow(window_, SW_SHOW);
  SetForegroundWindow(window_);
}

void TWinMainWindow::HideMainWindow() { ShowWindow(window_, SW_HIDE); }

void TWinMainWindow::ShowMessage(std::string_view text) {
  // While the window is hidden in the tray, the box has no owner and appears on its own.
  const HWND owner = IsWindowVisible(window_) ? window_ : nullptr;
  MessageBoxA(owner, std::string(text).c_str(), TfrmMain::kApplicationTitle,
              MB_OK | MB_ICONINFORMATION);
}

void TWinMainWindow::EndApplication() {
  // ended_ is set before the quit is posted, so a WM_CLOSE still in the queue no longer hides the
  // window to the tray.
  ended_ = true;
  PostQuitMessage(0);
}

}  // namespace pelorin
