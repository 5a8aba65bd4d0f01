#pragma once
// SSH keys for the test peers and clients. Generating RSA/DSA keys is slow, so each key is
// made once and cached under /tmp/pelorin-peer-keys/ for every later test process.
#include <string>

namespace pelorin::testing {

enum class PeerKeyType { Rsa, Dsa, Ed25519 };

struct PeerKey {
  std::string algorithm;          // "ssh-rsa", "ssh-dss" or "ssh-ed25519"
  std::string privateKeyPath;     // no passphrase, mode 0600
  std::string publicKeyLine;      // OpenSSH form: "ssh-rsa AAAA... comment"
  std::string publicKeyPath;      // the line above as a .pub file
  std::string publicKeyBlob;      // the wire-format key blob (decoded base64 of the line)
  std::string sha256Fingerprint;  // "SHA256:..." as ssh-keygen prints it
  std::string sha256;             // the 32 raw digest bytes of the blob
};

// Host key for sshd and the paramiko server: RSA 2048 / DSA 1024, traditional PEM; Ed25519
// in the OpenSSH private-key format (the only one it has).
const PeerKey& OpenSshHostKey(PeerKeyType type);
// Host key in dropbear's own format (from dropbearkey).
const PeerKey& DropbearHostKey(PeerKeyType type);
// A user key for `pel120` (RSA 2048 / DSA 1024, traditional PEM, which our key import,
// OpenSSH and paramiko all read). Add its publicKeyLine to a server to use it.
const PeerKey& TestClientKey(PeerKeyType type);

// The folder of the cache: /tmp/pelorin-peer-keys, or $PELORIN_PEER_KEY_DIR if set.
std::string PeerKeyCacheDir();

std::string Base64Decode(const std::string& text);

}  // namespace pelorin::testing
