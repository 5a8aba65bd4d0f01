#pragma once
// Drives a TKvSSHClient over a real TCP connection, the way the forwarding session does:
// a plain socket to the server, OnSend writing whole buffers, OnReceive reading what the
// socket has without blocking, and DataAvailable called in a poll loop until a condition
// holds, the session closes, the server hangs up, or time runs out. Header-only so that any
// test folder (handshake, authentication, channels) can include it.
//
//   TKvSSHClient client;                 // configured by the test
//   TSSHSocketDriver driver(client, port);
//   ASSERT_TRUE(driver.Handshake());     // Open, then until SERVICE_ACCEPT "ssh-userauth"
//   driver.RunUntil([&] { return client.Active(); });
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ssh/QBSSHClient.h"

namespace pelorin::testing {

class TSSHSocketDriver {
 public:
  TSSHSocketDriver(TKvSSHClient& client, int port) : client_(client) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      throw std::runtime_error("connect to port " + std::to_string(port) + " failed");
    }
    client_.OnSend = [this](TKvSSHClass&, const void* buffer, int size) { Write(buffer, size); };
    client_.OnReceive = [this](TKvSSHClass&, void* buffer, int maxSize, int& written) {
      written = Read(buffer, maxSize);
    };
    client_.OnError = [this](TKvSSHClass&, int code) { errors_.push_back(code); };
    client_.OnCloseConnection = [this](TKvSSHClass&) { closed_ = true; };
  }
  ~TSSHSocketDriver() {
    client_.OnSend = nullptr;
    client_.OnReceive = nullptr;
    client_.OnError = nullptr;
    client_.OnCloseConnection = nullptr;
    ::close(fd_);
  }
  TSSHSocketDriver(const TSSHSocketDriver&) = delete;
  TSSHSocketDriver& operator=(const TSSHSocketDriver&) = delete;

  // Calls DataAvailable whenever the socket is readable until `done` holds (true), or the
  // session closed, the server hung up, an exception left DataAvailable or the time ran out
  // (false; see Errors, Closed, PeerClosed, Exception).
  bool RunUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (done()) return true;
      if (closed_ || peerClosed_ || !exception_.empty()) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200))) <= 0) continue;
      // One DataAvailable reads at most the current unit: call it while it keeps reading.
      do {
        readSomething_ = false;
        try {
          client_.DataAvailable();
        } catch (const std::exception& e) {
          exception_ = e.what();
          return false;
        }
        if (done()) return true;
      } while (readSomething_ && !closed_);
    }
  }
  // Open, then until the server accepted "ssh-userauth" (the first key exchange is done).
  bool Handshake(int timeoutMs = 20000) {
    client_.Open();
    return RunUntil([this] { return client_.ServiceAccepted(); }, timeoutMs);
  }

  const std::vector<int>& Errors() const { return errors_; }
  bool Closed() const { return closed_; }          // OnCloseConnection fired
  bool PeerClosed() const { return peerClosed_; }  // the server ended the connection
  const std::string& Exception() const { return exception_; }
  // Everything the engine sent, one entry per OnSend (the identification line first).
  const std::vector<std::string>& Sent() const { return sent_; }
  // Why RunUntil stopped, for failure messages.
  std::string Describe() const {
    std::string s = "errors:";
    for (int e : errors_) s += " " + std::to_string(e);
    s += closed_ ? ", session closed" : "";
    s += peerClosed_ ? ", server hung up" : "";
    if (!exception_.empty()) s += ", exception: " + exception_;
    if (!client_.ServerCloseReason().empty()) s += ", server said: " + client_.ServerCloseReason();
    return s;
  }

 private:
  void Write(const void* buffer, int size) {
    sent_.emplace_back(static_cast<const char*>(buffer), static_cast<std::size_t>(size));
    const char* p = static_cast<const char*>(buffer);
    std::size_t left = static_cast<std::size_t>(size);
    while (left > 0) {
      const ssize_t n = ::send(fd_, p, left, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        peerClosed_ = true;
        return;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  int Read(void* buffer, int maxSize) {
    const ssize_t n = ::recv(fd_, buffer, static_cast<std::size_t>(maxSize), MSG_DONTWAIT);
    if (n == 0) peerClosed_ = true;
    if (n <= 0) return 0;
    readSomething_ = true;
    return static_cast<int>(n);
  }

  TKvSSHClient& client_;
  int fd_ = -1;
  std::vector<int> errors_;
  std::vector<std::string> sent_;
  bool closed_ = false;
  bool peerClosed_ = false;
  bool readSomething_ = false;
  std::string exception_;
};

}  // namespace pelorin::testing
