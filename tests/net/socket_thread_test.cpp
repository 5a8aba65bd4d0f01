// TKvSocket across threads: a Close racing Init (the cancel flag), a pump between two
// threads the way forwarded connections use sockets, and accepting on a listener thread.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <thread>

#include "net/QBSocket.h"
#include "tests/net/LoopbackPair.h"

using namespace pelorin;
using pelorin::testing::LoopbackPair;
using pelorin::testing::MakeListener;

namespace {

int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir)) ++count;
    ::closedir(dir);
  }
  return count;
}

}  // namespace

TEST(SocketThreads, CloseRacingInitLeavesNoHandleBehind) {
  const int before = OpenDescriptors();
  TKvSocket socket;
  std::barrier sync(2);
  constexpr int kRounds = 10000;
  std::thread closer([&] {
    for (int i = 0; i < kRounds; ++i) {
      sync.arrive_and_wait();
      socket.Close(true);
      sync.arrive_and_wait();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    sync.arrive_and_wait();
    socket.Init(false);
    sync.arrive_and_wait();  // the close of this round is over
    // Either Init won (a handle, state 2, closed by the racing Close or still open) or the
    // Close cancelled it (no handle, state 0). Never a handle without a state or the reverse.
    const TKvSocketState state = socket.State();
    EXPECT_TRUE((state == ssNone && socket.Handle() == -1) ||
                (state == ssCreated && socket.Handle() >= 0))
        << "round " << i << " state " << state;
    socket.Close(true);
  }
  closer.join();
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(SocketThreads, PumpBetweenThreadsKeepsEveryByte) {
  LoopbackPair pair;
  ASSERT_NE(pair.server, nullptr);
  constexpr std::size_t kTotal = 4 << 20;
  auto byteAt = [](std::size_t i) { return static_cast<std::uint8_t>((i * 131) ^ (i >> 11)); };
  // Only a broken run reaches the deadline; both sides then stop instead of spinning on.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  const auto expired = [deadline] { return std::chrono::steady_clock::now() > deadline; };

  std::jthread sender([&] {
    std::vector<std::uint8_t> chunk(128000);
    std::size_t position = 0;
    while (position < kTotal) {
      const std::size_t n = std::min(chunk.size(), kTotal - position);
      for (std::size_t k = 0; k < n; ++k) chunk[k] = byteAt(position + k);
      std::size_t offset = 0;
      while (offset < n) {
        if (expired()) return;
        if (!pair.client.CanSend(100)) continue;
        std::size_t sent = 0;
        if (pair.client.Send(std::span(chunk).subspan(offset, n - offset), sent) != 0 || sent == 0)
          return;
        offset += sent;
      }
      position += n;
    }
    pair.client.Close(false);
  });

  std::vector<std::uint8_t> buffer(128000);
  std::size_t received = 0;
  std::size_t mismatches = 0;
  for (;;) {
    if (expired()) {
      ADD_FAILURE() << "no end of stream before the deadline";
      break;
    }
    if (!pair.server->CanReceive(10)) continue;
    std::size_t n = 0;
    const int error = pair.server->Receive(buffer, n);
    if (error != 0) {
      ADD_FAILURE() << "receive error " << error;
      break;
    }
    if (n == 0) break;
    for (std::size_t k = 0; k < n; ++k) mismatches += buffer[k] != byteAt(received + k);
    received += n;
  }
  sender.join();
  EXPECT_EQ(received, kTotal);
  EXPECT_EQ(mismatches, 0u);
}

TEST(SocketThreads, ListenerThreadAcceptsWhileClientsConnect) {
  auto listener = MakeListener();
  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0};
  std::jthread acceptor([&] {
    while (!stop) {
      if (auto client = listener->Accept(50)) {
        pelorin::testing::SendAll(*client, "hi");
        ++accepted;
      }
    }
  });
  struct Stop {
    std::atomic<bool>& flag;
    ~Stop() { flag = true; }  // before the acceptor is joined, whatever check failed
  } stopAcceptor{stop};
  for (int i = 0; i < 10; ++i) {
    TKvSocket client;
    client.SetAddress("127.0.0.1");
    client.SetPort(listener->LocalPort());
    ASSERT_EQ(client.Connect(2000), 0);
    EXPECT_EQ(pelorin::testing::ReceiveExactly(client, 2), "hi");
  }
  stop = true;
  acceptor.join();
  EXPECT_EQ(accepted, 10);
}
