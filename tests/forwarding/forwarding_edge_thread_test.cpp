// Edge cases of the forwarding component against a real sshd: a taken local port, Close
// during the handshake, the session time-out, clients that leave early or are rejected,
// refused channels, Close from the main thread while a worker delivers an event, closing with
// and without flushing, destroying the component while a connection delivers its close, the
// server socket's small segments, and the bound on what a slow local reader makes the
// connection hold.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/PumpedMainThreadDispatcher.h"
#include "core/Tick.h"
#include "forwarding/QBSSHForwarding_connection.h"
#include "forwarding/QBSSHForwarding_session.h"
#include "tests/forwarding/ForwardingRig.h"

using namespace pelorin;
using namespace pelorin::testing;

namespace {

// A loopback listener that accepts connections and never says a word.
class TSilentServer {
 public:
  TSilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t length = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client >= 0) {
        clients_.push_back(client);
        accepted_.Add("accepted");
      }
    });
  }
  ~TSilentServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    for (int c : clients_) ::close(c);
    ::close(fd_);
  }
  int Port() const { return port_; }
  bool WaitAccepted() { return accepted_.WaitForCount("accepted", 1); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> clients_;
  std::thread thread_;
  TEventRecorder accepted_;
};

// The test thread's dispatcher, telling when a worker starts waiting in it.
class TObservedDispatcher final : public IMainThreadDispatcher {
 public:
  void RunOnMainThread(const std::function<void()>& call) override {
    if (!inner_.IsMainThread()) Waiting.Add("waiting");
    inner_.RunOnMainThread(call);
  }
  bool IsMainThread() const override { return inner_.IsMainThread(); }
  void RunPendingCalls() override { inner_.Pump(0); }
  int Pump(std::uint32_t timeoutMs) { return inner_.Pump(timeoutMs); }
  TEventRecorder Waiting;

 private:
  TPumpedMainThreadDispatcher inner_;
};

int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The connection's channel window is (nearly) used up, so the server waits: sshd does not
// always spend the last few bytes of a window, hence "less than 64 KiB of 2 MB left".
bool ServerWaitsForWindow(TKvSSHForwardedConnection& conn) {
  TKvSSHForwardingSession::TEngineLock lock(conn.Session());
  TKvSSHTunnelConnection* channel = conn.Channel();
  return channel != nullptr && channel->LocalWindow < 65536;
}

class ForwardingEdge : public ::testing::Test {
 protected:
  void SetUp() override { EnsureTestAccount(); }
};

TEST_F(ForwardingEdge, TakenLocalPortReports24578ThenOpens) {
  EchoServerPeer echo;
  TKvSocket holder;
  holder.SetListenAddress("127.0.0.1");
  holder.SetListenPort(0);
  ASSERT_EQ(holder.Bind(), 0);
  ASSERT_EQ(holder.Listen(), 0);

  TForwardingRig rig(echo.Port());
  rig.f.SetForwardedPort(holder.LocalPort());
  rig.f.Open();
  ASSERT_TRUE(rig.events.WaitForCount("open", 1)) << rig.events.Describe();
  const auto list = rig.events.Events();
  EXPECT_GE(IndexOf(list, "error 24578"), 0) << rig.events.Describe();
  EXPECT_LT(IndexOf(list, "error 24578"), IndexOf(list, "open"));
  EXPECT_EQ(rig.events.Count("tunnel-open"), 0);
  EXPECT_FALSE(rig.f.Tunnels(0).Listening());
  EXPECT_TRUE(rig.f.Active());  // the session stays up without that listener
  rig.f.Close();
  ASSERT_TRUE(rig.events.WaitForCount("close", 1));
}

TEST_F(ForwardingEdge, CloseDuringHandshakeEndsWithOnCloseOnly) {
  TSilentServer silent;
  TEventRecorder events;
  TKvSSHLocalPortForwarding f;
  PointAt(f, silent.Port(), 9);
  RecordEvents(f, events);
  f.Open();
  ASSERT_TRUE(silent.WaitAccepted());  // the session is connected and waits for the server
  f.Close();
  ASSERT_TRUE(events.WaitForCount("close", 1));
  EXPECT_FALSE(f.Active());
  EXPECT_EQ(events.Events(), std::vector<std::string>{"close"});
}

TEST_F(ForwardingEdge, SessionTimeoutEndsASessionWhoseServerNeverSpeaks) {
  TSilentServer silent;
  TEventRecorder events;
  TKvSSHLocalPortForwarding f;
  PointAt(f, silent.Port(), 9);
  f.SessionTimeout = 1500;
  RecordEvents(f, events);
  const std::uint32_t start = GetTickCount();
  f.Open();
  ASSERT_TRUE(events.WaitForCount("close", 1));
  // It cannot end before the limit: nothing else would end it.
  EXPECT_GE(TickDiff(start, GetTickCount()), 1500u);
  EXPECT_EQ(events.Count("open"), 0);
  EXPECT_FALSE(f.Active());
}

TEST_F(ForwardingEdge, ClientGoneBeforeItsChannelOpensIsReportedOnceEach) {
  EchoServerPeer echo;
  TForwardingRig rig(echo.Port());
  TEventRecorder gate;
  // OnAccept runs on the listener before the channel is asked for: hold it there until the
  // client has gone.
  rig.f.OnAccept = [&gate](TKvSSHCustomForwarding&, TKvSocket&, bool&) {
    gate.WaitForCount("client closed", 1);
  };
  const int port = OpenAndListen(rig.f, rig.events);
  ASSERT_NE(port, 0) << rig.events.Describe();
  const int fd = ConnectLoopback(port);
  ASSERT_GE(fd, 0);
  ::close(fd);
  gate.Add("client closed");
  ASSERT_TRUE(rig.events.WaitForCount("conn-close", 1)) << rig.events.Describe();
  rig.f.Close();
  ASSERT_TRUE(rig.events.WaitForCount("close", 1));
  EXPECT_EQ(rig.events.Count("conn-open"), 1);
  EXPECT_EQ(rig.events.Count("conn-close"), 1);
}

TEST_F(ForwardingEdge, RejectedClientIsClosedWithoutConnectionEvents) {
  EchoServerPeer echo;
  TForwardingRig rig(echo.Port());
  rig.f.OnAccept = [&rig](TKvSSHCustomForwarding&, TKvSocket&, bool& reject) {
    EXPECT_FALSE(reject);
    reject = true;
    rig.events.Add("accept");
  };
  const int port = OpenAndListen(rig.f, rig.events);
  ASSERT_NE(port, 0) << rig.events.Describe();
  const int fd = ConnectLoopback(port);
  ASSERT_GE(fd, 0);
  SendAll(fd, "hello");
  EXPECT_EQ(ReceiveAll(fd), "");  // closed by us, nothing echoed
  ::close(fd);
  ASSERT_TRUE(rig.events.WaitForCount("accept", 1));
  rig.f.Close();
  ASSERT_TRUE(rig.events.WaitForCount("close", 1));
  EXPECT_EQ(rig.events.Count("conn-open"), 0);
  EXPECT_EQ(rig.events.Count("conn-close"), 0);
}

TEST_F(ForwardingEdge, RefusedChannelReportsTheReasonThenCloses) {
  TForwardingRig rig(ClosedPort());
  const int port = OpenAndListen(rig.f, rig.events);
  ASSERT_NE(port, 0) << rig.events.Describe();
  const int fd = ConnectLoopback(port);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ReceiveAll(fd), "");
  ::close(fd);
  ASSERT_TRUE(rig.events.WaitForCount("conn-close", 1)) << rig.events.Describe();
  const auto list = rig.events.Events();
  EXPECT_GE(IndexOf(list, "conn-error 2"), 0) << rig.events.Describe();  // "Connection refused"
  EXPECT_LT(IndexOf(list, "conn-error 2"), IndexOf(list, "conn-close"));
  EXPECT_TRUE(rig.f.Active());  // one refused channel does not end the session
  rig.f.Close();
  ASSERT_TRUE(rig.events.WaitForCount("close", 1));
}

TEST_F(ForwardingEdge, CloseFromTheMainThreadWhileAWorkerDeliversRunsThroughTheMailbox) {
  EchoServerPeer echo;
  TObservedDispatcher dispatcher;  // this thread is the main thread
  const auto mainThread = std::this_thread::get_id();
  TForwardingRig rig(echo.Port());
  rig.f.SynchronizeGUI = true;
  rig.f.SetMainThreadDispatcher(&dispatcher);
  std::atomic<int> offMain{0};
  std::atomic<bool> insideClose{false};
  TEventRecorder insideCloseEvents;
  auto onMain = [&](const std::string& name) {
    if (std::this_thread::get_id() != mainThread) ++offMain;
    if (insideClose.load()) insideCloseEvents.Add(name);
    rig.events.Add(name);
  };
  rig.f.OnOpen = [&](TKvSSHCustomForwarding&) { onMain("open"); };
  rig.f.OnClose = [&](TKvSSHCustomForwarding&) { onMain("close"); };
  rig.f.OnConnectionOpen = [&](TKvSSHCustomForwarding&, TKvSSHForwardedConnection&) {
    onMain("conn-open");
  };
  rig.f.OnConnectionClose = [&](TKvSSHCustomForwarding&, TKvSSHForwardedConnection&) {
    onMain("conn-close");
  };

  rig.f.Open();
  while (rig.events.Count("open") == 0) dispatcher.Pump(1000);
  const int waitingBefore = dispatcher.Waiting.Count("waiting");
  const int fd = ConnectLoopback(rig.f.Tunnels(0).BoundPort());
  ASSERT_GE(fd, 0);
  // The listener now waits in the dispatcher to deliver OnConnectionOpen to a main thread
  // that does not pump; Close must neither wait for it forever nor leave it waiting.
  ASSERT_TRUE(dispatcher.Waiting.WaitForCount("waiting", waitingBefore + 1));
  insideClose = true;
  rig.f.Close();
  insideClose = false;
  ::close(fd);
  while (rig.events.Count("close") == 0 ||
         rig.events.Count("conn-close") < rig.events.Count("conn-open"))
    dispatcher.Pump(1000);
  EXPECT_EQ(offMain.load(), 0);
  // The delivery that was waiting when Close began ran inside Close.
  EXPECT_EQ(insideCloseEvents.Count("conn-open"), 1) << insideCloseEvents.Describe();
  EXPECT_EQ(rig.events.Count("conn-open"), 1);
  EXPECT_EQ(rig.events.Count("conn-close"), 1);
}

// Destroying the component while a lingering connection (the session has ended, the
// connection still flushes to a client that reads nothing) is delivering its close event to
// the main thread: the delivery holds the session's connection-list lock until the main
// thread runs it, and the destructor, on the main thread, asks every connection to stop. It
// must run the delivery rather than wait for that lock.
TEST_F(ForwardingEdge, DestroyingTheComponentWhileAConnectionDeliversItsCloseEventReturns) {
  SshdPeer sshd;
  EchoServerPeer echo;
  TObservedDispatcher dispatcher;  // this thread is the main thread
  TEventRecorder events;
  auto f = std::make_unique<TKvSSHLocalPortForwarding>();
  PointAt(*f, sshd.Port(), echo.Port());
  RecordEvents(*f, events);
  f->SynchronizeGUI = true;
  f->SetMainThreadDispatcher(&dispatcher);
  std::atomic<TKvSSHForwardedConnection*> conn{nullptr};
  f->OnConnectionOpen = [&](TKvSSHCustomForwarding&, TKvSSHForwardedConnection& c) {
    conn = &c;
    events.Add("conn-open");
  };
  const auto pumpUntil = [&](const std::function<bool()>& done) {
    const std::uint32_t start = GetTickCount();
    while (!done()) {
      if (TickDiff(start, GetTickCount()) > static_cast<std::uint32_t>(kEventWaitMs)) return false;
      dispatcher.Pump(100);
    }
    return true;
  };
  f->Open();
  ASSERT_TRUE(pumpUntil([&] { return events.Count("open") == 1; })) << events.Describe();
  const int fd = ConnectLoopback(f->Tunnels(0).BoundPort(), 16384);
  ASSERT_GE(fd, 0);
  // The client sends to the echo target and reads nothing: the connection holds the echo.
  std::vector<std::uint8_t> data(16u << 20);
  std::uint64_t state = 5;
  FillPattern(data, state);
  std::thread writer([&] { SendAll(fd, data.data(), data.size()); });
  ASSERT_TRUE(pumpUntil([&] {
    TKvSSHForwardedConnection* c = conn.load();
    return c != nullptr && c->ChannelState() == csActive && ServerWaitsForWindow(*c) &&
           c->PendingToSocket() > 0;
  })) << events.Describe();
  // The session ends; the connection stays, flushing to the client.
  f->Close();
  ASSERT_TRUE(pumpUntil([&] { return events.Count("close") == 1; })) << events.Describe();
  EXPECT_EQ(events.Count("conn-close"), 0);
  // The client goes: the connection ends and waits in the dispatcher to deliver its close,
  // holding the connection-list lock; this thread does not pump.
  const int waitingBefore = dispatcher.Waiting.Count("waiting");
  const linger abortive{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  ::shutdown(fd, SHUT_RDWR);
  writer.join();
  ::close(fd);
  ASSERT_TRUE(dispatcher.Waiting.WaitForCount("waiting", waitingBefore + 1));
  EXPECT_EQ(events.Count("conn-close"), 0);
  // A hang here is the fault; the watchdog turns it into a failure that names it.
  std::mutex watchdogLock;
  std::condition_variable watchdogCv;
  bool destroyed = false;
  std::thread watchdog([&] {
    std::unique_lock lock(watchdogLock);
    if (!watchdogCv.wait_for(lock, std::chrono::milliseconds(kEventWaitMs),
                             [&] { return destroyed; })) {
      std::fprintf(
          stderr,
          "the component's destructor waits for a lock held by a delivery it owes: deadlock\n");
      std::_Exit(1);
    }
  });
  f.reset();
  {
    std::lock_guard lock(watchdogLock);
    destroyed = true;
  }
  watchdogCv.notify_all();
  watchdog.join();
  EXPECT_EQ(events.Count("conn-close"), 1);  // delivered on this thread, inside the destructor
}

// The session's server socket sends small segments at once: a channel's open request must
// not wait behind the server's delayed acknowledgement of the previous channel's close.
TEST_F(ForwardingEdge, ServerSocketDoesNotDelaySmallSegments) {
  EchoServerPeer echo;
  TForwardingRig rig(echo.Port());
  std::atomic<int> noDelay{-1};
  rig.f.OnConnectionOpen = [&](TKvSSHCustomForwarding&, TKvSSHForwardedConnection& c) {
    int value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(c.Session().ServerSocket().Handle(), IPPROTO_TCP, TCP_NODELAY, &value,
                     &length) == 0)
      noDelay = value != 0;
    rig.events.Add("conn-open");
  };
  const int port = OpenAndListen(rig.f, rig.events);
  ASSERT_NE(port, 0) << rig.events.Describe();
  const int fd = ConnectLoopback(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(rig.events.WaitForCount("conn-open", 1)) << rig.events.Describe();
  ::close(fd);
  EXPECT_EQ(noDelay.load(), 1);
  rig.f.Close();
  ASSERT_TRUE(rig.events.WaitForCount("close", 1));
}

// A client that has sent data to an echo target and reads nothing: the connection holds
// what the server sent back. Close then flushes it to the client, or drops it.
struct TStalledClient {
  std::atomic<TKvSSHForwardedConnection*> conn{nullptr};
  std::atomic<std::int64_t> channelBytesAtClose{-1};
};

void RunCloseWithStalledClient(bool flush, std::int64_t& delivered, std::int64_t& channelReceived,
                               std::size_t& pendingAtClose) {
  EchoServerPeer echo;
  TForwardingRig rig(echo.Port());
  rig.f.FlushCachedDataOnClose = flush;
  TStalledClient stalled;
  rig.f.OnConnectionOpen = [&](TKvSSHCustomForwarding&, TKvSSHForwardedConnection& c) {
    stalled.conn = &c;
    rig.events.Add("conn-open");
  };
  rig.f.OnConnectionClose = [&](TKvSSHCustomForwarding&, TKvSSHForwardedConnection& c) {
    stalled.channelBytesAtClose = c.ChannelBytesReceived();
    rig.events.Add("conn-close");
  };
  const int port = OpenAndListen(rig.f, rig.events);
  ASSERT_NE(port, 0) << rig.events.Describe();
  const int fd = ConnectLoopback(port, 16384);
  ASSERT_GE(fd, 0);
  const std::size_t size = 16u << 20;
  std::vector<std::uint8_t> data(size);
  std::uint64_t state = 77;
  FillPattern(data, state);
  std::thread writer([&] { SendAll(fd, data.data(), data.size()); });
  ASSERT_TRUE(rig.events.WaitFor([&] {
    TKvSSHForwardedConnection* c = stalled.conn.load();
    return c != nullptr && c->ChannelState() == csActive && ServerWaitsForWindow(*c) &&
           c->PendingToSocket() > 0;
  })) << rig.events.Describe();
  pendingAtClose = stalled.conn.load()->PendingToSocket();
  rig.events
      .Poke();  // orders the read before the connection's end (its OnConnectionClose locks it too)
  rig.f.Close();
  // Without the flush the connection ends without its client's help: the client reads only
  // afterwards, so nothing the connection still held can slip out while the close is on its
  // way (a client reading at once let a slow connection thread write all of it first).
  if (!flush) {
    EXPECT_TRUE(rig.events.WaitForCount("conn-close", 1)) << rig.events.Describe();
  }
  const std::string got = ReceiveAll(fd);
  ::shutdown(fd, SHUT_RDWR);
  writer.join();
  ::close(fd);
  ASSERT_TRUE(rig.events.WaitForCount("close", 1));
  ASSERT_TRUE(rig.events.WaitForCount("conn-close", 1));
  delivered = static_cast<std::int64_t>(got.size());
  channelReceived = stalled.channelBytesAtClose.load();
  // Whatever arrived is the echo of what was sent, in order.
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin(),
                         [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
}

TEST_F(ForwardingEdge, CloseWithFlushWritesEverythingTheChannelDelivered) {
  std::int64_t delivered = 0, channelReceived = 0;
  std::size_t pending = 0;
  RunCloseWithStalledClient(true, delivered, channelReceived, pending);
  EXPECT_GT(pending, 0u);
  EXPECT_EQ(delivered, channelReceived);
}

TEST_F(ForwardingEdge, CloseWithoutFlushDropsWhatTheClientHadNotTaken) {
  std::int64_t delivered = 0, channelReceived = 0;
  std::size_t pending = 0;
  RunCloseWithStalledClient(false, delivered, channelReceived, pending);
  ASSERT_GT(pending, 0u);
  // What the connection still held when the channel closed never reaches the client.
  EXPECT_LT(delivered, channelReceived);
}

TEST_F(ForwardingEdge, SlowReaderHoldsAboutOneWindow) {
  const long long size = 48ll << 20;
  TcpTargetPeer source({.mode = TcpTargetMode::Source, .sourceBytes = size});
  TForwardingRig rig(source.Port());
  std::atomic<TKvSSHForwardedConnection*> conn{nullptr};
  std::atomic<std::size_t> peak{0};
  rig.f.OnConnectionOpen = [&](TKvSSHCustomForwarding&, TKvSSHForwardedConnection& c) {
    conn = &c;
    rig.events.Add("conn-open");
  };
  rig.f.OnConnectionClose = [&](TKvSSHCustomForwarding&, TKvSSHForwardedConnection& c) {
    peak = c.PeakPendingToSocket();
    rig.events.Add("conn-close");
  };
  const int port = OpenAndListen(rig.f, rig.events);
  ASSERT_NE(port, 0) << rig.events.Describe();
  const int fd = ConnectLoopback(port, 16384);
  ASSERT_GE(fd, 0);
  // Read nothing until the server has to wait for window (or, were the window not bounded,
  // until everything has arrived).
  ASSERT_TRUE(rig.events.WaitFor([&] {
    TKvSSHForwardedConnection* c = conn.load();
    return c != nullptr && (ServerWaitsForWindow(*c) || c->ChannelBytesReceived() >= size);
  })) << rig.events.Describe();
  const std::size_t window = static_cast<std::size_t>(rig.f.DefaultWindowSize());
  const std::size_t bound = window + 2 * TKvSSHForwardedConnection::kWorkBufferSize;
  EXPECT_LE(conn.load()->PendingToSocket(), bound);
  EXPECT_LT(conn.load()->ChannelBytesReceived(), size);
  // The connection may end once the client has read everything; its OnConnectionClose takes
  // the recorder's lock, which orders these reads before it goes.
  rig.events.Poke();
  // Then take it all, a little at a time, and check every byte.
  const TReceived got = ReceiveDigest(fd, 16384);
  ::close(fd);
  EXPECT_EQ(got.Bytes, size);
  ASSERT_TRUE(source.WaitForLog("SENT"));
  EXPECT_NE(source.Log().find(got.Sha256), std::string::npos);
  ASSERT_TRUE(rig.events.WaitForCount("conn-close", 1));
  EXPECT_LE(peak.load(), bound);
  rig.f.Close();
  ASSERT_TRUE(rig.events.WaitForCount("close", 1));
}

}  // namespace
