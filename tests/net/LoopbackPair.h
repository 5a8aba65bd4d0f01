#pragma once
// A listening TKvSocket on loopback and helpers to get a connected client/server pair.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/ByteString.h"
#include "net/QBSocket.h"

namespace pelorin::testing {

inline std::unique_ptr<TKvSocket> MakeListener(const std::string& address = "127.0.0.1",
                                               bool ipv6 = false) {
  auto listener = std::make_unique<TKvSocket>();
  listener->SetListenAddress(address);
  listener->SetUseIPv6(ipv6);
  EXPECT_EQ(listener->Bind(), 0);
  EXPECT_EQ(listener->Listen(), 0);
  return listener;
}

struct LoopbackPair {
  std::unique_ptr<TKvSocket> listener;
  TKvSocket client;
  std::unique_ptr<TKvSocket> server;  // the accepted end

  explicit LoopbackPair(const std::string& address = "127.0.0.1", bool ipv6 = false,
                        int timeoutMs = 2000) {
    listener = MakeListener(address, ipv6);
    client.SetAddress(address);
    client.SetPort(listener->LocalPort());
    client.SetUseIPv6(ipv6);
    EXPECT_EQ(client.Connect(timeoutMs), 0);
    server = listener->Accept(2000);
    EXPECT_NE(server, nullptr);
  }
};

inline void SendAll(TKvSocket& socket, std::string_view data) {
  while (!data.empty()) {
    std::size_t sent = 0;
    ASSERT_TRUE(socket.CanSend(2000));
    ASSERT_EQ(socket.Send(AsBytes(data), sent), 0);
    ASSERT_GT(sent, 0u);
    data.remove_prefix(sent);
  }
}

// Reads exactly `count` bytes (fails the test on close, error or a 5 s silence).
inline ByteString ReceiveExactly(TKvSocket& socket, std::size_t count, std::size_t chunk = 4096) {
  ByteString out;
  ByteString buffer(chunk, '\0');
  while (out.size() < count) {
    if (!socket.CanReceive(5000)) {
      ADD_FAILURE() << "nothing to receive after " << out.size() << " bytes";
      break;
    }
    std::size_t received = 0;
    const std::size_t want = std::min(chunk, count - out.size());
    if (socket.Receive(AsWritableBytes(buffer).first(want), received) != 0 || received == 0) {
      ADD_FAILURE() << "receive ended after " << out.size() << " bytes";
      break;
    }
    out.append(buffer, 0, received);
  }
  return out;
}

}  // namespace pelorin::testing
