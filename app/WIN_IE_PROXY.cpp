/*
 * Maps enable to the proxy or direct flag, packs the bypass list and server into one option list,
 * and writes it through IInternetOptions; the server and bypass strings are written even when the
 * proxy is disabled.
 */
#include "app/WIN_IE_PROXY.h"

#include <string>

namespace pelorin {

bool SetConnectionProxy(IInternetOptions& options, std::string_view /*connectionName*/, bool enable,
                        std::string_view bypassList, std::string_view proxyServer) {
  TInternetPerConnOptionList list;
  list.Flags = enable ? PROXY_TYPE_PROXY : PROXY_TYPE_DIRECT;
  list.ProxyBypass = std::string(bypassList);
  list.ProxyServer = std::string(proxyServer);
  const bool written = options.SetPerConnectionOptions(list);
  options.Refresh();
  options.SettingsChanged();
  return written;
}

}  // namespace pelorin
