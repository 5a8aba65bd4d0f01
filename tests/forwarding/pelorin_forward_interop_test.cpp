// The pelorin-forward command against a real sshd: it logs its events with a time stamp,
// forwards a local port, and closes cleanly on SIGTERM.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>

#include "tests/forwarding/ForwardingRig.h"

using namespace pelorin::testing;

TEST(PelorinForward, ForwardsUntilSigtermThenClosesCleanly) {
  EnsureTestAccount();
  SshdPeer sshd;
  EchoServerPeer echo;
  TempDir dir("pelorin-forward-test");
  PeerProcess tool({"/usr/bin/env", std::string("PELORIN_PASSWORD=") + kTestPassword,
                    std::string(PELORIN_BIN_DIR) + "/pelorin-forward", "--host", "127.0.0.1",
                    "--port", std::to_string(sshd.Port()), "--user", kTestUser, "--listen",
                    "127.0.0.1:0", "--dest", "127.0.0.1:" + std::to_string(echo.Port()), "--cipher",
                    "aes128-ctr", "--mac", "hmac-sha2-256", "--verbose"},
                   dir.File("forward.log"));
  // The tunnel opens before the session reports itself open: wait for both lines.
  ASSERT_TRUE(tool.WaitForLogText(", forwarding to 127.0.0.1:")) << tool.Log();
  ASSERT_TRUE(tool.WaitForLogText(" Connected to 127.0.0.1:")) << tool.Log();
  const std::string log = tool.Log();
  const std::string listening = "Listening on 127.0.0.1:";
  const std::size_t at = log.find(listening);
  ASSERT_NE(at, std::string::npos) << log;
  const int port = std::stoi(log.substr(at + listening.size()));
  // Every line starts with the local time: "HH:MM:SS.mmm ".
  const std::string firstLine = log.substr(0, log.find('\n'));
  ASSERT_GE(firstLine.size(), 13u) << log;
  for (std::size_t i : {0u, 1u, 3u, 4u, 6u, 7u, 9u, 10u, 11u})
    EXPECT_TRUE(std::isdigit(firstLine[i])) << firstLine;
  EXPECT_EQ(firstLine.substr(2, 1) + firstLine.substr(5, 1) + firstLine.substr(8, 1) +
                firstLine.substr(12, 1),
            "::. ");
  EXPECT_NE(log.find("aes128-ctr, hmac-sha2-256"), std::string::npos) << log;

  const int fd = ConnectLoopback(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "ping through the command\n"));
  EXPECT_EQ(ReceiveExactly(fd, 25), "ping through the command\n");
  ::close(fd);
  ASSERT_TRUE(tool.WaitForLogText("Client closed: 25 bytes in, 25 bytes out")) << tool.Log();

  ::kill(tool.Pid(), SIGTERM);
  ASSERT_TRUE(tool.WaitForLogText("Connection closed")) << tool.Log();
  EXPECT_NE(tool.Log().find("Closing"), std::string::npos);
}
