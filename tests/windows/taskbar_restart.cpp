// taskbar_restart.exe CLASS ID remove|announce: what a restart of the shell's taskbar does to a
// program's notification-area icon, in two steps a test can look at in between. "remove"
// takes the icon (window class CLASS, icon number ID) out of the notification area as a new
// taskbar would not have it; "announce" broadcasts "TaskbarCreated" as a new taskbar does.
// Exit code 0 when the step was done.
#include <windows.h>  // first: the Windows headers below need its types

#include <shellapi.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  if (std::strcmp(argv[3], "announce") == 0) {
    const UINT taskbarCreated = RegisterWindowMessageA("TaskbarCreated");
    return taskbarCreated != 0 && PostMessageA(HWND_BROADCAST, taskbarCreated, 0, 0) ? 0 : 1;
  }
  const HWND owner = FindWindowA(argv[1], nullptr);
  if (owner == nullptr || std::strcmp(argv[3], "remove") != 0) return 2;
  NOTIFYICONDATAA record{};
  record.cbSize = NOTIFYICONDATAA_V2_SIZE;
  record.hWnd = owner;
  record.uID = static_cast<UINT>(std::atoi(argv[2]));
  return Shell_NotifyIconA(NIM_DELETE, &record) ? 0 : 1;
}
