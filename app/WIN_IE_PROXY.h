#pragma once
// The system proxy switch: points the desktop's browser proxy at the local forwarded
// port while the tunnel is up and back to a direct connection afterwards.
#include <string_view>

#include "app/InternetOptions.h"

namespace pelorin {

// Writes the LAN connection's proxy options (the connection name is accepted and ignored),
// then refreshes and announces the change whether or not the write succeeded. True when
// the write succeeded.
bool SetConnectionProxy(IInternetOptions& options, std::string_view connectionName, bool enable,
                        std::string_view bypassList, std::string_view proxyServer);

}  // namespace pelorin
