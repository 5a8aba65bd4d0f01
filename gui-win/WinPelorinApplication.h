#pragma once
// Program start on Windows: the hidden application window titled "Pelorin 1.20", the main
// window and its controller, the tray icon, the WinInet proxy switch, the default-browser
// launcher, and the message loop.
#include <windows.h>

#include "app/MainForm.h"

namespace pelorin {

int RunPelorin(HINSTANCE instance, TApplicationSettings settings);

}  // namespace pelorin
