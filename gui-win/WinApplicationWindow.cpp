/*
 * Gives the program a hidden top-level window whose procedure answers the dispatcher's wake
 * message by running the waiting main-thread calls. The constructor creates the window and only
 * then hands it to the dispatcher, and the destructor takes it back before destroying it. The
 * title is kept by the registry and copied into the window's text.
 */
#include "gui-win/WinApplicationWindow.h"

#include <string>

namespace pelorin {
namespace {
constexpr const char* kWindowClass = "TApplication";
}

TWinApplicationWindow::TWinApplicationWindow(HINSTANCE instance,
                                             TWinMainThreadDispatcher& dispatcher)
    : instance_(instance), dispatcher_(dispatcher) {
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &WindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWindowClass;
  RegisterClassExA(&windowClass);
  // A top-level window that is never shown (not a message-only window: those are not found
  // by a search of the top-level windows).
  window_ = CreateWindowExA(WS_EX_TOOLWINDOW, kWindowClass, "", WS_POPUP, 0, 0, 0, 0, nullptr,
                            nullptr, instance, nullptr);
  // Until this pointer is stored, WindowProc reads null and gives every message, the creation ones
  // included, the default handling.
  SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  dispatcher_.SetWindow(window_);
}

TWinApplicationWindow::~TWinApplicationWindow() {
  // Cleared before the window goes, so that no later wake-up is posted to a destroyed handle.
  dispatcher_.SetWindow(nullptr);
  SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
  DestroyWindow(window_);
}

void TWinApplicationWindow::SetTitle(std::string_view title) {
  registry_.SetTitle(title);
  SetWindowTextA(window_, std::string(title).c_str());
}

LRESULT CALLBACK TWinApplicationWindow::WindowProc(HWND window, UINT message, WPARAM wParam,
                                                   LPARAM lParam) {
  auto* self = reinterpret_cast<TWinApplicationWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  // The null check covers messages arriving before the constructor stores the pointer and after
  // the destructor clears it.
  if (self != nullptr && message == TWinMainThreadDispatcher::kWakeMessage) {
    self->dispatcher_.RunPendingCalls();
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace pelorin
