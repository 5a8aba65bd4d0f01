#ifdef _WIN32
// InternetOptions.h comes first: wininet.h then defines the same option numbers as macros.
#include "app/WinInetOptions.h"

#include <windows.h>
#include <wininet.h>

#include <string>

namespace pelorin {

bool TWinInetOptions::SetPerConnectionOptions(const TInternetPerConnOptionList& options) {
  // WinInet takes writable strings; these copies live until the call returns.
  std::string bypass = options.ProxyBypass;
  std::string server = options.ProxyServer;
  INTERNET_PER_CONN_OPTIONA entries[3] = {};
  entries[0].dwOption = INTERNET_PER_CONN_FLAGS;
  entries[0].Value.dwValue = options.Flags;
  entries[1].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
  entries[1].Value.pszValue = bypass.data();
  entries[2].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
  entries[2].Value.pszValue = server.data();
  INTERNET_PER_CONN_OPTION_LISTA list = {};
  list.dwSize = sizeof list;
  list.pszConnection = nullptr;  // the LAN connection
  list.dwOptionCount = 3;
  list.pOptions = entries;
  return InternetSetOptionA(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, sizeof list) !=
         FALSE;
}

void TWinInetOptions::Refresh() {
  InternetSetOptionA(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
}

void TWinInetOptions::SettingsChanged() {
  InternetSetOptionA(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
}

}  // namespace pelorin
#endif
