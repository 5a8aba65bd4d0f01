// The engine's default offer graded by an independent client audit: Debian's ssh-audit in its
// client mode (-c) listens, reads our identification and KEXINIT, and gives each offered
// algorithm its verdicts. The first choice of each category must carry neither a fail nor a
// warning. For the record, the fail verdicts of every name offered are counted with
// ssh-audit's --lookup for today's default and for the earlier one (the appended, stronger
// entries switched off; it shares no exchange method with ssh-audit's server, so the engine
// would refuse that before sending its offer, and the offer is read off the scripted peer).
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ssh/QBSSHClient.h"
#include "tests/ssh/handshake/SSHSocketDriver.h"
#include "tests/ssh/peer/ScriptedSSHPeer.h"
#include "tests/support/Peers.h"

namespace pelorin::testing {
namespace {

constexpr const char* kAudit = "/usr/bin/ssh-audit";

struct Verdicts {
  std::string name;
  std::vector<std::string> levels;  // "fail", "warn", "info" as listed
};

struct AuditReport {
  std::map<std::string, std::vector<Verdicts>>
      categories;  // "kex", "key", "enc", "mac" in offer order
  int fails = 0;
  std::string text;
};

// Lines "(kex) name   -- [fail] why" and the continuations "   `- [info] ...".
AuditReport Parse(const std::string& text) {
  AuditReport report;
  report.text = text;
  std::istringstream lines(text);
  std::string line;
  Verdicts* current = nullptr;
  const auto levelOf = [](const std::string& l) {
    const std::size_t open = l.find("-- ["), cont = l.find("`- [");
    const std::size_t at = open != std::string::npos   ? open + 4
                           : cont != std::string::npos ? cont + 4
                                                       : std::string::npos;
    return at == std::string::npos ? std::string() : l.substr(at, l.find(']', at) - at);
  };
  while (std::getline(lines, line)) {
    if (line.size() > 6 && line[0] == '(' && line[4] == ')') {
      const std::string category = line.substr(1, 3);
      if (category != "kex" && category != "key" && category != "enc" && category != "mac") {
        current = nullptr;
        continue;
      }
      std::istringstream fields(line.substr(6));
      Verdicts v;
      fields >> v.name;
      report.categories[category].push_back(v);
      current = &report.categories[category].back();
    } else if (line.find("`- [") == std::string::npos) {
      current = nullptr;
      continue;
    }
    const std::string level = levelOf(line);
    if (current != nullptr && !level.empty()) current->levels.push_back(level);
    if (level == "fail") ++report.fails;
  }
  return report;
}

// Starts ssh-audit's client mode, connects `client` to it and returns the report it prints
// once it has read our offer.
AuditReport Audit(TKvSSHClient& client) {
  TempDir dir("pelorin-ssh-audit");
  // It prints the line just before it binds: the first connect is retried until it lands.
  StartedPeer audit = StartOnFreePort(
      "ssh-audit",
      [&dir](int port) {
        return std::make_unique<PeerProcess>(
            std::vector<std::string>{kAudit, "-c", "-n", "-v", "-t", "30", "-p",
                                     std::to_string(port)},
            dir.File("audit.log"));
      },
      [](PeerProcess& p, int) { return p.WaitForLogText("Listening for client connection"); });
  std::unique_ptr<TSSHSocketDriver> driver;
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !driver;) {
    try {
      driver = std::make_unique<TSSHSocketDriver>(client, audit.port);
    } catch (const std::runtime_error&) {
      if (std::chrono::steady_clock::now() > deadline) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  client.Open();
  driver->RunUntil([] { return false; }, 30000);  // until ssh-audit hangs up
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       audit.process->Running() && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return Parse(audit.process->Log());
}

// The kex, host key, cipher and MAC lists of the KEXINIT a client configured like `settings`
// sends, read off the scripted peer.
std::vector<std::string> OfferedLists(const TKvSSHClient& settings) {
  TSSHClientUnderTest client;
  client.KexAlgorithms = settings.KexAlgorithms;
  client.PublicKeyAlgorithms = settings.PublicKeyAlgorithms;
  client.CipherAlgorithms = settings.CipherAlgorithms;
  client.MacAlgorithms = settings.MacAlgorithms;
  client.AutoAdjustCiphers = false;
  TScriptedSSHPeer peer(client);
  client.Open();
  peer.Identify();
  const auto lists = TScriptedSSHPeer::ParseKexInit(peer.Negotiate({}));
  return {lists[0], lists[1], lists[2], lists[4]};
}
std::string OfferedNames(const TKvSSHClient& settings) {
  const auto lists = OfferedLists(settings);
  return lists[0] + "," + lists[1] + "," + lists[2] + "," + lists[3];
}

// ssh-audit --lookup's verdicts for `names`.
AuditReport Lookup(const std::string& names) {
  std::string output;
  RunCommand(std::string(kAudit) + " -n --lookup=" + ShellQuote(names), &output);
  return Parse(output);
}

void SwitchOffAppendedEntries(TKvSSHClient& client) {
  const auto off = [](auto& table, std::size_t from) {
    for (std::size_t i = from; i < table.size(); ++i) table[i].Enabled = false;
  };
  off(client.KexAlgorithms, kSSHClassicKexCount);
  off(client.PublicKeyAlgorithms, kSSHClassicPublicKeyCount);
  off(client.CipherAlgorithms, kSSHClassicCipherCount);
  off(client.MacAlgorithms, kSSHClassicMacCount);
}

TEST(ClientAudit, FirstChoicesPassSshAudit) {
  if (!ProgramExists(kAudit))
    GTEST_SKIP() << "ssh-audit is not installed (scripts/setup.sh installs it)";

  TKvSSHClient client;  // the engine's defaults
  const AuditReport live = Audit(client);
  for (const char* category : {"kex", "key", "enc", "mac"}) {
    SCOPED_TRACE(category);
    ASSERT_FALSE(live.categories.count(category) == 0 || live.categories.at(category).empty())
        << live.text;
    const Verdicts& first = live.categories.at(category).front();
    EXPECT_FALSE(first.levels.empty()) << first.name << " has no verdict: unknown to ssh-audit?\n"
                                       << live.text;
    for (const std::string& level : first.levels)
      EXPECT_TRUE(level == "info") << first.name << ": [" << level << "]\n" << live.text;
    std::cout << category << ": first choice " << first.name << "\n";
  }

  TKvSSHClient today, earlier;
  SwitchOffAppendedEntries(earlier);
  const std::string todayNames = OfferedNames(today), earlierNames = OfferedNames(earlier);
  const AuditReport todayLookup = Lookup(todayNames), earlierLookup = Lookup(earlierNames);
  ASSERT_FALSE(earlierLookup.categories.empty()) << earlierLookup.text;
  EXPECT_EQ(todayLookup.fails, live.fails) << "the lookup and the live audit grade differently";
  std::cout << "earlier first choices: ";
  for (const std::string& list : OfferedLists(earlier))
    std::cout << list.substr(0, list.find(',')) << " ";
  std::cout << "\n";
  std::cout << "ssh-audit fail verdicts: " << earlierLookup.fails
            << " for the earlier default offer, " << todayLookup.fails << " for today's ("
            << live.fails << " in the live client audit)\n";
  // The fallbacks stay offered: today's offer holds every name of the earlier one.
  for (const auto& [category, offered] : earlierLookup.categories)
    for (const Verdicts& v : offered)
      EXPECT_NE(("," + todayNames + ",").find("," + v.name + ","), std::string::npos)
          << v.name << " no longer offered";
}

}  // namespace
}  // namespace pelorin::testing
