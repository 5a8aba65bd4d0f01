#pragma once
// A private OpenSSH sshd on a free loopback port with the legacy algorithms enabled (or, as an
// option, exactly OpenSSH's default algorithms), the test account, password/keyboard-interactive
// (PAM) and public-key authentication.
#include <memory>
#include <string>
#include <vector>

#include "tests/support/PeerKeys.h"
#include "tests/support/PeerProcess.h"

namespace pelorin::testing {

struct SshdOptions {
  // sshd_config lines placed before the defaults. sshd keeps the first value it reads for a
  // keyword, so e.g. "Ciphers aes128-cbc" restricts the offer to that one cipher and
  // "KexAlgorithms diffie-hellman-group1-sha1" to that one key exchange.
  std::vector<std::string> extraConfig;
  // Lines after the defaults (e.g. a "Match" block, which must come last).
  std::vector<std::string> trailingConfig;
  // A stock server: no algorithm lines at all (OpenSSH's own defaults), RSA and Ed25519 host
  // keys, the same authentication settings.
  bool stock = false;
};

class SshdPeer {
 public:
  explicit SshdPeer(SshdOptions options = {});
  SshdPeer(const SshdPeer&) = delete;
  SshdPeer& operator=(const SshdPeer&) = delete;

  int Port() const { return peer_.port; }
  // The listening sshd; each session runs in a descendant process of its own.
  pid_t Pid() const { return peer_.process->Pid(); }
  std::string Log() const { return peer_.process->Log(); }
  const std::string& ConfigPath() const { return configPath_; }

  // The host keys it presents (RSA 2048 and DSA 1024).
  const PeerKey& HostKey(PeerKeyType type) const { return OpenSshHostKey(type); }

  // Lets `publicKeyLine` ("ssh-rsa AAAA..."), log in as the test user; takes effect for the
  // next connection.
  void AuthorizeKey(const std::string& publicKeyLine);

  // The server's configuration as it resolved it (`sshd -T`), e.g. to check an offer.
  std::string EffectiveConfig() const;

 private:
  TempDir dir_{"pelorin-sshd"};
  std::string configPath_;
  StartedPeer peer_;
};

}  // namespace pelorin::testing
