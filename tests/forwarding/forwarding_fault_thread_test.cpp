// Faults through the tunnel, against a real sshd: the server killed mid-transfer, the server
// stopped (SIGSTOP) while keep-alives are on, Close during a transfer that would run for a long
// time, a server that stops reading while a client sends without end, and a local client that
// vanishes mid-transfer. Times are measured and printed, never
// asserted: each test waits for the events that must follow, with generous deadlines.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>

#include "core/Tick.h"
#include "forwarding/QBSSHForwarding_connection.h"
#include "forwarding/QBSSHForwarding_session.h"
#include "tests/forwarding/ForwardingRig.h"

using namespace pelorin;
using namespace pelorin::testing;

namespace {

// The forwarded connections of a component, as their OnConnectionOpen names them.
class TConnections {
 public:
  void Watch(TKvSSHLocalPortForwarding& f, TEventRecorder& events) {
    f.OnConnectionOpen = [this, &events](TKvSSHCustomForwarding&, TKvSSHForwardedConnection& c) {
      {
        std::lock_guard lock(mutex_);
        open_.push_back(&c);
      }
      events.Add("conn-open");
    };
    f.OnConnectionClose = [this, &events](TKvSSHCustomForwarding&, TKvSSHForwardedConnection& c) {
      {
        std::lock_guard lock(mutex_);
        std::erase(open_, &c);
      }
      events.Add("conn-close");
    };
  }
  // True when `count` connections are open and `test` holds for each (under the lock that
  // their close events take, so none goes away meanwhile).
  bool All(std::size_t count, const std::function<bool(TKvSSHForwardedConnection&)>& test) {
    std::lock_guard lock(mutex_);
    if (open_.size() != count) return false;
    for (TKvSSHForwardedConnection* c : open_)
      if (!test(*c)) return false;
    return true;
  }

 private:
  std::mutex mutex_;
  std::vector<TKvSSHForwardedConnection*> open_;
};

// A local client that reads until its socket ends and notes when that was.
struct TDrainingClient {
  int fd = -1;
  std::thread reader;
  std::atomic<long long> received{0};
  std::atomic<std::uint32_t> endedAt{0};
  std::atomic<bool> ended{false};

  void Start(int port, TEventRecorder& events) {
    fd = ConnectLoopback(port);
    reader = std::thread([this, &events] {
      char buffer[65536];
      for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received += n;
      }
      ::shutdown(fd, SHUT_WR);  // closes its side too, as a client does at the end of the stream
      endedAt = GetTickCount();
      ended = true;
      events.Add("client-ended");
    });
  }
  ~TDrainingClient() {
    if (reader.joinable()) {
      ::shutdown(fd, SHUT_RDWR);
      reader.join();
    }
    if (fd >= 0) ::close(fd);
  }
};

void SignalServer(SshdPeer& sshd, int signal) {
  for (pid_t pid : Descendants(sshd.Pid())) ::kill(pid, signal);
  ::kill(sshd.Pid(), signal);
}

class ForwardingFault : public ::testing::Test {
 protected:
  void SetUp() override { EnsureTestAccount(); }
};

// sshd's processes die with three transfers under way: the session ends (OnClose) and every
// forwarded client sees its socket end.
TEST_F(ForwardingFault, ServerKilledMidTransferClosesTheSessionAndEveryClient) {
  constexpr int kClients = 3;
  TcpTargetPeer source({.mode = TcpTargetMode::Source, .sourceBytes = 1ll << 30});
  TForwardingRig rig(source.Port());
  TConnections conns;
  conns.Watch(rig.f, rig.events);
  std::atomic<std::uint32_t> closedAt{0};
  rig.f.OnClose = [&](TKvSSHCustomForwarding&) {
    closedAt = GetTickCount();
    rig.events.Add("close");
  };
  const int port = OpenAndListen(rig.f, rig.events);
  ASSERT_NE(port, 0) << rig.events.Describe();
  TDrainingClient clients[kClients];
  for (auto& c : clients) {
    c.Start(port, rig.events);
    ASSERT_GE(c.fd, 0);
  }
  ASSERT_TRUE(rig.events.WaitFor([&] {
    return conns.All(kClients,
                     [](TKvSSHForwardedConnection& c) { return c.SocketBytesSent() > (1 << 20); });
  })) << rig.events.Describe();

  const std::uint32_t killedAt = GetTickCount();
  SignalServer(rig.sshd, SIGKILL);
  ASSERT_TRUE(rig.events.WaitForCount("close", 1)) << rig.events.Describe();
  ASSERT_TRUE(rig.events.WaitForCount("client-ended", kClients)) << rig.events.Describe();
  ASSERT_TRUE(rig.events.WaitForCount("conn-close", kClients)) << rig.events.Describe();
  std::uint32_t lastClient = 0;
  for (auto& c : clients) {
    EXPECT_TRUE(c.ended.load());
    EXPECT_LT(c.received.load(), 1ll << 30);  // cut short, not run to its end
    lastClient = std::max(lastClient, TickDiff(killedAt, c.endedAt.load()));
  }
  EXPECT_FALSE(rig.f.Active());
  EXPECT_EQ(rig.events.Count("open"), 1);
  std::printf("server killed: OnClose after %u ms, last client socket closed after %u ms\n",
              TickDiff(killedAt, closedAt.load()), lastClient);
}

// With KeepAlivePeriod set, a server that answers its probes keeps the session; the same server
// stopped (SIGSTOP: its TCP connection stays up, nothing answers) ends it with error 24579.
TEST_F(ForwardingFault, StoppedServerIsTakenAsGoneAfterUnansweredProbes) {
  EchoServerPeer echo;
  TForwardingRig rig(echo.Port());
  TConnections conns;
  conns.Watch(rig.f, rig.events);
  rig.f.KeepAlivePeriod = 300;
  ASSERT_EQ(rig.f.KeepAliveCountMax, 3);
  // The session, from the connection's work event, which holds no lock: the engine lock must
  // not be taken under a lock that the component's events take.
  std::atomic<TKvSSHForwardingSession*> session{nullptr};
  rig.f.OnConnectionWork = [&](TKvSSHForwardingSession& s, TKvSSHForwardedConnection&) {
    session = &s;
    rig.events.Poke();
  };
  std::atomic<std::uint32_t> closedAt{0};
  rig.f.OnClose = [&](TKvSSHCustomForwarding&) {
    closedAt = GetTickCount();
    rig.events.Add("close");
  };
  const int port = OpenAndListen(rig.f, rig.events);
  ASSERT_NE(port, 0) << rig.events.Describe();
  TDrainingClient client;
  client.fd = ConnectLoopback(port);
  ASSERT_GE(client.fd, 0);
  ASSERT_TRUE(SendAll(client.fd, "ping\n"));
  ASSERT_EQ(ReceiveExactly(client.fd, 5), "ping\n");

  // Idle but alive: more probes answered than may go unanswered, and the session stays.
  ASSERT_TRUE(rig.events.WaitFor([&] {
    TKvSSHForwardingSession* s = session.load();
    if (s == nullptr) return false;
    TKvSSHForwardingSession::TEngineLock lock(*s);
    return s->Engine().AliveProbeReplies() > 4;
  })) << rig.events.Describe();
  EXPECT_TRUE(rig.f.Active());
  EXPECT_EQ(rig.events.Count("close"), 0);

  const std::uint32_t stoppedAt = GetTickCount();
  SignalServer(rig.sshd, SIGSTOP);
  // Whatever happens below, the server's processes run again (and can be stopped) at the end.
  const std::unique_ptr<SshdPeer, void (*)(SshdPeer*)> resume(
      &rig.sshd, [](SshdPeer* s) { SignalServer(*s, SIGCONT); });
  ASSERT_TRUE(rig.events.WaitForCount("close", 1)) << rig.events.Describe();
  const std::uint32_t noticed = TickDiff(stoppedAt, closedAt.load());
  const auto list = rig.events.Events();
  EXPECT_GE(IndexOf(list, "error 24579"), 0) << rig.events.Describe();
  EXPECT_LT(IndexOf(list, "error 24579"), IndexOf(list, "close"));
  EXPECT_EQ(ReceiveAll(client.fd), "");  // the client's socket is closed
  ::shutdown(client.fd, SHUT_WR);
  ASSERT_TRUE(rig.events.WaitForCount("conn-close", 1)) << rig.events.Describe();
  std::printf("server stopped: noticed after %u ms (keep-alive period 300 ms, 3 probes)\n",
              noticed);
}

// Close while a transfer meant to run for a long time is under way: Close returns and the
// client's socket ends without the rest of the transfer.
TEST_F(ForwardingFault, CloseDuringALongTransferDoesNotWaitForIt) {
  const long long size = 1ll << 30;
  TcpTargetPeer source({.mode = TcpTargetMode::Source, .sourceBytes = size});
  TForwardingRig rig(source.Port());
  TConnections conns;
  conns.Watch(rig.f, rig.events);
  const int port = OpenAndListen(rig.f, rig.events);
  ASSERT_NE(port, 0) << rig.events.Describe();
  TDrainingClient client;
  client.Start(port, rig.events);
  ASSERT_GE(client.fd, 0);
  ASSERT_TRUE(rig.events.WaitFor([&] {
    return conns.All(1,
                     [](TKvSSHForwardedConnection& c) { return c.SocketBytesSent() > (8 << 20); });
  })) << rig.events.Describe();
  const std::uint32_t start = GetTickCount();
  rig.f.Close();
  const std::uint32_t closeTook = TickDiff(start, GetTickCount());
  EXPECT_FALSE(rig.f.Active());
  ASSERT_TRUE(rig.events.WaitForCount("client-ended", 1)) << rig.events.Describe();
  ASSERT_TRUE(rig.events.WaitForCount("conn-close", 1)) << rig.events.Describe();
  ASSERT_TRUE(rig.events.WaitForCount("close", 1))
      << rig.events.Describe();  // Close may return before it
  EXPECT_LT(client.received.load(), size);
  std::printf(
      "Close during a transfer: returned after %u ms, client socket closed after %u ms, %lld MiB moved\n",
      closeTook, TickDiff(start, client.endedAt.load()), client.received.load() >> 20);
}

// A server that stops reading (its processes stopped, its TCP connection up) while a local
// client sends without end: once the channel's window and the socket buffers are full the
// connection stops reading its client, so what the client gets to write stays bounded. With
// keep-alives on, the session then ends by itself (24579); without, Close ends it.
class ForwardingServerStopsReading : public ForwardingFault,
                                     public ::testing::WithParamInterface<bool> {};

TEST_P(ForwardingServerStopsReading, WhatTheClientWritesStaysBounded) {
  const bool keepAlive = GetParam();
  TcpTargetPeer sink({.mode = TcpTargetMode::Sink});
  TForwardingRig rig(sink.Port());
  TConnections conns;
  conns.Watch(rig.f, rig.events);
  rig.f.KeepAlivePeriod = keepAlive ? 500 : 0;
  const int port = OpenAndListen(rig.f, rig.events);
  ASSERT_NE(port, 0) << rig.events.Describe();
  const int fd = ConnectLoopback(port);
  ASSERT_GE(fd, 0);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  ASSERT_TRUE(rig.events.WaitFor([&] {
    return conns.All(1, [](TKvSSHForwardedConnection& c) { return c.ChannelState() == csActive; });
  })) << rig.events.Describe();
  SignalServer(rig.sshd, SIGSTOP);
  const std::unique_ptr<SshdPeer, void (*)(SshdPeer*)> resume(
      &rig.sshd, [](SshdPeer* s) { SignalServer(*s, SIGCONT); });

  // Write until the socket has had no room for three 2-second waits in a row, the session
  // has ended, or far more than any buffering could hold has gone in. (Once the session has
  // ended the connection reads and drops what its client still sends, so that what it wrote
  // to the client is not reset away: memory stays bounded, and the count stops there.)
  constexpr long long kBound = 64ll << 20;
  std::vector<char> block(65536, 'z');
  long long written = 0;
  int idleWaits = 0;
  while (written < 4 * kBound && idleWaits < 3 && rig.events.Count("close") == 0) {
    const ssize_t n = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
    if (n > 0) {
      written += n;
      idleWaits = 0;
      continue;
    }
    if (n < 0 && errno != EAGAIN) break;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 2000) == 0) ++idleWaits;
    if (p.revents & (POLLERR | POLLHUP)) break;
  }
  EXPECT_LT(written, kBound);
  if (keepAlive) {
    ASSERT_TRUE(rig.events.WaitForCount("close", 1)) << rig.events.Describe();
    EXPECT_GE(IndexOf(rig.events.Events(), "error 24579"), 0) << rig.events.Describe();
  } else {
    EXPECT_TRUE(rig.f.Active());
    rig.f.Close();
    ASSERT_TRUE(rig.events.WaitForCount("close", 1)) << rig.events.Describe();
  }
  ::close(fd);
  ASSERT_TRUE(rig.events.WaitForCount("conn-close", 1)) << rig.events.Describe();
  std::printf(
      "server stopped reading: the client wrote %lld KiB before the tunnel stopped taking more\n",
      written >> 10);
}

INSTANTIATE_TEST_SUITE_P(KeepAlive, ForwardingServerStopsReading, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "On" : "Off";
                         });

// A local client vanishes mid-transfer: its channel closes and nothing else does; another
// client's transfer through the same session goes on and arrives whole.
enum class TVanish { Reset, Close };

class ForwardingClientVanishes : public ForwardingFault,
                                 public ::testing::WithParamInterface<TVanish> {};

TEST_P(ForwardingClientVanishes, OnlyItsChannelCloses) {
  EchoServerPeer echo;
  TForwardingRig rig(echo.Port());
  TConnections conns;
  conns.Watch(rig.f, rig.events);
  const int port = OpenAndListen(rig.f, rig.events);
  ASSERT_NE(port, 0) << rig.events.Describe();

  // The survivor: sends half, waits until the other client has gone, sends the rest.
  const std::size_t half = kSanitized ? (2u << 20) : (8u << 20);
  std::vector<std::uint8_t> data(2 * half);
  std::uint64_t state = 99;
  FillPattern(data, state);
  TSha256 sentDigest;
  sentDigest.Update(data.data(), data.size());
  const std::string sentHex = sentDigest.Hex();
  const int survivor = ConnectLoopback(port);
  ASSERT_GE(survivor, 0);
  std::thread writer([&] {
    SendAll(survivor, data.data(), half);
    rig.events.WaitForCount("conn-close", 1);
    SendAll(survivor, data.data() + half, half);
    ::shutdown(survivor, SHUT_WR);
  });
  std::string echoed;
  std::thread reader([&] { echoed = ReceiveAll(survivor); });

  // The one that vanishes: writes without end and reads nothing.
  const int leaver = ConnectLoopback(port);
  ASSERT_GE(leaver, 0);
  std::thread flooder([leaver] {
    std::vector<char> block(65536, 'x');
    while (SendAll(leaver, block.data(), block.size())) {
    }
  });
  ASSERT_TRUE(rig.events.WaitFor([&] {
    return conns.All(2, [](TKvSSHForwardedConnection& c) { return c.ChannelBytesSent() > 0; });
  })) << rig.events.Describe();
  ASSERT_TRUE(rig.events.WaitFor([&] {
    return conns.All(
        2, [](TKvSSHForwardedConnection& c) { return c.ChannelBytesReceived() > (256 << 10); });
  })) << rig.events.Describe();
  if (GetParam() == TVanish::Reset) {
    const linger abortive{1, 0};
    ::setsockopt(leaver, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  }
  ::shutdown(leaver, SHUT_RDWR);  // ends the flooder's send; the close below then resets or not
  flooder.join();
  ::close(leaver);

  writer.join();
  reader.join();
  ::close(survivor);
  TSha256 echoedDigest;
  echoedDigest.Update(echoed.data(), echoed.size());
  EXPECT_EQ(echoed.size(), data.size());
  EXPECT_EQ(echoedDigest.Hex(), sentHex);
  ASSERT_TRUE(rig.events.WaitForCount("conn-close", 2)) << rig.events.Describe();
  EXPECT_TRUE(rig.f.Active());
  EXPECT_EQ(rig.events.Count("close"), 0) << rig.events.Describe();
  for (const auto& e : rig.events.Events()) EXPECT_EQ(e.rfind("error", 0), std::string::npos) << e;
  rig.f.Close();
  ASSERT_TRUE(rig.events.WaitForCount("close", 1));
}

INSTANTIATE_TEST_SUITE_P(Ways, ForwardingClientVanishes,
                         ::testing::Values(TVanish::Reset, TVanish::Close),
                         [](const ::testing::TestParamInfo<TVanish>& info) {
                           return info.param == TVanish::Reset ? "Reset" : "Close";
                         });

}  // namespace
