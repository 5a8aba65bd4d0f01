#pragma once
// The Windows back end of the system proxy switch: WinInet's per-connection options of the
// LAN connection, which Internet Explorer, Edge and Chrome read.
#ifdef _WIN32
#include "app/InternetOptions.h"

namespace pelorin {

class TWinInetOptions final : public IInternetOptions {
 public:
  // InternetSetOptionA(INTERNET_OPTION_PER_CONNECTION_OPTION) with the three options.
  bool SetPerConnectionOptions(const TInternetPerConnOptionList& options) override;
  // InternetSetOptionA(INTERNET_OPTION_REFRESH).
  void Refresh() override;
  // InternetSetOptionA(INTERNET_OPTION_SETTINGS_CHANGED).
  void SettingsChanged() override;
};

}  // namespace pelorin
#endif
