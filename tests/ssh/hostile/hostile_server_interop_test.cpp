// The engine over a real TCP connection against a hostile server (tests/peers/hostile_server.py)
// that breaks the framing or the message order before any keys are in force. Each scenario must
// end with the engine's error and a closed session, promptly (the server keeps the connection
// open, and where it floods, it floods until we hang up), without an exception and without the
// process growing by more than a few buffers.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <set>
#include <string>

#include "ssh/QBSSHClient.h"
#include "tests/ssh/handshake/SSHSocketDriver.h"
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
  PeerProcess server({"python3", std::string(PELORIN_SOURCE_DIR) + "/tests/peers/hostile_server.py", "--port",
                      std::to_string(port), "--scenario", scenario.name},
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
    ::testing::Values(Scenario{"length-0", {SSH_ERROR_INVALID_PACKET_SIZE}},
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
      for (const char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
