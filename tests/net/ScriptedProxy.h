#pragma once
// A proxy stand-in on loopback for the traversal edge cases real proxies will not produce
// on demand (split replies, extra bytes, early close, endless headers): a thread accepts
// one client and plays a script of "read this request, answer these pieces".
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/QBSocket.h"
#include "tests/net/LoopbackPair.h"

namespace pelorin::testing {

struct ProxyStep {
  std::size_t requestBytes = 0;     // bytes to read first; 0: read up to a blank line
  std::vector<std::string> pieces;  // answer, sent piece by piece 50 ms apart
};

class ScriptedProxy {
 public:
  // closeAtEnd: close right after the last step; otherwise hold the connection until the
  // client closes it.
  ScriptedProxy(std::vector<ProxyStep> steps, bool closeAtEnd = false)
      : listener_(MakeListener()), steps_(std::move(steps)), closeAtEnd_(closeAtEnd) {
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedProxy() { Join(); }

  int Port() const { return port_; }
  // The requests read at each step (valid after Join).
  const std::vector<std::string>& Requests() {
    Join();
    return requests_;
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  static bool SendQuietly(TKvSocket& socket, std::string_view data) {
    while (!data.empty()) {
      std::size_t sent = 0;
      if (!socket.CanSend(2000) || socket.Send(AsBytes(data), sent) != 0 || sent == 0) return false;
      data.remove_prefix(sent);
    }
    return true;
  }

  void Run() {
    auto client = listener_->Accept(5000);
    if (!client) return;
    for (const ProxyStep& step : steps_) {
      std::string request;
      std::uint8_t byte;
      while (step.requestBytes ? request.size() < step.requestBytes
                               : request.find("\r\n\r\n") == std::string::npos) {
        std::size_t n = 0;
        if (!client->CanReceive(5000) || client->Receive({&byte, 1}, n) != 0 || n == 0) break;
        request.push_back(static_cast<char>(byte));
      }
      requests_.push_back(request);
      for (std::size_t i = 0; i < step.pieces.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!SendQuietly(*client, step.pieces[i])) return;  // the client gave up and closed
      }
    }
    if (closeAtEnd_) return;
    std::uint8_t byte;
    std::size_t n = 0;
    while (client->CanReceive(5000) && client->Receive({&byte, 1}, n) == 0 && n > 0) {
    }
  }

  std::unique_ptr<TKvSocket> listener_;
  const int port_ = listener_->LocalPort();
  std::vector<ProxyStep> steps_;
  bool closeAtEnd_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace pelorin::testing
