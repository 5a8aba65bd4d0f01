#pragma once
// Starting the browser: the controller builds the classic browser command line (the
// system drive's browser executable, two blanks, the address); the Linux launcher opens
// the address that follows the executable in the desktop's default browser (xdg-open).
#include <string>
#include <string_view>

namespace pelorin {

inline constexpr int SW_SHOW = 5;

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

class TXdgBrowserLauncher final : public IProcessLauncher {
 public:
  std::string WindowsDirectory() override { return "C:\\WINDOWS"; }
  // Runs `xdg-open ADDRESS` detached; the child is reaped by an intermediate process.
  void WinExec(std::string_view commandLine, int showMode) override;
};

}  // namespace pelorin
