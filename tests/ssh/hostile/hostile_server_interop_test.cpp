// The engine over a real TCP connection against hostile servers: tests/peers/hostile_server.py
// breaks the framing or the message order before any keys are in force,
// tests/peers/hostile_paramiko_server.py misbehaves on an open channel after authentication. Each
// scenario must end with the engine's error and a closed session, promptly (the server keeps the
// connection open, and where it floods, it floods until we hang up), without an exception and
// without the process growing by more than a few buffers.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <set>
#include <string>

#include "ssh/QBSSHClient.h"
#include "tests/ssh/handshake/SSHSocketDriver.h"
#include "tests/support/PeerKeys.h"
#include "tests/support/PeerProcess.h"

using namespace pelorin;
using namespace pelorin::testing;

namespace {

// Resident set of this process in KiB (VmRSS).
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 16, '\n');
  }
  return -1;
}

struct Scenario {
  const char* name;
  std::set<int> errors;  // the first error reported must be one of these
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class HostileServer : public ::testing::TestWithParam<Scenario> {};

// Growth allowed per session: the engine's fixed buffers plus slack; an engine that buffered a
// claimed 2 GiB packet, an endless banner or a KEXINIT storm would pass it within the run.
constexpr long kGrowthLimitKiB = 32 * 1024;
constexpr int kDeadlineMs = 20000;

TEST_P(HostileServer, EndsWithAnErrorAndAClosedSession) {
  const Scenario& scenario = GetParam();
  TempDir dir("hostile");
  const int port = FreeTcpPort();
  PeerProcess server(
      {"/usr/bin/python3", "-u", std::string(PELORIN_SOURCE_DIR) + "/tests/peers/hostile_server.py",
       "--port", std::to_string(port), "--scenario", scenario.name},
      dir.File("server.log"));
  ASSERT_TRUE(server.WaitForLogText("READY")) << server.Log();

  const long before = ResidentKiB();
  TKvSSHClient client;
  client.UserName = "user";
  client.Password = "password";
  client.OnKeyValidate = [](TKvSSHClass&, TKvSSHKey&, bool& validate) { validate = true; };
  {
    TSSHSocketDriver driver(client, port);
    EXPECT_FALSE(driver.Handshake(kDeadlineMs));
    // Ended by the engine, not by the deadline or by the server hanging up.
    EXPECT_TRUE(driver.Closed()) << driver.Describe();
    EXPECT_EQ(driver.Exception(), "");
    ASSERT_FALSE(driver.Errors().empty()) << driver.Describe();
    EXPECT_TRUE(scenario.errors.count(driver.Errors().front())) << driver.Describe();
    EXPECT_EQ(client.SessionState(), TSSHSessionState::Closed);
    EXPECT_FALSE(client.Active());
    std::printf("scenario %s: %s\n", scenario.name, driver.Describe().c_str());
  }
  const long after = ResidentKiB();
  EXPECT_LT(after - before, kGrowthLimitKiB) << before << " KiB before, " << after << " KiB after";
  // The server saw the client hang up (it logs each connection as it ends).
  EXPECT_TRUE(server.WaitForLogText(std::string("DONE ") + scenario.name)) << server.Log();
}

// The expected errors follow from what each scenario breaks: a packet length no packet can
// have is a size error (length 5 frames an empty payload, which may also be taken as an
// invalid packet); a NEWKEYS with no exchange behind it or a list longer than its packet is
// an invalid packet; a message not allowed at this point of the exchange is an invalid
// message code; an identification line that never comes is an identification error.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, HostileServer,
    ::testing::Values(
        Scenario{"length-0", {SSH_ERROR_INVALID_PACKET_SIZE}},
        Scenario{"length-5", {SSH_ERROR_INVALID_PACKET_SIZE, SSH_ERROR_INVALID_PACKET}},
        Scenario{"length-2^31", {SSH_ERROR_INVALID_PACKET_SIZE}},
        Scenario{"length-2^32-1", {SSH_ERROR_INVALID_PACKET_SIZE}},
        Scenario{"padding-over-length", {SSH_ERROR_INVALID_PACKET_SIZE, SSH_ERROR_INVALID_PACKET}},
        Scenario{"kexinit-storm", {SSH_ERROR_INVALID_MESSAGE_CODE, SSH_ERROR_KEY_EXCHANGE_FAILED}},
        Scenario{"newkeys-before-reply", {SSH_ERROR_INVALID_PACKET, SSH_ERROR_KEY_EXCHANGE_FAILED}},
        Scenario{"userauth-success-first", {SSH_ERROR_INVALID_MESSAGE_CODE}},
        Scenario{"channel-data-first", {SSH_ERROR_INVALID_MESSAGE_CODE}},
        Scenario{"namelist-4gib", {SSH_ERROR_INVALID_PACKET, SSH_ERROR_KEY_EXCHANGE_FAILED}},
        Scenario{"endless-banner", {SSH_ERROR_INVALID_IDENTIFICATION_STRING}}),
    [](const ::testing::TestParamInfo<Scenario>& info) {
      std::string name;
      for (const char c : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

class HostileChannelServer : public ::testing::TestWithParam<Scenario> {};

// Authenticated, one forwarding channel open (its window held: the consumer never returns any),
// then the server misbehaves on it.
TEST_P(HostileChannelServer, EndsWithAnErrorAndAClosedSession) {
  const Scenario& scenario = GetParam();
  TempDir dir("hostile");
  const int port = FreeTcpPort();
  PeerProcess server({"/usr/bin/python3", "-u",
                      std::string(PELORIN_SOURCE_DIR) + "/tests/peers/hostile_paramiko_server.py",
                      "--port", std::to_string(port), "--scenario", scenario.name, "--host-key",
                      OpenSshHostKey(PeerKeyType::Rsa).privateKeyPath},
                     dir.File("server.log"));
  ASSERT_TRUE(server.WaitForLogText("READY")) << server.Log();

  const long before = ResidentKiB();
  TKvSSHClient client;
  client.UserName = "user";
  client.Password = "password";
  client.AuthenticationTypes = SSH_AUTH_PASSWORD;
  client.ForceCompression = std::string_view(scenario.name) == "deflate-bomb";
  client.OnKeyValidate = [](TKvSSHClass&, TKvSSHKey&, bool& validate) { validate = true; };
  TKvSSHTunnelList list;
  TKvLocalPortForwardSSHTunnel tunnel;
  tunnel.ToHost = "127.0.0.1";
  tunnel.ToPort = 9;
  tunnel.SetTunnelList(&list);
  client.SetTunnelList(&list);
  std::uint64_t delivered = 0;
  tunnel.OnOpen = [&delivered](TKvCustomSSHTunnel&, TKvSSHTunnelConnection& c) {
    static_cast<TKvSSHClientTunnelConnection&>(c).ManualWindowReturn = true;
    c.OnData = [&delivered](TKvSSHTunnelConnection&, const void*, int n) {
      delivered += std::uint64_t(n);
    };
  };
  {
    TSSHSocketDriver driver(client, port);
    ASSERT_TRUE(driver.Handshake(kDeadlineMs)) << driver.Describe() << server.Log();
    ASSERT_TRUE(driver.RunUntil([&] { return client.Active(); }, kDeadlineMs)) << driver.Describe();
    tunnel.Open(nullptr);
    EXPECT_FALSE(driver.RunUntil([] { return false; }, kDeadlineMs));
    EXPECT_TRUE(driver.Closed()) << driver.Describe();
    EXPECT_EQ(driver.Exception(), "");
    ASSERT_FALSE(driver.Errors().empty()) << driver.Describe();
    EXPECT_TRUE(scenario.errors.count(driver.Errors().front())) << driver.Describe();
    EXPECT_EQ(client.SessionState(), TSSHSessionState::Closed);
    EXPECT_LE(delivered, 32768u + 3276u);  // never more than the window (and its tolerance)
    std::printf("scenario %s: %s, %llu bytes delivered\n", scenario.name, driver.Describe().c_str(),
                static_cast<unsigned long long>(delivered));
  }
  const long after = ResidentKiB();
  EXPECT_LT(after - before, kGrowthLimitKiB) << before << " KiB before, " << after << " KiB after";
  EXPECT_TRUE(server.WaitForLogText(std::string("DONE ") + scenario.name)) << server.Log();
  // The closed channel's messages were sent only once both sides had closed it.
  if (std::string_view(scenario.name) == "data-closed-channel") {
    EXPECT_NE(server.Log().find("CLOSED "), std::string::npos) << server.Log();
  }
}

// Data for a channel never opened, for one both sides have closed, and data beyond the window
// are invalid packets; a payload that inflates past the largest packet is a compression or
// size error.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, HostileChannelServer,
    ::testing::Values(Scenario{"data-unknown-channel", {SSH_ERROR_INVALID_PACKET}},
                      Scenario{"data-beyond-window", {SSH_ERROR_INVALID_PACKET}},
                      Scenario{"data-closed-channel", {SSH_ERROR_INVALID_PACKET}},
                      Scenario{"deflate-bomb",
                               {SSH_ERROR_COMPRESSION, SSH_ERROR_INVALID_PACKET_SIZE}}),
    [](const ::testing::TestParamInfo<Scenario>& info) {
      std::string name;
      for (const char c : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
