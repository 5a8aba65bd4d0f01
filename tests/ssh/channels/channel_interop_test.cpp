// The engine's channels over a real socket to OpenSSH: a refused destination reaches the
// tunnel's OnError with the server's reason and leaves the session usable; an echo channel
// carries data both ways, answers the keep-alive, and closes with the flushing close.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ssh/QBSSHClient.h"
#include "tests/ssh/handshake/SSHSocketDriver.h"
#include "tests/support/Peers.h"

using namespace pelorin;
using namespace pelorin::testing;

namespace {

// A loopback port nothing listens on (bound once, then released).
int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  ::close(fd);
  return ntohs(a.sin_port);
}

TEST(ChannelInterop, RefusedChannelThenWorkingChannelOnOneSession) {
  SshdPeer sshd;
  EchoServerPeer echo;
  TKvSSHClient client;
  client.UserName = kTestUser;
  client.Password = kTestPassword;
  client.AuthenticationTypes = SSH_AUTH_PASSWORD;
  client.OnKeyValidate = [](TKvSSHClass&, TKvSSHKey&, bool& validate) { validate = true; };
  std::string debug;
  client.OnDebugData = [&debug](TKvSSHClass&, const void* b, int n) {
    debug.assign(static_cast<const char*>(b), n);
  };
  TSSHSocketDriver driver(client, sshd.Port());
  client.Open();
  ASSERT_TRUE(driver.RunUntil([&] { return client.Active(); })) << driver.Describe();

  TKvSSHTunnelList list;
  TKvLocalPortForwardSSHTunnel refused, working;
  refused.ToHost = working.ToHost = "127.0.0.1";
  refused.ToPort = ClosedPort();
  working.ToPort = echo.Port();
  refused.SetTunnelList(&list);
  working.SetTunnelList(&list);
  client.SetTunnelList(&list);

  int reason = 0;
  void* reported = nullptr;
  int tag = 0;
  refused.OnError = [&](TKvCustomSSHTunnel&, int code, void* data) {
    reason = code;
    reported = data;
  };
  refused.Open(&tag);
  ASSERT_TRUE(driver.RunUntil([&] { return reason != 0; })) << driver.Describe();
  EXPECT_EQ(reason, 2);  // SSH_OPEN_CONNECT_FAILED
  EXPECT_EQ(reported, &tag);
  EXPECT_EQ(debug, "Connection refused");
  EXPECT_TRUE(client.Active());
  EXPECT_TRUE(driver.Errors().empty());

  TKvSSHTunnelConnection* channel = nullptr;
  std::string echoed;
  bool closed = false;
  working.OnOpen = [&](TKvCustomSSHTunnel&, TKvSSHTunnelConnection& c) {
    channel = &c;
    c.OnData = [&echoed](TKvSSHTunnelConnection&, const void* b, int n) {
      echoed.append(static_cast<const char*>(b), n);
    };
    c.OnChannelClose = [&closed](TKvSSHTunnelConnection&, int) { closed = true; };
  };
  working.Open(nullptr);
  ASSERT_TRUE(driver.RunUntil([&] { return channel != nullptr; })) << driver.Describe();
  EXPECT_EQ(channel->LocalChannel, 1);  // the refused channel's number is free again
  const std::string message(100000, 'e');
  channel->SendData(message.data(), int(message.size()));
  client.SendKeepAlive(nullptr);
  ASSERT_TRUE(driver.RunUntil([&] { return echoed.size() == message.size(); }))
      << driver.Describe();
  EXPECT_EQ(echoed, message);
  channel->Close(true);
  ASSERT_TRUE(driver.RunUntil([&] { return client.Channels().empty(); })) << driver.Describe();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(client.Active());
  EXPECT_TRUE(driver.Errors().empty());
}

}  // namespace
