// The WinInet back end of the proxy switch on the system's own WinInet (wine's under CI):
// what it writes is read back from the registry values WinInet keeps the LAN connection's
// proxy in, through the registry API rather than WinInet.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "app/WIN_IE_PROXY.h"
#include "app/WinInetOptions.h"

namespace pelorin {
namespace {

constexpr const char* kSettingsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::string ReadString(const char* name) {
  char value[512] = {};
  DWORD size = sizeof value;
  if (RegGetValueA(HKEY_CURRENT_USER, kSettingsKey, name, RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS)
    return "<missing>";
  return value;
}

DWORD ReadNumber(const char* name) {
  DWORD value = 0xFFFFFFFF;
  DWORD size = sizeof value;
  RegGetValueA(HKEY_CURRENT_USER, kSettingsKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size);
  return value;
}

// wine's WinInet (8.0) accepts the bypass option but does not store it.
bool RunningUnderWine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(WinInetProxySwitch, EnableWritesTheLocalProxyAndDisableWritesDirect) {
  TWinInetOptions options;
  ASSERT_TRUE(SetConnectionProxy(options, "", true, "<local>", "127.0.0.1:2048"));
  EXPECT_EQ(ReadNumber("ProxyEnable"), 1u);
  EXPECT_EQ(ReadString("ProxyServer"), "127.0.0.1:2048");
  if (!RunningUnderWine()) {
    EXPECT_EQ(ReadString("ProxyOverride"), "<local>");
  }

  ASSERT_TRUE(SetConnectionProxy(options, "", false, "<local>", ""));
  EXPECT_EQ(ReadNumber("ProxyEnable"), 0u);
}

}  // namespace
}  // namespace pelorin
