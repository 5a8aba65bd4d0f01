/*
 * Turns a browser command line into an address and opens it. BrowserAddressFromCommandLine takes
 * the text after the executable name, and each platform's WinExec hands that address to the
 * desktop's default handler: ShellExecuteA on Windows, a detached xdg-open elsewhere. Both do
 * nothing when no address is found.
 */
#include "app/ProcessLauncher.h"

#ifdef _WIN32
#include <windows.h>  // first: the Windows headers below need its types

#include <shellapi.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <string>

namespace pelorin {

std::string BrowserAddressFromCommandLine(std::string_view commandLine) {
  constexpr std::string_view kBrowser = "iexplore.exe";
  const auto at = commandLine.find(kBrowser);
  if (at == std::string_view::npos) return {};
  std::string_view rest = commandLine.substr(at + kBrowser.size());
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '"')) rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  if (rest.empty()) return {};
  std::string address(rest);
  if (address.find("://") == std::string::npos) address = "http://" + address;
  return address;
}

#ifdef _WIN32
std::string TShellBrowserLauncher::WindowsDirectory() {
  char folder[MAX_PATH + 1] = {};
  // GetWindowsDirectoryA returns 0 on failure, and the needed size when the buffer is too small,
  // so only a length below the buffer size means a complete path.
  const UINT length = GetWindowsDirectoryA(folder, sizeof folder);
  return length > 0 && length < sizeof folder ? std::string(folder, length)
                                              : std::string("C:\\WINDOWS");
}

void TShellBrowserLauncher::WinExec(std::string_view commandLine, int showMode) {
  const std::string address = BrowserAddressFromCommandLine(commandLine);
  if (address.empty()) return;
  ShellExecuteA(nullptr, "open", address.c_str(), nullptr, nullptr, showMode);
}
#else
void TXdgBrowserLauncher::WinExec(std::string_view commandLine, int /*showMode*/) {
  const std::string address = BrowserAddressFromCommandLine(commandLine);
  if (address.empty()) return;
  // Double fork: the browser outlives nothing of ours and leaves no zombie behind.
  const pid_t child = fork();
  if (child < 0) return;
  if (child == 0) {
    // Only the grandchild runs xdg-open; if execlp returns, it reaches _exit(0) as well.
    if (fork() == 0) {
      execlp("xdg-open", "xdg-open", address.c_str(), static_cast<char*>(nullptr));
    }
    _exit(0);
  }
  int status = 0;
  // Reaps the intermediate child, which exits at once, so this wait does not last as long as the
  // browser.
  waitpid(child, &status, 0);
}

#endif

}  // namespace pelorin
