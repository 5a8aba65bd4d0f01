#include "tests/support/PeerKeys.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "tests/support/PeerProcess.h"

namespace pelorin::testing {
namespace {

// Serialises key generation between test processes running in parallel.
class CacheLock {
 public:
  CacheLock() {
    ::mkdir(PeerKeyCacheDir().c_str(), 0700);
    fd_ = ::open((PeerKeyCacheDir() + "/.lock").c_str(), O_RDWR | O_CREAT, 0600);
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0)
      throw std::runtime_error("cannot lock the key cache");
  }
  ~CacheLock() { ::close(fd_); }
  CacheLock(const CacheLock&) = delete;
  CacheLock& operator=(const CacheLock&) = delete;

 private:
  int fd_ = -1;
};

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

void Run(const std::string& command) {
  std::string output;
  if (RunCommand(command, &output) != 0)
    throw std::runtime_error("command failed: " + command + "\n" + output);
}

// Fills in everything derived from the public key line.
PeerKey Describe(const std::string& privatePath, const std::string& publicPath) {
  PeerKey key;
  key.privateKeyPath = privatePath;
  key.publicKeyPath = publicPath;
  key.publicKeyLine = Trim(ReadTextFile(publicPath));
  std::istringstream fields(key.publicKeyLine);
  std::string base64;
  fields >> key.algorithm >> base64;
  key.publicKeyBlob = Base64Decode(base64);
  std::string listing;
  if (RunCommand("ssh-keygen -l -E sha256 -f " + ShellQuote(publicPath), &listing) != 0)
    throw std::runtime_error("ssh-keygen -l failed: " + listing);
  auto start = listing.find("SHA256:");
  if (start == std::string::npos) throw std::runtime_error("no fingerprint in: " + listing);
  auto end = listing.find(' ', start);
  key.sha256Fingerprint = listing.substr(start, end - start);
  key.sha256 = Base64Decode(key.sha256Fingerprint.substr(7));
  return key;
}

const char* TypeName(PeerKeyType type) {
  return type == PeerKeyType::Rsa ? "rsa" : type == PeerKeyType::Dsa ? "dsa" : "ed25519";
}
const char* TypeBits(PeerKeyType type) {
  return type == PeerKeyType::Rsa ? "2048" : type == PeerKeyType::Dsa ? "1024" : "256";
}

// ssh-keygen PEM key pair `<name>` / `<name>.pub` in the cache.
PeerKey OpenSshKey(const std::string& name, PeerKeyType type, const std::string& comment) {
  std::string path = PeerKeyCacheDir() + "/" + name;
  CacheLock lock;
  if (::access((path + ".pub").c_str(), R_OK) != 0) {
    Run("rm -f " + ShellQuote(path) + " " + ShellQuote(path + ".pub") + " && ssh-keygen -q " +
        (type == PeerKeyType::Ed25519 ? "" : "-m PEM ") + "-t " + TypeName(type) + " -b " +
        TypeBits(type) + " -N '' -C " + ShellQuote(comment) + " -f " + ShellQuote(path));
  }
  return Describe(path, path + ".pub");
}

PeerKey DropbearKey(PeerKeyType type) {
  std::string path = PeerKeyCacheDir() + "/dropbear_" + TypeName(type);
  CacheLock lock;
  if (::access((path + ".pub").c_str(), R_OK) != 0) {
    std::string dropbearType = type == PeerKeyType::Rsa   ? "rsa"
                               : type == PeerKeyType::Dsa ? "dss"
                                                          : "ed25519";
    Run("rm -f " + ShellQuote(path) + " && dropbearkey -t " + dropbearType + " -s " +
        TypeBits(type) + " -f " + ShellQuote(path) + " > /dev/null");
    std::string listing;
    if (RunCommand("dropbearkey -y -f " + ShellQuote(path), &listing) != 0)
      throw std::runtime_error("dropbearkey -y failed: " + listing);
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line))
      if (line.rfind("ssh-", 0) == 0) break;
    std::string tmp = path + ".pub.tmp";
    std::ofstream(tmp) << line << "\n";
    ::rename(tmp.c_str(), (path + ".pub").c_str());
  }
  return Describe(path, path + ".pub");
}

const PeerKey& Cached(const std::string& id, const std::function<PeerKey()>& make) {
  static std::mutex mutex;
  static std::map<std::string, PeerKey> keys;
  std::lock_guard lock(mutex);
  auto it = keys.find(id);
  if (it == keys.end()) it = keys.emplace(id, make()).first;
  return it->second;
}

}  // namespace

std::string PeerKeyCacheDir() {
  const char* overridden = std::getenv("PELORIN_PEER_KEY_DIR");
  return overridden && *overridden ? overridden : "/tmp/pelorin-peer-keys";
}

const PeerKey& OpenSshHostKey(PeerKeyType type) {
  std::string name = std::string("host_") + TypeName(type);
  return Cached(name, [&] { return OpenSshKey(name, type, "pelorin-test-host"); });
}

const PeerKey& DropbearHostKey(PeerKeyType type) {
  return Cached(std::string("dropbear_") + TypeName(type), [&] { return DropbearKey(type); });
}

const PeerKey& TestClientKey(PeerKeyType type) {
  std::string name = std::string("client_") + TypeName(type);
  return Cached(name, [&] { return OpenSshKey(name, type, "pel120@pelorin-test"); });
}

std::string Base64Decode(const std::string& text) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z')
      value = c - 'A';
    else if (c >= 'a' && c <= 'z')
      value = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      value = c - '0' + 52;
    else if (c == '+')
      value = 62;
    else if (c == '/')
      value = 63;
    else if (c == '=')
      break;
    else
      throw std::runtime_error("bad base64 character");
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace pelorin::testing
