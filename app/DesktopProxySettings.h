#pragma once
// The LAN connection's proxy options as the Linux desktops store them: GNOME's
// org.gnome.system.proxy keys and KDE's kioslaverc [Proxy Settings] group.
#include <string>
#include <string_view>
#include <vector>

#include "app/InternetOptions.h"

namespace pelorin {

struct TDesktopProxy {
  bool Manual = false;                   // mode "manual" (else "none")
  std::string Host;                      // empty when direct
  int Port = 0;                          // 0 when direct
  std::vector<std::string> IgnoreHosts;  // GNOME ignore-hosts / KDE NoProxyFor
};

// "host:port" (a bare host means port 80). An option list that is not a proxy gives a
// direct setting with the server cleared.
TDesktopProxy DesktopProxyFromOptions(const TInternetPerConnOptionList& options);

// The bypass list ("a;b;<local>") as host patterns; "<local>" becomes localhost,
// 127.0.0.0/8 and ::1.
std::vector<std::string> BypassToIgnoreHosts(std::string_view bypassList);

// `existing` kioslaverc text with its [Proxy Settings] keys ProxyType, httpProxy,
// httpsProxy and NoProxyFor set for `proxy`; every other group and key is kept.
std::string UpdateKioslaverc(std::string_view existing, const TDesktopProxy& proxy);

// Whether an XDG_CURRENT_DESKTOP value (a ":"-separated list) names KDE.
bool IsKdeDesktop(std::string_view xdgCurrentDesktop);

}  // namespace pelorin
