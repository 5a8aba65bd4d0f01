#pragma once
// Starting the browser: the controller builds the classic browser command line (the
// system drive's browser executable, two blanks, the address); the launcher opens the
// address that follows the executable in the default browser (xdg-open on Linux, the
// shell's "open" on Windows, where that browser executable no longer exists).
#ifdef _WIN32
#include <windows.h>
#endif

#include <string>
#include <string_view>

namespace pelorin {

#ifndef _WIN32
inline constexpr int SW_SHOW = 5;  // windows.h's value on Windows
#endif

class IProcessLauncher {
 public:
  virtual ~IProcessLauncher() = default;
  // The system folder ("C:\WINDOWS"); its first three characters are the drive prefix.
  virtual std::string WindowsDirectory() = 0;
  // Starts a program from a command line; the result is not reported.
  virtual void WinExec(std::string_view commandLine, int showMode) = 0;
};

// The address in a browser command line: what follows "iexplore.exe" and its blanks,
// with "http://" put before an address written without a scheme. Empty when there is none.
std::string BrowserAddressFromCommandLine(std::string_view commandLine);

#ifdef _WIN32
class TShellBrowserLauncher final : public IProcessLauncher {
 public:
  // GetWindowsDirectory.
  std::string WindowsDirectory() override;
  // ShellExecute "open" of the address: the user's default browser.
  void WinExec(std::string_view commandLine, int showMode) override;
};
using TDefaultBrowserLauncher = TShellBrowserLauncher;
#else
class TXdgBrowserLauncher final : public IProcessLauncher {
 public:
  std::string WindowsDirectory() override { return "C:\\WINDOWS"; }
  // Runs `xdg-open ADDRESS` detached; the child is reaped by an intermediate process.
  void WinExec(std::string_view commandLine, int showMode) override;
};
using TDefaultBrowserLauncher = TXdgBrowserLauncher;
#endif

}  // namespace pelorin
