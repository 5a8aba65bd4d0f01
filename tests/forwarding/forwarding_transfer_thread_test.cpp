// Data through the forwarding component against a real sshd: an HTTP request through the
// forward to tinyproxy and on to a web server, a large transfer each way with SHA-256
// equality, and fifty concurrent connections moving data both ways.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "tests/forwarding/ForwardingRig.h"

using namespace pelorin;
using namespace pelorin::testing;

namespace {

// The request line carries the web server's absolute URL, so the proxy behind the forward fetches
// the page; the reply must begin with a 200 status line and end with exactly the page.
TEST(ForwardingTransfer, HttpRequestThroughTinyproxyToWebServer) {
  EnsureTestAccount();
  TinyproxyPeer proxy;
  HttpServerPeer web;
  const std::string page =
      "<html><body>through the tunnel " + std::string(5000, 'x') + "</body></html>\n";
  web.Put("start.html", page);

  TForwardingRig rig(proxy.Port());
  const int port = OpenAndListen(rig.f, rig.events);
  ASSERT_NE(port, 0) << rig.events.Describe();

  const int fd = ConnectLoopback(port);
  ASSERT_GE(fd, 0);
  // HTTP/1.0 ends the connection after the reply, which is what lets the read below reach the end
  // of the stream.
  ASSERT_TRUE(SendAll(fd, "GET " + web.Url("start.html") + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
  const std::string reply = ReceiveAll(fd);
  ::close(fd);
  EXPECT_EQ(reply.rfind("HTTP/1.0 200", 0), 0u) << reply.substr(0, 200);
  // Guards the subtraction below: a reply shorter than the page would make the substr start wrap
  // around.
  ASSERT_GE(reply.size(), page.size());
  EXPECT_EQ(reply.substr(reply.size() - page.size()), page);

  ASSERT_TRUE(rig.events.WaitForCount("conn-close", 1)) << rig.events.Describe();
  CloseAndWait(rig.f, rig.events);
  EXPECT_EQ(rig.events.Count("conn-open"), 1);
  EXPECT_EQ(rig.events.Count("error 24577") + rig.events.Count("error 24578"), 0);
}

TEST(ForwardingTransfer, LargeTransferEachWayKeepsEveryByte) {
  // Moves 8 MiB each way under the sanitizers and 100 MiB otherwise.
  const long long size = kSanitized ? 8ll << 20 : 100ll << 20;
  EnsureTestAccount();
  SshdPeer sshd;
  TcpTargetPeer source({.mode = TcpTargetMode::Source, .sourceBytes = size});
  TcpTargetPeer sink({.mode = TcpTargetMode::Sink});

  TEventRecorder events;
  TKvSSHLocalPortForwarding down;
  PointAt(down, sshd.Port(), source.Port());
  RecordEvents(down, events);
  const int downPort = OpenAndListen(down, events);
  ASSERT_NE(downPort, 0) << events.Describe();
  down.AddTunnel();  // a second rule to the sink, opened by the next session
  down.Tunnels(1).ForwardedHost = "127.0.0.1";
  down.Tunnels(1).DestHost = "127.0.0.1";
  down.Tunnels(1).DestPort = sink.Port();

  // Server to client.
  {
    const int fd = ConnectLoopback(downPort);
    ASSERT_GE(fd, 0);
    // Reads in 64 KiB pieces until the socket ends, keeping the count and SHA-256 of what arrived.
    const TReceived got = ReceiveDigest(fd, 1 << 16);
    ::close(fd);
    EXPECT_EQ(got.Bytes, size);
    // The source logs "SENT <count> <digest>". Waiting for the count first, then matching the
    // whole line, shows that the bytes leaving the source are the ones the client received.
    ASSERT_TRUE(source.WaitForLog("SENT " + std::to_string(size) + " ")) << source.Log();
    EXPECT_NE(source.Log().find("SENT " + std::to_string(size) + " " + got.Sha256),
              std::string::npos);
  }
  ASSERT_TRUE(events.WaitForCount("conn-close", 1)) << events.Describe();
  CloseAndWait(down, events);

  // Client to server, on a new session with both rules.
  TEventRecorder upEvents;
  // A fresh recorder, so the counts waited on below start at zero instead of including the first
  // session's events.
  RecordEvents(down, upEvents);
  down.Open();
  ASSERT_TRUE(upEvents.WaitForCount("open", 1)) << upEvents.Describe();
  // Two tunnels now open: the source rule and the sink rule added while the first session was
  // running.
  ASSERT_EQ(upEvents.Count("tunnel-open"), 2) << upEvents.Describe();
  {
    const int fd = ConnectLoopback(down.Tunnels(1).BoundPort());
    ASSERT_GE(fd, 0);
    TSha256 digest;
    std::vector<std::uint8_t> block(1 << 16);
    // A fixed seed that FillPattern advances with each block, so no two blocks match. Only the n
    // bytes actually sent are hashed; 100 MiB is 1600 full 64 KiB blocks.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (long long left = size; left > 0;) {
      FillPattern(block, state);
      const std::size_t n =
          static_cast<std::size_t>(std::min<long long>(left, static_cast<long long>(block.size())));
      digest.Update(block.data(), n);
      ASSERT_TRUE(SendAll(fd, block.data(), n));
      left -= static_cast<long long>(n);
    }
    ::shutdown(fd, SHUT_WR);  // the sink answers once it has seen the end
    const std::string answer = ReceiveAll(fd);
    ::close(fd);
    // The sink's answer is "<count> <hex digest>\n" for everything it read up to the end of the
    // stream.
    EXPECT_EQ(answer, std::to_string(size) + " " + digest.Hex() + "\n");
  }
  ASSERT_TRUE(upEvents.WaitForCount("conn-close", 1)) << upEvents.Describe();
  CloseAndWait(down, upEvents);
}

TEST(ForwardingTransfer, FiftyConcurrentConnectionsBothWays) {
  constexpr int kClients = 50;
  // 50 clients of 1 MiB each, or 64 KiB under the sanitizers.
  const std::size_t perClient = kSanitized ? 64 * 1024 : 1 << 20;
  EnsureTestAccount();
  EchoServerPeer echo;
  TForwardingRig rig(echo.Port());
  const int port = OpenAndListen(rig.f, rig.events);
  ASSERT_NE(port, 0) << rig.events.Describe();

  std::atomic<int> intact{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      const int fd = ConnectLoopback(port);
      if (fd < 0) return;
      std::vector<std::uint8_t> data(perClient);
      // Each client gets its own seed, so data crossing between connections fails the comparison.
      std::uint64_t state = 0x1234567ull + static_cast<std::uint64_t>(c);
      FillPattern(data, state);
      // Writing on its own thread while this one reads the echo; writing everything before reading
      // could stall once the buffers fill.
      std::thread writer([&] {
        SendAll(fd, data.data(), data.size());
        ::shutdown(fd, SHUT_WR);
      });
      const std::string back = ReceiveAll(fd);
      writer.join();
      ::close(fd);
      if (back.size() == data.size() &&
          std::equal(back.begin(), back.end(), data.begin(),
                     [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
        ++intact;
      else
        ADD_FAILURE() << "client " << c << " got " << back.size() << " of " << data.size()
                      << " bytes back";
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(intact.load(), kClients) << rig.sshd.Log();
  ASSERT_TRUE(rig.events.WaitForCount("conn-close", kClients)) << rig.events.Describe();
  // Exactly one channel per client: none was opened twice.
  EXPECT_EQ(rig.events.Count("conn-open"), kClients);
  CloseAndWait(rig.f, rig.events);
}

}  // namespace
