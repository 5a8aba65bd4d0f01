// Proxy traversal against real proxies on loopback: tinyproxy (HTTP CONNECT, Basic
// credentials, 200/403/407), microsocks and dante (SOCKS 5 with and without user/password,
// SOCKS 4), and OpenSSH's `ssh -D` (SOCKS 4, 4a and 5 with names resolved at the proxy).
// Targets: a private sshd (its identification line follows the proxy's reply) and an echo
// server with a greeting.
#include <gtest/gtest.h>

#include <memory>

#include "net/ProxySettings.h"
#include "net/QBSocket.h"
#include "tests/net/LoopbackPair.h"
#include "tests/support/Peers.h"

using namespace pelorin;
using namespace pelorin::testing;

namespace {

constexpr const char* kGreeting = "HELLO-FROM-TARGET";

class ProxyTraversal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sshd_ = std::make_unique<SshdPeer>();
    echo_ = std::make_unique<EchoServerPeer>(kGreeting);
  }
  static void TearDownTestSuite() {
    echo_.reset();
    sshd_.reset();
  }

  static void UseHttpProxy(TKvSocket& s, int proxyPort, int targetPort) {
    s.SetAddress("127.0.0.1");
    s.SetPort(targetPort);
    s.SetUseWebTunneling(true);
    s.SetWebTunnelAddress("127.0.0.1");
    s.SetWebTunnelPort(proxyPort);
  }
  static void UseSocks(TKvSocket& s, TKvSocksVersion version, int proxyPort,
                       const std::string& target, int targetPort) {
    s.SetAddress(target);
    s.SetPort(targetPort);
    s.SetUseSocks(true);
    s.SetSocksVersion(version);
    s.SetSocksServer("127.0.0.1");
    s.SetSocksPort(proxyPort);
  }

  // Reads one line ending in CR LF through the socket.
  static std::string ReadLine(TKvSocket& s) {
    std::string line;
    while (line.size() < 512 && (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0))
      line += ReceiveExactly(s, 1);
    return line;
  }

  // The target's greeting arrives first and intact; then an echo round trip works.
  static void ExpectEchoTarget(TKvSocket& s) {
    EXPECT_EQ(ReadLine(s), std::string(kGreeting) + "\r\n");
    SendAll(s, "through the proxy\n");
    EXPECT_EQ(ReceiveExactly(s, 18), "through the proxy\n");
  }

  static std::unique_ptr<SshdPeer> sshd_;
  static std::unique_ptr<EchoServerPeer> echo_;
};

std::unique_ptr<SshdPeer> ProxyTraversal::sshd_;
std::unique_ptr<EchoServerPeer> ProxyTraversal::echo_;

TEST_F(ProxyTraversal, TinyproxyConnectToSshdHandsOverTheIdentificationLine) {
  TinyproxyPeer proxy;
  for (int round = 0; round < 5; ++round) {  // the line may come with the reply or after it
    TKvSocket s;
    UseHttpProxy(s, proxy.Port(), sshd_->Port());
    ASSERT_EQ(s.Connect(5000), 0) << proxy.Log();
    EXPECT_EQ(s.LastHTTPStatus(), 200);
    const std::string line = ReadLine(s);
    EXPECT_EQ(line.rfind("SSH-2.0-OpenSSH_", 0), 0u) << line;
  }
  TKvSocket echo;
  UseHttpProxy(echo, proxy.Port(), echo_->Port());
  ASSERT_EQ(echo.Connect(5000), 0);
  ExpectEchoTarget(echo);
}

TEST_F(ProxyTraversal, TinyproxyForbiddenPortAnswers403) {
  TinyproxyPeer proxy({.connectPorts = {sshd_->Port()}});
  TKvSocket s;
  UseHttpProxy(s, proxy.Port(), echo_->Port());
  EXPECT_EQ(s.Connect(5000), -1);
  EXPECT_EQ(s.LastHTTPStatus(), 403);
  EXPECT_EQ(s.State(), ssNone);
}

TEST_F(ProxyTraversal, TinyproxyBasicAuthentication) {
  TinyproxyPeer proxy({.basicAuthUser = "proxyuser", .basicAuthPassword = "s3cret"});
  struct Case {
    TKvWebTunnelAuthentication auth;
    const char* user;
    const char* password;
    int result;
    int status;
  } cases[] = {
      {wtaRequiresAuthentication, "proxyuser", "s3cret", 0, 200},
      {wtaRequiresAuthentication, "proxyuser", "wrong", -1, 401},  // tinyproxy: wrong ones get 401
      {wtaNoAuthentication, "proxyuser", "s3cret", -1, 407},       // credentials not sent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    TKvSocket s;
    UseHttpProxy(s, proxy.Port(), echo_->Port());
    s.SetWebTunnelAuthentication(c.auth);
    s.SetWebTunnelUserId(c.user);
    s.SetWebTunnelPassword(c.password);
    EXPECT_EQ(s.Connect(5000), c.result);
    EXPECT_EQ(s.LastHTTPStatus(), c.status);
    if (c.result == 0) ExpectEchoTarget(s);
  }
}

TEST_F(ProxyTraversal, MicrosocksSocks5WithoutAuthentication) {
  MicrosocksPeer proxy;
  for (bool resolveAtProxy : {false, true}) {
    SCOPED_TRACE(resolveAtProxy ? "name sent to the proxy" : "resolved here");
    TKvSocket s;
    UseSocks(s, kvSocks5, proxy.Port(), "localhost", echo_->Port());
    s.SetSocksResolveAddress(resolveAtProxy);
    ASSERT_EQ(s.Connect(5000), 0) << proxy.Log();
    ExpectEchoTarget(s);
  }
  TKvSocket refused;  // the proxy's own refusal code comes back, not -1
  UseSocks(refused, kvSocks5, proxy.Port(), "127.0.0.1", FreeTcpPort());
  const int result = refused.Connect(5000);
  EXPECT_GT(result, 0);
  EXPECT_EQ(refused.State(), ssNone);
}

TEST_F(ProxyTraversal, MicrosocksSocks5UserPassword) {
  MicrosocksPeer proxy({.user = "sockuser", .password = "sockpass"});
  struct Case {
    TKvSocksAuthentication auth;
    const char* password;
    int result;
  } cases[] = {
      {saUsercode, "sockpass", 0},
      {saUsercode, "wrong", -1},
      {saNoAuthentication, "", -1},  // the proxy accepts no method we offer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    TKvSocket s;
    UseSocks(s, kvSocks5, proxy.Port(), "127.0.0.1", echo_->Port());
    s.SetSocksAuthentication(c.auth);
    s.SetSocksUserCode("sockuser");
    s.SetSocksPassword(c.password);
    EXPECT_EQ(s.Connect(5000), c.result);
    if (c.result == 0)
      ExpectEchoTarget(s);
    else
      EXPECT_EQ(s.State(), ssNone);
  }
}

TEST_F(ProxyTraversal, DanteSocks4AndSocks5) {
  DantePeer open;
  for (TKvSocksVersion version : {kvSocks4, kvSocks5}) {
    SCOPED_TRACE(version == kvSocks4 ? "SOCKS 4" : "SOCKS 5");
    TKvSocket s;
    UseSocks(s, version, open.Port(), "127.0.0.1", sshd_->Port());
    ASSERT_EQ(s.Connect(5000), 0) << open.Log();
    EXPECT_EQ(ReadLine(s).rfind("SSH-2.0-OpenSSH_", 0), 0u);
  }

  DantePeer withLogin({.auth = DanteAuth::Username});
  struct Case {
    const char* password;
    int result;
  } cases[] = {{kTestPassword, 0}, {"wrong", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    TKvSocket s;
    UseSocks(s, kvSocks5, withLogin.Port(), "127.0.0.1", echo_->Port());
    s.SetSocksAuthentication(saUsercode);
    s.SetSocksUserCode(kTestUser);
    s.SetSocksPassword(c.password);
    EXPECT_EQ(s.Connect(5000), c.result) << withLogin.Log();
    if (c.result == 0) ExpectEchoTarget(s);
  }
}

// Configured from proxy URLs, the way the developer tools take them.
TEST_F(ProxyTraversal, SshDynamicForwardingSocks4And4aAnd5) {
  SshDynamicSocksPeer proxy(*sshd_);
  const std::string where = "127.0.0.1:" + std::to_string(proxy.Port());
  struct Case {
    std::string url;
    const char* target;
  } cases[] = {
      {"socks4://" + where, "127.0.0.1"},  {"socks4://" + where, "localhost"},  // resolved here
      {"socks4a://" + where, "localhost"},  // resolved by the proxy
      {"socks5://" + where, "localhost"},  {"socks5://" + where, "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " to " + c.target);
    TKvProxySettings settings;
    ASSERT_TRUE(ParseProxyUrl(c.url, settings));
    TKvSocket s;
    s.SetAddress(c.target);
    s.SetPort(echo_->Port());
    ApplyProxySettings(s, settings);
    ASSERT_EQ(s.Connect(5000), 0) << proxy.Log();
    ExpectEchoTarget(s);
  }
}

}  // namespace
