#pragma once
// The three per-connection proxy options and the three option calls the system proxy
// switch makes. A platform back end implements IInternetOptions: on Linux it writes the
// desktop's proxy settings (GSettings, and kioslaverc on KDE).
#include <string>

namespace pelorin {

// Values of the per-connection flags option.
inline constexpr unsigned PROXY_TYPE_DIRECT = 1;
inline constexpr unsigned PROXY_TYPE_PROXY = 2;

// Option numbers, kept for back ends that talk to the original option interface.
inline constexpr unsigned INTERNET_PER_CONN_FLAGS = 1;
inline constexpr unsigned INTERNET_PER_CONN_PROXY_SERVER = 2;
inline constexpr unsigned INTERNET_PER_CONN_PROXY_BYPASS = 3;
inline constexpr unsigned INTERNET_OPTION_REFRESH = 37;
inline constexpr unsigned INTERNET_OPTION_SETTINGS_CHANGED = 39;
inline constexpr unsigned INTERNET_OPTION_PER_CONNECTION_OPTION = 75;

// The option list of the LAN connection: flags, bypass list, proxy server, in that order.
struct TInternetPerConnOptionList {
  unsigned Flags = PROXY_TYPE_DIRECT;
  std::string ProxyBypass;  // ";"-separated; "<local>" means names without a dot and loopback
  std::string ProxyServer;  // "host:port", empty when none
};

class IInternetOptions {
 public:
  virtual ~IInternetOptions() = default;
  // Writes the three options of the LAN connection; true when the write succeeded.
  virtual bool SetPerConnectionOptions(const TInternetPerConnOptionList& options) = 0;
  // Makes the written settings take effect in this process (REFRESH).
  virtual void Refresh() = 0;
  // Tells other programs the settings changed (SETTINGS_CHANGED).
  virtual void SettingsChanged() = 0;
};

}  // namespace pelorin
