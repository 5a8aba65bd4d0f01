#include "tests/support/SshdPeer.h"

#include <fstream>

#include "tests/support/TestAccount.h"

namespace pelorin::testing {
namespace {

std::string Config(const SshdOptions& options, const TempDir& dir, int port) {
  std::string config;
  for (const auto& line : options.extraConfig) config += line + "\n";
  config += "Port " + std::to_string(port) + "\n";
  config +=
      "ListenAddress 127.0.0.1\nHostKey " + OpenSshHostKey(PeerKeyType::Rsa).privateKeyPath + "\n";
  if (options.stock) {
    config += "HostKey " + OpenSshHostKey(PeerKeyType::Ed25519).privateKeyPath + "\n";
  } else {
    config += "HostKey " + OpenSshHostKey(PeerKeyType::Dsa).privateKeyPath +
              "\n"
              "KexAlgorithms +diffie-hellman-group1-sha1,diffie-hellman-group14-sha1,"
              "diffie-hellman-group-exchange-sha1\n"
              "HostKeyAlgorithms +ssh-rsa,ssh-dss\n"
              "PubkeyAcceptedAlgorithms +ssh-rsa,ssh-dss\n"
              "Ciphers +aes128-cbc,aes192-cbc,aes256-cbc,3des-cbc\n"
              "MACs +hmac-sha1-96,hmac-md5,hmac-md5-96\n"
              "Compression yes\n";
  }
  config += "PidFile " + dir.File("sshd.pid") +
            "\n"
            "LogLevel DEBUG1\n"
            "UsePAM yes\n"
            "KbdInteractiveAuthentication yes\n"
            "PasswordAuthentication yes\n"
            "PubkeyAuthentication yes\n"
            "AuthorizedKeysFile " +
            dir.File("authorized_keys") +
            "\n"
            "StrictModes no\n"
            "PermitRootLogin no\n"
            "UseDNS no\n"
            "MaxStartups 100:30:200\n"
            "MaxSessions 100\n"
            "AllowTcpForwarding yes\n"
            "X11Forwarding no\n"
            "PrintMotd no\n"
            "Subsystem sftp internal-sftp\n";
  for (const auto& line : options.trailingConfig) config += line + "\n";
  return config;
}

}  // namespace

SshdPeer::SshdPeer(SshdOptions options) {
  EnsureTestAccount();
  RunCommand("mkdir -p /run/sshd && chmod 0755 /run/sshd");
  dir_.MakeWorldReadable();  // sshd reads authorized_keys as the user
  dir_.Write("authorized_keys", "", 0644);
  configPath_ = dir_.File("sshd_config");
  peer_ = StartOnFreePort("sshd", [&](int port) {
    dir_.Write("sshd_config", Config(options, dir_, port), 0600);
    return std::make_unique<PeerProcess>(
        std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f", configPath_},
        dir_.File("sshd.log"));
  });
}

void SshdPeer::AuthorizeKey(const std::string& publicKeyLine) {
  std::ofstream(dir_.File("authorized_keys"), std::ios::app) << publicKeyLine << "\n";
}

std::string SshdPeer::EffectiveConfig() const {
  std::string output;
  RunCommand("/usr/sbin/sshd -T -f " + ShellQuote(configPath_), &output);
  return output;
}

}  // namespace pelorin::testing
