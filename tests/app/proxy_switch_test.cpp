// The system proxy switch: what reaches the option calls, and how the options become the
// desktops' proxy settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/DesktopProxySettings.h"
#include "app/WIN_IE_PROXY.h"

namespace pelorin {
namespace {

class RecordingOptions final : public IInternetOptions {
 public:
  bool writeSucceeds = true;
  std::vector<std::string> calls;
  TInternetPerConnOptionList last;

  bool SetPerConnectionOptions(const TInternetPerConnOptionList& options) override {
    calls.push_back("set");
    last = options;
    return writeSucceeds;
  }
  void Refresh() override { calls.push_back("refresh"); }
  void SettingsChanged() override { calls.push_back("changed"); }
};

TEST(SetConnectionProxy, EnablingWritesProxyFlagBypassAndServerThenRefreshesAndAnnounces) {
  RecordingOptions options;
  EXPECT_TRUE(SetConnectionProxy(options, "ignored", true, "<local>", "127.0.0.1:2048"));
  EXPECT_EQ(options.calls, (std::vector<std::string>{"set", "refresh", "changed"}));
  EXPECT_EQ(options.last.Flags, 2u);
  EXPECT_EQ(options.last.ProxyBypass, "<local>");
  EXPECT_EQ(options.last.ProxyServer, "127.0.0.1:2048");
}

TEST(SetConnectionProxy, DisablingWritesDirectFlagAndClearsServer) {
  RecordingOptions options;
  SetConnectionProxy(options, "", false, "<local>", "");
  EXPECT_EQ(options.last.Flags, 1u);
  EXPECT_EQ(options.last.ProxyBypass, "<local>");
  EXPECT_EQ(options.last.ProxyServer, "");
}

TEST(SetConnectionProxy, AFailedWriteIsReportedAndStillRefreshesAndAnnounces) {
  RecordingOptions options;
  options.writeSucceeds = false;
  EXPECT_FALSE(SetConnectionProxy(options, "", true, "<local>", "127.0.0.1:2048"));
  EXPECT_EQ(options.calls, (std::vector<std::string>{"set", "refresh", "changed"}));
}

TEST(DesktopProxy, BypassListBecomesHostPatterns) {
  struct Case {
    const char* bypass;
    std::vector<std::string> hosts;
  };
  const Case cases[] = {
      {"<local>", {"localhost", "127.0.0.0/8", "::1"}},
      {"", {}},
      {"*.corp.example; <local> ;intranet",
       {"*.corp.example", "localhost", "127.0.0.0/8", "::1", "intranet"}},
      {"a;;a", {"a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(BypassToIgnoreHosts(c.bypass), c.hosts) << c.bypass;
}

TEST(DesktopProxy, ServerTextBecomesHostAndPortOnlyWhenUsable) {
  struct Case {
    unsigned flags;
    const char* server;
    bool manual;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {2, "127.0.0.1:2048", true, "127.0.0.1", 2048},
      {2, "proxy.example", true, "proxy.example", 80},
      {1, "127.0.0.1:2048", false, "", 0},  // direct clears the server
      {2, "", false, "", 0},
      {2, "127.0.0.1:99999", false, "", 0},  // never write a broken port
      {2, "127.0.0.1:20x8", false, "", 0},
      {2, ":2048", false, "", 0},
  };
  for (const auto& c : cases) {
    const TDesktopProxy proxy = DesktopProxyFromOptions({c.flags, "<local>", c.server});
    EXPECT_EQ(proxy.Manual, c.manual) << c.server;
    EXPECT_EQ(proxy.Host, c.host) << c.server;
    EXPECT_EQ(proxy.Port, c.port) << c.server;
    EXPECT_EQ(proxy.IgnoreHosts.size(), 3u);
  }
}

TEST(DesktopProxy, KioslavercKeepsOtherGroupsAndKeys) {
  const std::string before =
      "[$Version]\nupdate_info=kioslave.upd:proxy\n\n[Proxy Settings]\nProxyType=0\n"
      "ftpProxy=http://ftp.example 21\nhttpProxy=old\n\n[Cookie Policy]\nAccept=true\n";
  TDesktopProxy on;
  on.Manual = true;
  on.Host = "127.0.0.1";
  on.Port = 2048;
  on.IgnoreHosts = {"localhost", "127.0.0.0/8", "::1"};
  EXPECT_EQ(UpdateKioslaverc(before, on),
            "[$Version]\nupdate_info=kioslave.upd:proxy\n\n[Proxy Settings]\nProxyType=1\n"
            "httpProxy=http://127.0.0.1 2048\nhttpsProxy=http://127.0.0.1 2048\n"
            "NoProxyFor=localhost,127.0.0.0/8,::1\nftpProxy=http://ftp.example 21\n\n"
            "[Cookie Policy]\nAccept=true\n");

  TDesktopProxy off;
  off.IgnoreHosts = on.IgnoreHosts;
  EXPECT_EQ(UpdateKioslaverc("", off),
            "[Proxy Settings]\nProxyType=0\nhttpProxy=\nhttpsProxy=\n"
            "NoProxyFor=localhost,127.0.0.0/8,::1\n");
}

TEST(DesktopProxy, KdeIsRecognisedInTheDesktopList) {
  EXPECT_TRUE(IsKdeDesktop("KDE"));
  EXPECT_TRUE(IsKdeDesktop("foo:KDE"));
  EXPECT_FALSE(IsKdeDesktop("GNOME"));
  EXPECT_FALSE(IsKdeDesktop("KDE5"));
  EXPECT_FALSE(IsKdeDesktop(""));
}

}  // namespace
}  // namespace pelorin
