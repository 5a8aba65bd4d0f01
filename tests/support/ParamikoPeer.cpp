#include "tests/support/ParamikoPeer.h"

#include <set>
#include <sstream>

#include "tests/support/TargetPeers.h"

namespace pelorin::testing {
namespace {

std::string Script() { return PeerScriptDir() + "/paramiko_server.py"; }

void AddOption(std::vector<std::string>& argv, const char* name, const std::string& value) {
  if (!value.empty()) argv.insert(argv.end(), {name, value});
}

}  // namespace

ParamikoPeer::ParamikoPeer(ParamikoOptions options) {
  std::vector<std::string> argv{"/usr/bin/python3", "-u",         Script(),        "--user",
                                options.user,       "--password", options.password};
  for (PeerKeyType type : options.hostKeys)
    argv.insert(argv.end(), {"--host-key", OpenSshHostKey(type).privateKeyPath});
  if (!options.passwordMethod) argv.push_back("--no-password");
  AddOption(argv, "--kex", options.kex);
  AddOption(argv, "--ciphers", options.ciphers);
  AddOption(argv, "--macs", options.macs);
  AddOption(argv, "--compression", options.compression);
  AddOption(argv, "--hostkey-algorithms", options.hostKeyAlgorithms);
  if (options.rekeyAfterBytes > 0)
    AddOption(argv, "--rekey-after-bytes", std::to_string(options.rekeyAfterBytes));
  if (options.rekeyAfterMs > 0)
    AddOption(argv, "--rekey-after-ms", std::to_string(options.rekeyAfterMs));
  if (options.banner) argv.insert(argv.end(), {"--banner", *options.banner});
  if (options.keyboardInteractive) argv.push_back("--kbd-interactive");
  for (const auto& prompt : options.keyboardPrompts)
    argv.insert(argv.end(), {"--kbd-prompt", prompt});
  if (options.keyboardEmptyRound) argv.push_back("--kbd-empty-round");
  if (options.passwordChange) argv.push_back("--password-change");
  auto keyFile = [&](const char* option, const char* name, const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    std::string keys;
    for (const auto& line : lines) keys += line + "\n";
    dir_.Write(name, keys);
    argv.insert(argv.end(), {option, dir_.File(name)});
  };
  keyFile("--publickey-file", "authorized_keys", options.authorizedKeys);
  keyFile("--hostbased-file", "hostbased_keys", options.hostbasedKeys);
  AddOption(argv, "--misbehave", options.misbehave);
  if (options.debug) argv.push_back("--debug");

  peer_ = StartOnFreePort(
      "paramiko server",
      [&](int port) {
        auto withPort = argv;
        withPort.insert(withPort.end(), {"--port", std::to_string(port)});
        return std::make_unique<PeerProcess>(withPort, dir_.File("paramiko.log"));
      },
      [](PeerProcess& process, int) { return process.WaitForLogText("READY"); });
}

std::vector<std::string> ParamikoPeer::OlderCiphers() {
  std::string offer;
  if (RunCommand("/usr/bin/python3 " + ShellQuote(Script()) + " --list-ciphers", &offer) != 0)
    throw std::runtime_error("paramiko_server.py --list-ciphers failed: " + offer);
  static const std::set<std::string> kParamikoOwn{"aes128-ctr", "aes192-ctr", "aes256-ctr",
                                                  "aes128-cbc", "aes192-cbc", "aes256-cbc",
                                                  "3des-cbc"};
  std::vector<std::string> older;
  std::istringstream names(offer.substr(0, offer.find('\n')));
  std::string name;
  while (std::getline(names, name, ','))
    if (!kParamikoOwn.contains(name)) older.push_back(name);
  return older;
}

}  // namespace pelorin::testing
