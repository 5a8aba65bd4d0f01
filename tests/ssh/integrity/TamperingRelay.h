#pragma once
// A test-side TCP relay between a client and a real SSH server that can flip one byte of the
// server's stream. It follows the server's cleartext packets (identification line, then
// length-prefixed packets) until the server's NEWKEYS, and from there counts the encrypted
// stream, so a flip is placed at an offset after the key exchange, as an attacker on the
// path would place it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace pelorin::testing {

class TTamperingRelay {
 public:
  explicit TTamperingRelay(int serverPort) : serverPort_(serverPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 1) != 0)
      throw std::runtime_error("relay listen failed");
    socklen_t length = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~TTamperingRelay() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  TTamperingRelay(const TTamperingRelay&) = delete;
  TTamperingRelay& operator=(const TTamperingRelay&) = delete;

  int Port() const { return port_; }

  // Bytes of the server's encrypted stream passed on so far (0 before its NEWKEYS).
  std::uint64_t EncryptedBytes() const {
    std::lock_guard lock(mutex_);
    return encrypted_;
  }
  // XORs the byte at `offset` of the encrypted stream with `mask` as it passes.
  void Arm(std::uint64_t offset, std::uint8_t mask) {
    std::lock_guard lock(mutex_);
    flipAt_ = offset;
    mask_ = mask;
  }
  bool Flipped() const {
    std::lock_guard lock(mutex_);
    return flipped_;
  }
  // Waits until at least `count` encrypted bytes have passed; false when the relay ended or
  // the deadline passed first.
  bool WaitForEncryptedBytes(std::uint64_t count, std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    return passed_.wait_for(lock, deadline, [&] { return encrypted_ >= count || ended_; }) &&
           encrypted_ >= count;
  }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }

  void Run() {
    pollfd l{listener_, POLLIN, 0};
    while (!stop_ && ::poll(&l, 1, 100) <= 0) {
    }
    if (stop_) return End();
    const int client = ::accept(listener_, nullptr, nullptr);
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(serverPort_);
    if (client < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      if (client >= 0) ::close(client);
      ::close(server);
      return End();
    }
    char buffer[65536];
    for (bool open = true; open && !stop_;) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(p, 2, 100) <= 0) continue;
      for (int i = 0; i < 2 && open; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          open = false;
          break;
        }
        if (p[i].fd == server) FromServer(buffer, std::size_t(n));
        open = SendAll(p[i].fd == server ? client : server, buffer, std::size_t(n));
      }
    }
    ::close(client);
    ::close(server);
    End();
  }

  void End() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    passed_.notify_all();
  }

  static bool SendAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
      const ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      p += sent;
      n -= std::size_t(sent);
    }
    return true;
  }

  // Tracks the cleartext part of the server's stream; flips the armed byte of the rest.
  void FromServer(char* data, std::size_t n) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < n; ++i) {
      if (encrypting_) {
        if (encrypted_ == flipAt_) {
          data[i] = char(std::uint8_t(data[i]) ^ mask_);
          flipped_ = true;
        }
        ++encrypted_;
        continue;
      }
      cleartext_ += data[i];
      if (!identified_) {
        // Lines before the identification line are allowed; it starts with "SSH-".
        if (data[i] == '\n') {
          identified_ = cleartext_.rfind("SSH-", 0) == 0;
          cleartext_.clear();
        }
        continue;
      }
      if (cleartext_.size() >= 6) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(cleartext_.data());
        const std::uint32_t length =
            std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
        if (cleartext_.size() == 4 + std::size_t(length)) {
          encrypting_ = p[5] == 21;  // SSH_MSG_NEWKEYS
          cleartext_.clear();
        }
      }
    }
    passed_.notify_all();
  }

  const int serverPort_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable passed_;
  std::string cleartext_;
  bool identified_ = false;
  bool encrypting_ = false;
  bool ended_ = false;
  std::uint64_t encrypted_ = 0;
  std::uint64_t flipAt_ = UINT64_MAX;
  std::uint8_t mask_ = 0;
  bool flipped_ = false;
};

}  // namespace pelorin::testing
