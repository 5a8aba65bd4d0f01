// Data through real servers with sshprobe --connect: large transfers in both directions with
// their SHA-256 checked, an HTTP request to tinyproxy, every cipher x MAC pair a server shares
// with us, a re-exchange started by the server during a transfer, and the two hostile
// peer behaviours (an over-long CHANNEL_DATA, a maximum packet of 0 or 2^31).
//
// Sizes: 100 MiB each way in the normal build, 8 MiB under the sanitizers.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "ProbeRunner.h"
#include "ssh/QBSSHConstants.h"
#include "tests/support/Peers.h"

using namespace pelorin;
using namespace pelorin::testing;

namespace {

constexpr long long kMiB = 1024 * 1024;
constexpr long long kBulk = kSanitizedBuild ? 8 * kMiB : 100 * kMiB;

enum class Server { OpenSSH, Dropbear, Paramiko, StockOpenSSH };

// One server of each kind with the test account; paramiko pinned to aes128-ctr for speed.
struct AnyServer {
  explicit AnyServer(Server kind, ParamikoOptions paramikoOptions = {.ciphers = "aes128-ctr"}) {
    switch (kind) {
      case Server::OpenSSH:
        sshd = std::make_unique<SshdPeer>();
        break;
      case Server::StockOpenSSH:
        sshd = std::make_unique<SshdPeer>(SshdOptions{.stock = true});
        break;
      case Server::Dropbear:
        dropbear = std::make_unique<DropbearPeer>();
        break;
      case Server::Paramiko:
        paramiko = std::make_unique<ParamikoPeer>(std::move(paramikoOptions));
        break;
    }
  }
  int Port() const { return sshd ? sshd->Port() : dropbear ? dropbear->Port() : paramiko->Port(); }
  std::string Log() const {
    return sshd ? sshd->Log() : dropbear ? dropbear->Log() : paramiko->Log();
  }
  std::unique_ptr<SshdPeer> sshd;
  std::unique_ptr<DropbearPeer> dropbear;
  std::unique_ptr<ParamikoPeer> paramiko;
};

std::string Name(Server s) {
  return s == Server::OpenSSH        ? "OpenSSH"
         : s == Server::Dropbear     ? "Dropbear"
         : s == Server::StockOpenSSH ? "StockOpenSSH"
                                     : "Paramiko";
}

class BulkTransfer : public ::testing::TestWithParam<Server> {};

TEST_P(BulkTransfer, BothDirectionsArriveIntact) {
  const long long size = kBulk;
  AnyServer server(GetParam());
  ProbeRunner probe;

  // Upload: the sink answers with the count and SHA-256 of everything it read.
  TcpTargetPeer sink({.mode = TcpTargetMode::Sink});
  const std::string upload = probe.RandomFile("upload", size);
  const ProbeResult up = probe.Run(
      ProbeArgs(server.Port(), {"--connect", "127.0.0.1:" + std::to_string(sink.Port())}), upload);
  ASSERT_EQ(up.exitCode, 0) << up.stderrText << server.Log();
  EXPECT_EQ(ReadTextFile(up.stdoutPath),
            std::to_string(size) + " " + ProbeRunner::Sha256Of(upload) + "\n");
  EXPECT_NE(up.stderrText.find("negotiated kex="), std::string::npos) << up.stderrText;

  // Download: the source logs the count and SHA-256 of what it sent.
  TcpTargetPeer source({.mode = TcpTargetMode::Source, .sourceBytes = size});
  const ProbeResult down = probe.Run(
      ProbeArgs(server.Port(), {"--connect", "127.0.0.1:" + std::to_string(source.Port())}));
  ASSERT_EQ(down.exitCode, 0) << down.stderrText << server.Log();
  ASSERT_TRUE(source.WaitForLog("SENT " + std::to_string(size) + " ")) << source.Log();
  EXPECT_NE(source.Log().find("SENT " + std::to_string(size) + " " +
                              ProbeRunner::Sha256Of(down.stdoutPath)),
            std::string::npos)
      << source.Log() << "received " << ReadTextFile(down.stdoutPath).size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Servers, BulkTransfer,
                         ::testing::Values(Server::OpenSSH, Server::Dropbear, Server::Paramiko,
                                           Server::StockOpenSSH),
                         [](const auto& info) { return Name(info.param); });

TEST(ProbeRelay, HttpGetThroughTinyproxy) {
  SshdPeer sshd;
  TinyproxyPeer proxy;
  HttpServerPeer web;
  web.Put("hello.txt", "Hello through the tunnel\n");
  ProbeRunner probe;
  const std::string request =
      "GET " + web.Url("hello.txt") + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  // Standard input stays open until the answer has come back (tinyproxy may drop a reply
  // whose client half-closed early, as it would for `ssh -W`); the closed channel then ends
  // sshprobe. A minute bounds only a broken run.
  const std::string outputs = probe.Dir().File("out") + "*";
  const ProbeResult r = probe.RunFrom(
      "{ cat " + ShellQuote(probe.TextFile("request", request)) +
          "; for i in $(seq 1200); do grep -qs 'Hello through the tunnel' " + outputs +
          " && break; sleep 0.05; done; }",
      ProbeArgs(sshd.Port(), {"--connect", "127.0.0.1:" + std::to_string(proxy.Port())}));
  ASSERT_EQ(r.exitCode, 0) << r.stderrText;
  const std::string reply = ReadTextFile(r.stdoutPath);
  EXPECT_EQ(reply.rfind("HTTP/1.", 0), 0u) << reply;
  EXPECT_NE(reply.find(" 200 "), std::string::npos) << reply;
  EXPECT_NE(reply.find("Hello through the tunnel\n"), std::string::npos) << reply;
}

// ---- Cipher x MAC pairs ------------------------------------------------------------------

std::set<std::string> OurNames(bool ciphers) {
  std::set<std::string> names;
  if (ciphers) {
    for (const auto& c : kSSHCiphers)
      if (c.algorithm != 0) names.insert(std::string(c.name));
  } else {
    for (const auto& m : kSSHMacs)
      if (m.algorithm != 0) names.insert(std::string(m.name));
  }
  return names;
}

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream s(list);
  for (std::string item; std::getline(s, item, ',');)
    if (!item.empty()) out.push_back(item);
  return out;
}

// The value of `keyword` in `sshd -T` output.
std::string ConfigValue(const std::string& config, const std::string& keyword) {
  std::stringstream s(config);
  for (std::string line; std::getline(s, line);)
    if (line.rfind(keyword + " ", 0) == 0) return line.substr(keyword.size() + 1);
  return {};
}

std::vector<std::string> Shared(const std::vector<std::string>& offer, bool ciphers) {
  const std::set<std::string> ours = OurNames(ciphers);
  std::vector<std::string> shared;
  for (const std::string& name : offer)
    if (ours.count(name)) shared.push_back(name);
  return shared;
}

class CipherMacMatrix : public ::testing::TestWithParam<Server> {};

TEST_P(CipherMacMatrix, EverySharedPairCarriesOneMiB) {
  ParamikoOptions all;  // paramiko's whole offer, older ciphers included
  AnyServer server(GetParam(), all);
  std::vector<std::string> ciphers, macs;
  switch (GetParam()) {
    case Server::OpenSSH:
    case Server::StockOpenSSH: {
      const std::string config = server.sshd->EffectiveConfig();
      ciphers = Shared(Split(ConfigValue(config, "ciphers")), true);
      macs = Shared(Split(ConfigValue(config, "macs")), false);
      break;
    }
    case Server::Dropbear:
      ciphers = Shared({"aes128-ctr", "aes256-ctr"}, true);
      macs = Shared({"hmac-sha1", "hmac-sha2-256"}, false);
      break;
    case Server::Paramiko: {
      std::string offer;
      RunCommand("/usr/bin/python3 " + ShellQuote(PeerScriptDir() + "/paramiko_server.py") +
                     " --list-ciphers",
                 &offer);
      ciphers = Shared(Split(offer.substr(0, offer.find('\n'))), true);
      macs = Shared({"hmac-sha2-256", "hmac-sha2-512", "hmac-sha1", "hmac-md5", "hmac-sha1-96",
                     "hmac-md5-96"},
                    false);
      break;
    }
  }
  ASSERT_FALSE(ciphers.empty());
  ASSERT_FALSE(macs.empty());
  EchoServerPeer echo;
  ProbeRunner probe;
  const std::string input = probe.RandomFile("mib", kMiB);
  const std::string expected = ProbeRunner::Sha256Of(input);
  const auto authenticated = [](const std::string& cipher) {
    for (const auto& c : kSSHCiphers)
      if (c.name == cipher) return SSHCipherIsAead(c);
    return false;
  };
  for (const std::string& cipher : ciphers)
    for (const std::string& mac : authenticated(cipher) ? std::vector<std::string>{"none"} : macs) {
      // An authenticated cipher carries its own tag: no MAC is negotiated with it.
      SCOPED_TRACE(cipher + " + " + mac);
      const ProbeResult r =
          probe.Run(ProbeArgs(server.Port(), {"--cipher", cipher, "--mac", mac, "--connect",
                                              "127.0.0.1:" + std::to_string(echo.Port())}),
                    input);
      EXPECT_EQ(r.exitCode, 0) << r.stderrText;
      EXPECT_NE(r.stderrText.find("cipher=" + cipher + " mac=" + mac + " "), std::string::npos)
          << r.stderrText;
      EXPECT_EQ(ProbeRunner::Sha256Of(r.stdoutPath), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, CipherMacMatrix,
                         ::testing::Values(Server::OpenSSH, Server::Dropbear, Server::Paramiko),
                         [](const auto& info) { return Name(info.param); });

// ---- Re-exchange and hostile peers (paramiko) ---------------------------------------------

TEST(ProbeRelay, ServerStartedReexchangeDuringTransferLosesNothing) {
  const long long size = kBulk;
  ParamikoPeer server({.ciphers = "aes128-ctr", .rekeyAfterBytes = size / 4});
  TcpTargetPeer sink({.mode = TcpTargetMode::Sink});
  ProbeRunner probe;
  const std::string upload = probe.RandomFile("upload", size);
  const ProbeResult r = probe.Run(
      ProbeArgs(server.Port(), {"--connect", "127.0.0.1:" + std::to_string(sink.Port())}), upload);
  ASSERT_EQ(r.exitCode, 0) << r.stderrText << server.Log();
  EXPECT_EQ(ReadTextFile(r.stdoutPath),
            std::to_string(size) + " " + ProbeRunner::Sha256Of(upload) + "\n");
  EXPECT_TRUE(server.WaitForLog("REKEY 2 done")) << server.Log();
}

// sshd re-keys by itself after 1 MiB (RekeyLimit) while data flows both ways, under each
// authenticated cipher: every byte arrives, and sshd finished exchanges after the login.
TEST(ProbeRelay, ServerStartedReexchangeUnderAuthenticatedCiphers) {
  const long long size = kSanitizedBuild ? 4 * kMiB : 16 * kMiB;
  for (const char* cipher :
       {"chacha20-poly1305@openssh.com", "aes128-gcm@openssh.com", "aes256-gcm@openssh.com"}) {
    SCOPED_TRACE(cipher);
    SshdPeer sshd(SshdOptions{.extraConfig = {"RekeyLimit 1M"}, .stock = true});
    EchoServerPeer echo;
    ProbeRunner probe;
    const std::string input = probe.RandomFile("data", size);
    const ProbeResult r = probe.Run(
        ProbeArgs(sshd.Port(),
                  {"--cipher", cipher, "--connect", "127.0.0.1:" + std::to_string(echo.Port())}),
        input);
    ASSERT_EQ(r.exitCode, 0) << r.stderrText << sshd.Log();
    EXPECT_NE(r.stderrText.find(std::string("cipher=") + cipher), std::string::npos)
        << r.stderrText;
    EXPECT_EQ(ProbeRunner::Sha256Of(r.stdoutPath), ProbeRunner::Sha256Of(input));
    // sshd notes each switch of its receiving keys in a re-exchange.
    const std::string log = sshd.Log();
    std::size_t rekeys = 0;
    for (std::size_t at = log.find("rekeying in,"); at != std::string::npos;
         at = log.find("rekeying in,", at + 1))
      ++rekeys;
    EXPECT_GE(rekeys, 2u) << log;
  }
}

TEST(ProbeRelay, OverlongChannelDataIsAnInvalidPacket) {
  ParamikoPeer server({.ciphers = "aes128-ctr", .misbehave = "overlong-channel-data"});
  EchoServerPeer echo;
  ProbeRunner probe;
  const ProbeResult r = probe.Run(
      ProbeArgs(server.Port(), {"--connect", "127.0.0.1:" + std::to_string(echo.Port())}));
  EXPECT_TRUE(server.WaitForLog("MISBEHAVE overlong-channel-data sent")) << server.Log();
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.stderrText.find("error 6"), std::string::npos) << r.stderrText;
}

class HostileMaxPacket : public ::testing::TestWithParam<std::string> {};

TEST_P(HostileMaxPacket, SendingStillProgresses) {
  ParamikoPeer server({.ciphers = "aes128-ctr", .misbehave = GetParam()});
  EchoServerPeer echo;
  ProbeRunner probe;
  // A maximum packet of 0 means one byte per packet: keep that case small.
  const std::string input = probe.RandomFile("in", GetParam() == "max-packet-zero" ? 4096 : kMiB);
  const ProbeResult r = probe.Run(
      ProbeArgs(server.Port(), {"--connect", "127.0.0.1:" + std::to_string(echo.Port())}), input);
  ASSERT_EQ(r.exitCode, 0) << r.stderrText << server.Log();
  EXPECT_EQ(ProbeRunner::Sha256Of(r.stdoutPath), ProbeRunner::Sha256Of(input));
}

INSTANTIATE_TEST_SUITE_P(Paramiko, HostileMaxPacket,
                         ::testing::Values("max-packet-zero", "max-packet-huge"),
                         [](const auto& info) {
                           return info.param == "max-packet-zero" ? std::string("Zero")
                                                                  : std::string("Huge");
                         });

}  // namespace

namespace {

TEST(ProbeRelay, ServerReachedThroughHttpConnectProxy) {
  SshdPeer sshd;
  TinyproxyPeer proxy;
  ProbeRunner probe;
  const ProbeResult r = probe.Run(ProbeArgs(
      sshd.Port(),
      {"--proxy", "http://127.0.0.1:" + std::to_string(proxy.Port()), "--auth", "password"}));
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  EXPECT_NE(r.stderrText.find("negotiated kex="), std::string::npos) << r.stderrText;
  EXPECT_NE(r.stderrText.find("host key ssh-"), std::string::npos) << r.stderrText;
}

TEST(ProbeRelay, WrongPasswordFailsWithTheEngineError) {
  SshdPeer sshd;
  ProbeRunner probe;
  const ProbeResult r =
      probe.Run(ProbeArgs(sshd.Port(), {"--auth", "password"}), "/dev/null", "wrong");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.stderrText.find("error 114"), std::string::npos) << r.stderrText;
}

}  // namespace

namespace {

// Each algorithm option narrows the offer to its one name; an unknown name is refused early.
TEST(ProbeOptions, AlgorithmOptionsRestrictTheOffer) {
  SshdPeer sshd;
  ProbeRunner probe;
  struct Case {
    std::vector<std::string> options;
    std::string expected;
  };
  const Case cases[] = {
      {{"--kex", "diffie-hellman-group1-sha1"}, "kex=diffie-hellman-group1-sha1 "},
      {{"--kex", "diffie-hellman-group-exchange-sha256"},
       "kex=diffie-hellman-group-exchange-sha256 "},
      {{"--hostkey", "ssh-dss"}, "hostkey=ssh-dss "},
      {{"--compression", "zlib@openssh.com"}, "compression=zlib@openssh.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--auth", "password"});
    const ProbeResult r = probe.Run(ProbeArgs(sshd.Port(), options));
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    EXPECT_NE(r.stderrText.find(c.expected), std::string::npos) << r.stderrText;
  }
  const ProbeResult unknown = probe.Run(ProbeArgs(sshd.Port(), {"--cipher", "no-such-cipher"}));
  EXPECT_NE(unknown.exitCode, 0);
  EXPECT_NE(unknown.stderrText.find("names an algorithm the engine does not have"),
            std::string::npos)
      << unknown.stderrText;
}

}  // namespace
