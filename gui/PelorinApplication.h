#pragma once
// Program start: the Qt application titled "Pelorin 1.20", the window and its controller,
// the tray icon, the desktop proxy back end, and the Exit path on SIGTERM, SIGINT, SIGHUP
// and the desktop session ending.
#include <functional>

#include "app/MainForm.h"
#include "app/ProcessLauncher.h"

namespace pelorin {

class TMainWindow;

struct TRunOptions {
  TApplicationSettings Settings;
  // The browser launcher; the desktop's default browser when null.
  IProcessLauncher* Launcher = nullptr;
  // Called once the window is shown, before the message loop runs.
  std::function<void(TMainWindow&, TfrmMain&)> Started;
};

int RunPelorin(int argc, char** argv, TRunOptions options);

}  // namespace pelorin
