// The pelorin-forward command against a real sshd: it logs its events with a time stamp,
// forwards a local port, and closes cleanly on SIGTERM.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "tests/forwarding/ForwardingRig.h"

using namespace pelorin::testing;

TEST(PelorinForward, ForwardsUntilSigtermThenClosesCleanly) {
  EnsureTestAccount();
  SshdPeer sshd;
  EchoServerPeer echo;
  TempDir dir("pelorin-forward-test");
  PeerProcess tool({"/usr/bin/env", std::string("PELORIN_PASSWORD=") + kTestPassword,
                    std::string(PELORIN_BIN_DIR) + "/pelorin-forward", "--host", "127.0.0.1", "--port",
                    std::to_string(sshd.Port()), "--user", kTestUser, "--listen", "127.0.0.1:0", "--dest",
                    "127.0.0.1:" + std::to_string(echo.Port()), "--cipher", "aes128-ctr", "--mac", "hmac-sha2-256",
                    "--verbose"},
                   dir.File("forward.log"));
  ASSERT_TRUE(tool.WaitForLogText(", forwarding to 127.0.0.1:")) << tool.Log();
  std::smatch m;
  const std::string log = tool.Log();
  ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(Listening on 127\.0\.0\.1:(\d+), forwarding)"))) << log;
  // Every line starts with the local time.
  EXPECT_TRUE(std::regex_search(log, std::regex(R"((^|\n)\d\d:\d\d:\d\d\.\d\d\d Connected to 127\.0\.0\.1:)"))) << log;
  EXPECT_NE(log.find("aes128-ctr, hmac-sha2-256"), std::string::npos) << log;

  const int fd = ConnectLoopback(std::stoi(m[1]));
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "ping through the command\n"));
  EXPECT_EQ(ReceiveExactly(fd, 25), "ping through the command\n");
  ::close(fd);
  ASSERT_TRUE(tool.WaitForLogText("Client closed: 25 bytes in, 25 bytes out")) << tool.Log();

  ::kill(tool.Pid(), SIGTERM);
  ASSERT_TRUE(tool.WaitForLogText("Connection closed")) << tool.Log();
  EXPECT_NE(tool.Log().find("Closing"), std::string::npos);
}
