#pragma once
// Shared pieces of the forwarding tests: a component pointed at a private sshd, an event
// recorder that tests wait on, the rig most tests start from, and plain blocking client
// sockets for the local side.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "forwarding/QBSSHForwarding.h"
#include "tests/support/Peers.h"

namespace pelorin::testing {

// Large transfers are kept smaller under the sanitizers, whose builds run many times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// Generous upper bound for waits on events; a healthy run never comes near it.
inline constexpr int kEventWaitMs = 120000;

// Every event of a component as a line ("open", "error 24578", "conn-close", ...), in order.
class TEventRecorder {
 public:
  // Notifies under the lock, so a waiter that returns (and may destroy the recorder) does so
  // only after the notifying thread is done with it.
  void Add(const std::string& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    changed_.notify_all();
  }
  // Wakes waiters without recording anything (observables that are not events).
  void Poke() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }
  int Count(const std::string& event) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& e : events_) n += e == event;
    return n;
  }
  std::vector<std::string> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::string Describe() const {
    std::string text;
    for (const auto& e : Events()) text += e + "; ";
    return text;
  }
  // Waits until `done` holds (re-tested whenever something is recorded or poked).
  bool WaitFor(const std::function<bool()>& done, int timeoutMs = kEventWaitMs) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      lock.unlock();
      const bool result = done();
      lock.lock();
      return result;
    });
  }
  bool WaitForCount(const std::string& event, int count, int timeoutMs = kEventWaitMs) {
    return WaitFor([&] { return Count(event) >= count; }, timeoutMs);
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// Records the component's events; OnConnectionWork only pokes (it fires on every pass).
inline void RecordEvents(TKvSSHLocalPortForwarding& f, TEventRecorder& r) {
  f.OnKeyValidate = [](TKvSSHCustomForwarding&, TKvSSHKey&, bool& validate) { validate = true; };
  f.OnError = [&r](TKvSSHCustomForwarding&, int code) { r.Add("error " + std::to_string(code)); };
  f.OnOpen = [&r](TKvSSHCustomForwarding&) { r.Add("open"); };
  f.OnClose = [&r](TKvSSHCustomForwarding&) { r.Add("close"); };
  f.OnTunnelOpen = [&r](TKvSSHCustomForwarding&, TKvSSHForwardingTunnel&) { r.Add("tunnel-open"); };
  f.OnTunnelClose = [&r](TKvSSHCustomForwarding&, TKvSSHForwardingTunnel&) {
    r.Add("tunnel-close");
  };
  f.OnConnectionOpen = [&r](TKvSSHCustomForwarding&, TKvSSHForwardedConnection&) {
    r.Add("conn-open");
  };
  f.OnConnectionClose = [&r](TKvSSHCustomForwarding&, TKvSSHForwardedConnection&) {
    r.Add("conn-close");
  };
  f.OnConnectionError = [&r](TKvSSHCustomForwarding&, TKvSSHForwardedConnection&, int code) {
    r.Add("conn-error " + std::to_string(code));
  };
  f.OnConnectionWork = [&r](TKvSSHForwardingSession&, TKvSSHForwardedConnection&) { r.Poke(); };
}

// A component for the test account on `sshd`, forwarding an ephemeral local port to
// 127.0.0.1:destPort, events delivered on the raising threads.
inline void PointAt(TKvSSHLocalPortForwarding& f, int sshdPort, int destPort) {
  f.Address = "127.0.0.1";
  f.Port = sshdPort;
  f.SetUsername(kTestUser);
  f.SetPassword(kTestPassword);
  f.AuthenticationTypes = SSH_AUTH_PASSWORD;
  f.SynchronizeGUI = false;
  f.SetForwardedHost("127.0.0.1");
  f.SetForwardedPort(0);
  f.SetDestHost("127.0.0.1");
  f.SetDestPort(destPort);
  for (std::size_t i = 1; i < f.KexAlgorithms.size(); ++i)
    f.KexAlgorithms[i].Enabled = !kSSHKexAlgorithms[i].gss;
}

// Opens the component and waits until its one tunnel listens: the bound port, 0 on failure.
inline int OpenAndListen(TKvSSHLocalPortForwarding& f, TEventRecorder& events) {
  f.Open();
  if (!events.WaitForCount("open", 1) || events.Count("tunnel-open") != 1) return 0;
  return f.Tunnels(0).BoundPort();
}

inline void CloseAndWait(TKvSSHLocalPortForwarding& f, TEventRecorder& events) {
  f.Close();
  EXPECT_TRUE(events.WaitForCount("close", 1)) << events.Describe();
  EXPECT_FALSE(f.Active());
}

// Where `event` first stands in a recorded list, -1 when it does not.
inline int IndexOf(const std::vector<std::string>& events, const std::string& event) {
  for (std::size_t i = 0; i < events.size(); ++i)
    if (events[i] == event) return static_cast<int>(i);
  return -1;
}

// The usual arrangement of a forwarding test: a private sshd and a component for the test
// account on it, forwarding an ephemeral local port to 127.0.0.1:destPort, every event
// recorded. Declared after the destination peer, so that the component goes first.
struct TForwardingRig {
  explicit TForwardingRig(int destPort) {
    PointAt(f, sshd.Port(), destPort);
    RecordEvents(f, events);
  }
  TForwardingRig(const TForwardingRig&) = delete;
  TForwardingRig& operator=(const TForwardingRig&) = delete;

  SshdPeer sshd;
  TEventRecorder events;
  TKvSSHLocalPortForwarding f;
};

// Every process below `pid` (sshd's per-session processes), deepest last.
inline std::vector<pid_t> Descendants(pid_t pid) {
  std::vector<pid_t> found;
  std::string children =
      ReadTextFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::size_t at = 0;
  while (at < children.size()) {
    const std::size_t end = children.find(' ', at);
    const std::string word =
        children.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!word.empty()) {
      const pid_t child = static_cast<pid_t>(std::stoi(word));
      found.push_back(child);
      for (pid_t grandchild : Descendants(child)) found.push_back(grandchild);
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return found;
}

// ---- Local clients ----

inline int ConnectLoopback(int port, int receiveBuffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (receiveBuffer > 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool SendAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

inline bool SendAll(int fd, const std::string& text) {
  return SendAll(fd, text.data(), text.size());
}

// Reads until the peer closes.
inline std::string ReceiveAll(int fd) {
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return data;
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

inline std::string ReceiveExactly(int fd, std::size_t size) {
  std::string data;
  char buffer[65536];
  while (data.size() < size) {
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, size - data.size()), 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

// SHA-256 in hex from OpenSSL, fed piece by piece.
class TSha256 {
 public:
  TSha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~TSha256() { EVP_MD_CTX_free(ctx_); }
  TSha256(const TSha256&) = delete;
  TSha256& operator=(const TSha256&) = delete;
  void Update(const void* data, std::size_t size) { EVP_DigestUpdate(ctx_, data, size); }
  std::string Hex() {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_, digest, &length);
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
      hex += digits[digest[i] >> 4];
      hex += digits[digest[i] & 15];
    }
    return hex;
  }

 private:
  EVP_MD_CTX* ctx_;
};

// What a client read until its peer closed: the byte count and their SHA-256 in hex.
struct TReceived {
  long long Bytes = 0;
  std::string Sha256;
};

// Reads until the peer closes, at most `chunk` bytes per call (a slow reader takes little).
inline TReceived ReceiveDigest(int fd, std::size_t chunk) {
  TSha256 digest;
  TReceived got;
  std::vector<char> buffer(chunk);
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    digest.Update(buffer.data(), static_cast<std::size_t>(n));
    got.Bytes += n;
  }
  got.Sha256 = digest.Hex();
  return got;
}

// Deterministic, incompressible-looking test bytes (xorshift).
inline void FillPattern(std::vector<std::uint8_t>& block, std::uint64_t& state) {
  for (auto& b : block) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    b = static_cast<std::uint8_t>(state >> 24);
  }
}

}  // namespace pelorin::testing
