#include "gui-win/WinPelorinApplication.h"

#include "app/ProcessLauncher.h"
#include "app/WinInetOptions.h"
#include "gui-win/WinApplicationWindow.h"
#include "gui-win/WinMainThreadDispatcher.h"
#include "gui-win/WinMainWindow.h"
#include "gui-win/WinNotifyIcon.h"

namespace pelorin {

int RunPelorin(HINSTANCE instance, TApplicationSettings settings) {
  // Declared in the order they may be needed while the others go: the controller is
  // destroyed first and closes a running session, whose last events still reach the
  // window through the dispatcher.
  TWinMainThreadDispatcher dispatcher;
  TWinApplicationWindow application(instance, dispatcher);
  application.SetTitle(TfrmMain::kApplicationTitle);
  TWinInetOptions proxy;
  TShellBrowserLauncher launcher;
  TWinMainWindow window(instance);
  TWinNotifyIcon notifyIcon(instance, window);
  TfrmMain form({window, proxy, application, launcher, notifyIcon, &dispatcher},
                std::move(settings));
  window.Bind(form);
  notifyIcon.Bind(form.TrayIcon1());

  form.FormCreate();
  if (window.Ended()) return 0;
  ShowWindow(window.Handle(), SW_SHOW);
  UpdateWindow(window.Handle());

  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    // Tab, the arrow keys and Space move between and press the buttons.
    if (IsDialogMessageA(window.Handle(), &message)) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return 0;
}

}  // namespace pelorin
