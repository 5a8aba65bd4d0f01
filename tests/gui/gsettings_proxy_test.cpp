// The desktop proxy back end against a real GSettings store in a private D-Bus session
// (the ctest entries run this under dbus-run-session with the dconf and the keyfile back
// end), read back with the gsettings tool, and kioslaverc on KDE.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/WIN_IE_PROXY.h"
#include "gui/DesktopProxyOptions.h"
#include "tests/support/PeerProcess.h"

namespace pelorin {
namespace {

using testing::ReadTextFile;
using testing::RunCommand;

class GSettingsProxyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The settings store must be private: the ctest entry runs this under
    // private-session.sh, which gives it its own home, configuration folder and bus.
    ASSERT_NE(std::getenv("PELORIN_SESSION_ROOT"), nullptr) << "run under private-session.sh";
  }

  static std::string Get(const std::string& schema, const std::string& key) {
    std::string out;
    EXPECT_EQ(RunCommand("gsettings get " + schema + " " + key, &out), 0) << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
};

TEST_F(GSettingsProxyTest, EnableThenDisableReadsBackThroughGsettings) {
  TDesktopProxyOptions options({false, ""});
  ASSERT_TRUE(SetConnectionProxy(options, "", true, "<local>", "127.0.0.1:2048"));
  EXPECT_EQ(Get("org.gnome.system.proxy", "mode"), "'manual'");
  EXPECT_EQ(Get("org.gnome.system.proxy.http", "host"), "'127.0.0.1'");
  EXPECT_EQ(Get("org.gnome.system.proxy.http", "port"), "2048");
  EXPECT_EQ(Get("org.gnome.system.proxy.https", "host"), "'127.0.0.1'");
  EXPECT_EQ(Get("org.gnome.system.proxy.https", "port"), "2048");
  EXPECT_EQ(Get("org.gnome.system.proxy", "ignore-hosts"), "['localhost', '127.0.0.0/8', '::1']");

  ASSERT_TRUE(SetConnectionProxy(options, "", false, "<local>", ""));
  EXPECT_EQ(Get("org.gnome.system.proxy", "mode"), "'none'");
  EXPECT_EQ(Get("org.gnome.system.proxy.http", "host"), "''");
  EXPECT_EQ(Get("org.gnome.system.proxy.http", "port"), "0");
  EXPECT_EQ(Get("org.gnome.system.proxy.https", "host"), "''");
}

TEST_F(GSettingsProxyTest, OnKdeKioslavercIsWrittenAndGSettingsToo) {
  testing::TempDir config("pelorin-kde");
  const std::string rc = config.File("kioslaverc");
  config.Write("kioslaverc", "[Cookie Policy]\nAccept=true\n");
  TDesktopProxyOptions options({true, rc});
  ASSERT_TRUE(SetConnectionProxy(options, "", true, "<local>", "127.0.0.1:2048"));
  EXPECT_EQ(ReadTextFile(rc),
            "[Cookie Policy]\nAccept=true\n\n[Proxy Settings]\nProxyType=1\n"
            "httpProxy=http://127.0.0.1 2048\nhttpsProxy=http://127.0.0.1 2048\n"
            "NoProxyFor=localhost,127.0.0.0/8,::1\n");
  EXPECT_EQ(Get("org.gnome.system.proxy", "mode"), "'manual'");

  ASSERT_TRUE(SetConnectionProxy(options, "", false, "<local>", ""));
  EXPECT_EQ(ReadTextFile(rc),
            "[Cookie Policy]\nAccept=true\n\n[Proxy Settings]\nProxyType=0\n"
            "httpProxy=\nhttpsProxy=\nNoProxyFor=localhost,127.0.0.0/8,::1\n");
  EXPECT_EQ(Get("org.gnome.system.proxy", "mode"), "'none'");
}

TEST_F(GSettingsProxyTest, KdeReparseSignalIsSentOnTheSessionBus) {
  testing::TempDir config("pelorin-kde-signal");
  // dbus-monitor prints the signal once it arrives; it is started first and waited for.
  const std::string log = config.File("monitor.log");
  testing::PeerProcess monitor(
      {"dbus-monitor", "--session",
       "type='signal',interface='org.kde.KIO.Scheduler',member='reparseSlaveConfiguration'"},
      log);
  ASSERT_TRUE(monitor.WaitForLogText("NameAcquired"));
  TDesktopProxyOptions options({true, config.File("kioslaverc")});
  SetConnectionProxy(options, "", true, "<local>", "127.0.0.1:2048");
  EXPECT_TRUE(monitor.WaitForLogText("member=reparseSlaveConfiguration")) << monitor.Log();
  EXPECT_TRUE(monitor.WaitForLogText("path=/KIO/Scheduler")) << monitor.Log();
}

}  // namespace
}  // namespace pelorin
