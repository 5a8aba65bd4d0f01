// The forwarding component without a server: construction values, the rule list, the
// proxy switches, Open's preconditions and Close without a session.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "forwarding/QBSSHForwarding.h"
#include "ssh/keys/QBSSHKeyStorage.h"

using namespace pelorin;

TEST(ForwardingComponent, ConstructionValues) {
  TKvSSHLocalPortForwarding f;
  EXPECT_EQ(f.Address, "");
  EXPECT_EQ(f.Port, 22);
  EXPECT_FALSE(f.UseIPv6);
  EXPECT_EQ(f.SocketTimeout(), 0);
  EXPECT_EQ(f.SessionTimeout, 0);
  EXPECT_EQ(f.KeepAlivePeriod, 0);
  EXPECT_EQ(f.AuthenticationTypes, 4);
  EXPECT_EQ(f.AuthAttempts(), 1);
  EXPECT_EQ(f.SSHAuthOrder(), aoDefault);
  EXPECT_TRUE(f.Versions == TSSHVersions{qbSSH2});
  EXPECT_EQ(f.SoftwareName, "Halvorkit.7");
  EXPECT_EQ(f.CompressionLevel, 0);
  EXPECT_FALSE(f.AutoAdjustCiphers);
  EXPECT_TRUE(f.CloseIfNoActiveTunnels);
  EXPECT_EQ(f.DefaultWindowSize(), 2048000);
  EXPECT_EQ(f.MinWindowSize(), 2048);
  EXPECT_EQ(f.MaxSSHPacketSize(), 262144);
  EXPECT_TRUE(f.FlushCachedDataOnClose);
  EXPECT_EQ(f.Priority, sfpNormal);
  EXPECT_TRUE(f.AutoAdjustPriority);
  EXPECT_TRUE(f.SynchronizeGUI);
  EXPECT_EQ(f.SocksPort, 0);
  EXPECT_EQ(f.SocksVersion, kvSocks4);
  EXPECT_FALSE(f.ReportRealClientLocationToServer);
  EXPECT_FALSE(f.Active());
  for (std::size_t i = 0; i < f.EncryptionAlgorithms.size(); ++i) {
    EXPECT_EQ(f.EncryptionAlgorithms[i].Enabled, kSSHCiphers[i].name != "none")
        << kSSHCiphers[i].name;
    // Classic entries at priority 0; the appended, stronger ones ranked ahead of them.
    if (i < std::size_t(kSSHClassicCipherCount))
      EXPECT_EQ(f.EncryptionAlgorithms[i].Priority, 0);
    else
      EXPECT_GT(f.EncryptionAlgorithms[i].Priority, 0) << kSSHCiphers[i].name;
  }
  for (std::size_t i = 0; i < f.MACAlgorithms.size(); ++i)
    EXPECT_EQ(f.MACAlgorithms[i].Enabled, kSSHMacs[i].name != "none") << kSSHMacs[i].name;
  for (std::size_t i = 1; i < f.KexAlgorithms.size(); ++i) EXPECT_TRUE(f.KexAlgorithms[i].Enabled);
  EXPECT_EQ(f.TunnelCount(), 0);  // rule 0 comes with the first use of its properties
}

TEST(ForwardingComponent, RuleZeroIsMadeOnFirstUse) {
  TKvSSHLocalPortForwarding f;
  EXPECT_EQ(f.ForwardedPort(), 0);  // reading makes it too
  EXPECT_EQ(f.TunnelCount(), 1);
  f.SetForwardedHost("127.0.0.1");
  f.SetForwardedPort(2048);
  f.SetDestHost("127.0.0.1");
  f.SetDestPort(3128);
  f.SetForwardedUseIPv6(true);
  EXPECT_EQ(f.TunnelCount(), 1);
  const TKvSSHForwardingTunnel& rule = f.Tunnels(0);
  EXPECT_EQ(rule.ForwardedHost, "127.0.0.1");
  EXPECT_EQ(rule.ForwardedPort, 2048);
  EXPECT_EQ(rule.DestHost, "127.0.0.1");
  EXPECT_EQ(rule.DestPort, 3128);
  EXPECT_TRUE(rule.ForwardedUseIPv6);
  EXPECT_TRUE(rule.Enabled);
  EXPECT_FALSE(rule.Listening());
  f.AddTunnel().DestPort = 80;
  ASSERT_EQ(f.TunnelCount(), 2);
  f.RemoveTunnel(0);  // not listening: no session needed
  ASSERT_EQ(f.TunnelCount(), 1);
  EXPECT_EQ(f.Tunnels(0).DestPort, 80);
  f.ClearTunnels();
  EXPECT_EQ(f.TunnelCount(), 0);
}

TEST(ForwardingComponent, SocksAndWebTunnelingExcludeEachOther) {
  TKvSSHLocalPortForwarding f;
  f.SetUseSocks(true);
  f.SetUseWebTunneling(true);
  EXPECT_FALSE(f.UseSocks());
  EXPECT_TRUE(f.UseWebTunneling());
  f.SetUseSocks(true);
  EXPECT_TRUE(f.UseSocks());
  EXPECT_FALSE(f.UseWebTunneling());
  f.SetUseSocks(false);
  EXPECT_FALSE(f.UseSocks());
  EXPECT_FALSE(f.UseWebTunneling());
}

TEST(ForwardingComponent, AuthenticationPrioritiesByMethodBit) {
  TKvSSHLocalPortForwarding f;
  const int flags[] = {1, 2, 4, 8, 16};
  for (int i = 0; i < 5; ++i) f.SetAuthenticationPriority(flags[i], 10 + i);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(f.AuthenticationPriority(flags[i]), 10 + i);
  f.SetAuthenticationPriority(32, 99);  // bit 5: out of the table
  EXPECT_EQ(f.AuthenticationPriority(32), 0);
  EXPECT_EQ(f.AuthenticationPriority(3), 0);  // not a single flag
}

TEST(ForwardingComponent, OpenNeedsKeyValidationAndCloseWithoutSessionReturns) {
  TKvSSHLocalPortForwarding f;
  f.Close();  // no session: nothing happens
  try {
    f.Open();
    FAIL() << "Open without key validation";
  } catch (const EKvSSHForwardingError& e) {
    EXPECT_STREQ(
        e.what(),
        "Key validation handler is not assigned. Please handle the OnKeyValidate event and implement "
        "proper certificate key code there.");
  }
  EXPECT_FALSE(f.Active());
}

// Waits for OnClose and records the errors before it.
struct TCloseWatch {
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> errors;
  int closes = 0;
  void Attach(TKvSSHLocalPortForwarding& f) {
    f.SynchronizeGUI = false;
    f.OnError = [this](TKvSSHCustomForwarding&, int code) {
      std::lock_guard lock(m);
      errors.push_back(code);
    };
    f.OnClose = [this](TKvSSHCustomForwarding&) {
      std::lock_guard lock(m);
      ++closes;
      cv.notify_all();  // under the lock: a waiter cannot return before this is done
    };
  }
  void Wait() {
    std::unique_lock lock(m);
    cv.wait(lock, [this] { return closes > 0; });
  }
};

TEST(ForwardingComponent, OpenTwiceIsRefusedWhileTheFirstSessionRuns) {
  TKvSocket server;  // accepts nothing: the session connects and waits for the server's first line
  server.SetListenAddress("127.0.0.1");
  ASSERT_EQ(server.Bind(), 0);
  ASSERT_EQ(server.Listen(), 0);
  TCloseWatch watch;               // outlives the component, whose last events may follow Close
  TKvSSHMemoryKeyStorage trusted;  // a key storage alone also satisfies the check
  TKvSSHLocalPortForwarding f;
  f.Address = "127.0.0.1";
  f.Port = server.LocalPort();
  f.SetTrustedKeys(&trusted);
  watch.Attach(f);
  f.Open();
  EXPECT_TRUE(f.Active());
  try {
    f.Open();
    ADD_FAILURE() << "second Open accepted";
  } catch (const EKvSSHForwardingError& e) {
    EXPECT_STREQ(e.what(), "Component is already connected");
  }
  f.Close();
  EXPECT_FALSE(f.Active());
  watch.Wait();
  EXPECT_EQ(watch.closes, 1);
  EXPECT_TRUE(watch.errors.empty());
}

TEST(ForwardingComponent, UnreachableServerReports24577ThenCloses) {
  TKvSocket probe;  // a port that was free a moment ago
  probe.SetListenAddress("127.0.0.1");
  ASSERT_EQ(probe.Bind(), 0);
  const int port = probe.LocalPort();
  probe.Close(true);
  TCloseWatch watch;  // outlives the component, whose last events may follow Close
  TKvSSHLocalPortForwarding f;
  f.Address = "127.0.0.1";
  f.Port = port;
  f.OnKeyValidate = [](TKvSSHCustomForwarding&, TKvSSHKey&, bool& v) { v = true; };
  watch.Attach(f);
  f.Open();
  watch.Wait();
  EXPECT_EQ(watch.errors, std::vector<int>{24577});
  EXPECT_FALSE(f.Active());
  f.Open();  // allowed again once the first session has ended
  f.Close();
}

TEST(ForwardingComponent, StateTexts) {
  EXPECT_EQ(ForwardedConnectionStateText(csEstablishing), "Establishing");
  EXPECT_EQ(ForwardedConnectionStateText(csActive), "Active");
  EXPECT_EQ(ForwardedConnectionStateText(csClosing), "Closing");
  EXPECT_EQ(ForwardedConnectionStateText(csClosed), "Closed");
}
