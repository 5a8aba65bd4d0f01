// TKvSocket on loopback: states and misuse, listeners, connect results and time-outs,
// port ranges, accept, readiness waits, buffered receive, speed limits, IPv6, Close.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <vector>

#include "core/Base64.h"
#include "core/Tick.h"
#include "net/QBSocket.h"
#include "tests/net/LoopbackPair.h"
#include "tests/support/PeerProcess.h"

using namespace pelorin;
using pelorin::testing::LoopbackPair;
using pelorin::testing::MakeListener;
using pelorin::testing::ReceiveExactly;
using pelorin::testing::SendAll;

namespace {

// Runs `call`, expecting EKvSocketError with `code` and a message starting with `text`.
void ExpectSocketError(const std::function<void()>& call, int code, const std::string& text) {
  // A failure is added only when call returns normally. An exception of another type propagates
  // and fails the test on its own.
  try {
    call();
    ADD_FAILURE() << "no exception, expected " << text;
  } catch (const EKvSocketError& e) {
    EXPECT_EQ(e.Code(), code);
    // rfind at position 0 matches only at the start, so this checks that the message begins with
    // text, with any detail after it allowed.
    EXPECT_EQ(std::string(e.what()).rfind(text, 0), 0u) << e.what();
  }
}

bool PortIsFree(int port) {
  TKvSocket probe;
  probe.SetListenAddress("127.0.0.1");
  probe.SetListenPort(port);
  return probe.Bind() == 0;
}

// 5000-5002 when free, otherwise the first free run of three ports above 20000.
int FreePortRun() {
  // Tries 30 start ports in each of six bases, needing three consecutive free ports. Returns -1
  // when every start fails, which the caller's ASSERT_GT catches.
  for (int first : {5000, 20000, 23000, 26000, 29000, 32000})
    for (int p = first; p < first + 30; ++p)
      if (PortIsFree(p) && PortIsFree(p + 1) && PortIsFree(p + 2)) return p;
  return -1;
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a void function. A failed bind
// or listen still returns the socket.
std::unique_ptr<TKvSocket> ListenOn(int port) {
  auto s = std::make_unique<TKvSocket>();
  s->SetListenAddress("127.0.0.1");
  s->SetListenPort(port);
  EXPECT_EQ(s->Bind(), 0);
  EXPECT_EQ(s->Listen(), 0);
  return s;
}

}  // namespace

TEST(WinsockErrors, ErrnoMapsToWinsockNumbers) {
  const std::pair<int, int> table[] = {
      {0, 0},           {EWOULDBLOCK, 10035}, {EINPROGRESS, 10036},  {EADDRINUSE, 10048},
      {EISCONN, 10056}, {ETIMEDOUT, 10060},   {ECONNREFUSED, 10061}, {ECONNRESET, 10054},
      {EPIPE, 10054},   {ENOTCONN, 10057},    {EHOSTUNREACH, 10065}, {EINVAL, 10022},
  };
  // EPIPE and ECONNRESET both map to 10054, and 0 stays 0.
  for (auto [error, expected] : table) EXPECT_EQ(winsock::FromErrno(error), expected) << error;
}

TEST(Base64, Rfc4648Vectors) {
  using namespace std::string_view_literals;
  const std::pair<std::string_view, std::string_view> table[] = {
      {""sv, ""sv},
      {"f"sv, "Zg=="sv},
      {"fo"sv, "Zm8="sv},
      {"foo"sv, "Zm9v"sv},
      {"foob"sv, "Zm9vYg=="sv},
      {"fooba"sv, "Zm9vYmE="sv},
      {"foobar"sv, "Zm9vYmFy"sv},
      {"\xff\xfe\x00"sv, "//4A"sv},
  };
  // The last row checks high bytes and an embedded zero, which the sv suffix keeps in the view.
  for (auto [plain, encoded] : table) EXPECT_EQ(Base64Encode(plain), encoded);
}

// The message names the state by number: 0 for a fresh socket, 2 after Init, 4 for a connected
// client and 5 for a listener.
TEST(SocketState, WrongStateRaisesWithStateNumberAndOperation) {
  TKvSocket fresh;  // state 0
  ExpectSocketError([&] { fresh.Listen(); }, SWrongSocketState, "Wrong socket state 0 in Listen");
  ExpectSocketError([&] { fresh.Accept(0); }, SWrongSocketState, "Wrong socket state 0 in Accept");
  std::uint8_t byte = 0;
  std::size_t count = 0;
  ExpectSocketError(
      [&] {
        fresh.Receive({&byte, 1}, count);
      },
      SWrongSocketState, "Wrong socket state 0 in Receive");
  ExpectSocketError(
      [&] {
        fresh.Send({&byte, 1}, count);
      },
      SWrongSocketState, "Wrong socket state 0 in Send");
  ExpectSocketError([&] { fresh.CanReceive(0); }, SWrongSocketState,
                    "Wrong socket state 0 in CanReceive");
  ExpectSocketError([&] { fresh.CanSend(0); }, SWrongSocketState,
                    "Wrong socket state 0 in CanSend");

  TKvSocket created;
  ASSERT_TRUE(created.Init(false));
  EXPECT_EQ(created.State(), ssCreated);
  ExpectSocketError([&] { created.Listen(); }, SWrongSocketState, "Wrong socket state 2 in Listen");
  ExpectSocketError([&] { created.SetSocketType(kSocketTypeDatagram); }, SWrongSocketState,
                    "Wrong socket state 2 in SetSocketType");
  created.SetSocketType(kSocketTypeStream);  // unchanged: allowed in any state

  LoopbackPair pair;
  ExpectSocketError([&] { pair.client.SetAddress("x"); }, SWrongSocketState,
                    "Wrong socket state 4 in SetAddress");
  ExpectSocketError([&] { pair.client.SetPort(1); }, SWrongSocketState,
                    "Wrong socket state 4 in SetPort");
  ExpectSocketError([&] { pair.client.Bind(); }, SWrongSocketState, "Wrong socket state 4 in Bind");
  ExpectSocketError([&] { pair.client.AsyncConnect(100); }, SWrongSocketState,
                    "Wrong socket state 4 in AsyncConnect");
  // Init is refused on a listening socket, so a listener cannot be re-created in place.
  ExpectSocketError([&] { pair.listener->Init(false); }, SWrongSocketState,
                    "Wrong socket state 5 in Init");
}

TEST(SocketAddress, BadAddressesRaise) {
  TKvSocket client;
  client.SetAddress("no-such-host.invalid");
  client.SetPort(22);
  // The failed lookup leaves the socket in ssNone, with no half-made connection.
  ExpectSocketError([&] { client.AsyncConnect(500); }, SInvalidAddress, "Invalid address");
  EXPECT_EQ(client.State(), ssNone);

  TKvSocket listener;
  listener.SetListenAddress("localhost");  // listen addresses must be numeric
  ExpectSocketError([&] { listener.Bind(); }, SInvalidAddress, "Invalid address");

  // Init(true) makes the handle IPv6. Connecting it to a dotted IPv4 target raises
  // SIPv6SocketForIPv4Address.
  TKvSocket ipv6Handle;
  ASSERT_TRUE(ipv6Handle.Init(true));
  ipv6Handle.SetAddress("127.0.0.1");
  ipv6Handle.SetPort(22);
  ExpectSocketError([&] { ipv6Handle.AsyncConnect(500); }, SIPv6SocketForIPv4Address,
                    "Socket handle is IPv6 and could not be used with IPv4 address");
}

TEST(SocketAddress, LiteralsAndResolution) {
  EXPECT_TRUE(IsIPv6Literal("::1"));
  EXPECT_TRUE(IsIPv6Literal("fe80::1"));
  EXPECT_FALSE(IsIPv6Literal("127.0.0.1"));
  EXPECT_FALSE(IsIPv6Literal("localhost"));
  TKvSocketAddress a;
  ASSERT_TRUE(ResolveAddress("localhost", false, a));
  EXPECT_FALSE(a.IsIPv6());
  std::string text;
  ASSERT_TRUE(AddressToText(a, text));
  EXPECT_EQ(text, "127.0.0.1");
  ASSERT_TRUE(ResolveAddress("::1", true, a));
  EXPECT_TRUE(a.IsIPv6());
  EXPECT_FALSE(ResolveAddress("::1", false, a));  // IPv6 not allowed
  EXPECT_FALSE(ParseIPv4Dotted("1.2.3", a));
  EXPECT_TRUE(ParseIPv4Dotted("1.2.3.4", a));
  EXPECT_EQ(a.RawAddress(), std::string_view("\x01\x02\x03\x04", 4));
}

TEST(SocketConnect, PortZeroListenerConnectAcceptAndExchange) {
  LoopbackPair pair;
  ASSERT_NE(pair.server, nullptr);
  EXPECT_EQ(pair.listener->State(), ssListening);
  EXPECT_GT(pair.listener->LocalPort(), 0);  // the real port, not 0
  EXPECT_EQ(pair.client.State(), ssConnected);
  EXPECT_EQ(pair.server->State(), ssConnected);
  EXPECT_EQ(pair.server->Address(), "127.0.0.1");
  // The server's peer port is the client's local port. The accepted socket reports the listener's
  // local port as its own.
  EXPECT_EQ(pair.server->Port(), pair.client.LocalPort());
  EXPECT_EQ(pair.server->LocalPort(), pair.listener->LocalPort());
  EXPECT_EQ(pair.client.LocalAddress(), "127.0.0.1");

  SendAll(pair.client, "ping");
  EXPECT_EQ(ReceiveExactly(*pair.server, 4), "ping");
  SendAll(*pair.server, "pong");
  EXPECT_EQ(ReceiveExactly(pair.client, 4), "pong");
}

TEST(SocketConnect, RefusedPort) {
  const int port = pelorin::testing::FreeTcpPort();
  TKvSocket client;
  client.SetAddress("127.0.0.1");
  client.SetPort(port);
  EXPECT_EQ(client.AsyncConnect(2000), winsock::kConnectionRefused);  // from the pending error
  // After a refused attempt the socket is back in ssCreated, not ssNone.
  EXPECT_EQ(client.State(), ssCreated);
  client.Close(true);
  EXPECT_EQ(client.AsyncConnect(0), -1);  // a blocking connect's failure
  EXPECT_EQ(client.State(), ssCreated);
}

TEST(SocketConnect, TimesOutWhenTheAcceptQueueIsFull) {
  auto listener = MakeListener();  // backlog 5, never accepting
  std::vector<std::unique_ptr<TKvSocket>> clients;
  int result = 0;
  std::uint32_t elapsed = 0;
  // Keeps connecting to a listener that never accepts until one attempt fails. Once the queue is
  // full, the next AsyncConnect waits out its 300 ms. The cap of 20 bounds the loop.
  for (int i = 0; i < 20 && result == 0; ++i) {
    clients.push_back(std::make_unique<TKvSocket>());
    TKvSocket& c = *clients.back();
    c.SetAddress("127.0.0.1");
    c.SetPort(listener->LocalPort());
    const std::uint32_t start = GetTickCount();
    result = c.AsyncConnect(300);
    elapsed = TickDiff(start, GetTickCount());
  }
  EXPECT_EQ(result, winsock::kTimedOut);
  EXPECT_GE(elapsed, 290u);
  EXPECT_EQ(clients.back()->State(), ssCreated);
  EXPECT_GT(clients.size(), 1u);  // the queue took some first
}

TEST(SocketConnect, OutgoingLocalBindingSetsTheSourcePort) {
  auto listener = MakeListener();
  const int sourcePort = pelorin::testing::FreeTcpPort();
  TKvSocket client;
  client.SetAddress("127.0.0.1");
  client.SetPort(listener->LocalPort());
  // The binding fixes the source address and port, so the server must see sourcePort as the peer
  // port.
  client.SetOutgoingLocalBinding({"127.0.0.1", sourcePort, 0, 0});
  ASSERT_EQ(client.Connect(2000), 0);
  auto server = listener->Accept(2000);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->Port(), sourcePort);
  EXPECT_EQ(client.LocalPort(), sourcePort);
}

TEST(SocketBind, PortRangeSkipsPortsInUse) {
  const int first = FreePortRun();
  ASSERT_GT(first, 0);
  // a and b keep first and first + 1 taken, so a range over first..first + 2 can only land on
  // first + 2.
  auto a = ListenOn(first);
  auto b = ListenOn(first + 1);

  TKvSocket ranged;
  ranged.SetListenAddress("127.0.0.1");
  ranged.SetListenPortRangeFrom(first);
  ranged.SetListenPortRangeTo(first + 2);
  ASSERT_EQ(ranged.Bind(), 0);
  EXPECT_EQ(ranged.LocalPort(), first + 2);
  EXPECT_EQ(ranged.State(), ssBound);
  ASSERT_EQ(ranged.Listen(), 0);

  TKvSocket full;  // all three taken
  full.SetListenAddress("127.0.0.1");
  full.SetListenPortRangeFrom(first);
  full.SetListenPortRangeTo(first + 2);
  // With every port of the range taken, Bind reports address-in-use and the socket stays
  // ssCreated.
  EXPECT_EQ(full.Bind(), winsock::kAddressInUse);
  EXPECT_EQ(full.State(), ssCreated);

  TKvSocket fixed;  // an explicit port does not walk the range
  fixed.SetListenAddress("127.0.0.1");
  fixed.SetListenPort(first);
  fixed.SetListenPortRangeFrom(first);
  fixed.SetListenPortRangeTo(65535);
  EXPECT_EQ(fixed.Bind(), winsock::kAddressInUse);

  TKvSocket outOfRange;
  outOfRange.SetListenPort(70000);
  // 70000 is above 65535, so Bind returns invalid argument.
  EXPECT_EQ(outOfRange.Bind(), winsock::kInvalidArgument);
}

TEST(SocketAccept, TimesOutWithoutClientAndAcceptsAPendingOne) {
  auto listener = MakeListener();
  const std::uint32_t start = GetTickCount();
  // With no client, Accept(200) returns nullptr after the full wait. 190 leaves slack for tick
  // granularity.
  EXPECT_EQ(listener->Accept(200), nullptr);
  EXPECT_GE(TickDiff(start, GetTickCount()), 190u);

  TKvSocket client;
  client.SetAddress("127.0.0.1");
  client.SetPort(listener->LocalPort());
  ASSERT_EQ(client.Connect(2000), 0);
  auto server = listener->Accept(0);  // the listener is non-blocking now: a poll
  ASSERT_NE(server, nullptr);
  // Only one client connected, so a second poll finds nothing.
  EXPECT_EQ(listener->Accept(0), nullptr);
}

TEST(SocketReceive, BufferedBytesKeepCanReceiveTrueAndReturnDataGoesFirst) {
  LoopbackPair pair;
  EXPECT_FALSE(pair.server->CanReceive(0));
  EXPECT_TRUE(pair.client.CanSend(0));
  ByteString payload;
  // The payload is 100 bytes of a repeating alphabet, so a misplaced byte shows up in the final
  // comparison.
  for (int i = 0; i < 100; ++i) payload.push_back(static_cast<char>('a' + i % 26));
  SendAll(pair.client, payload);

  ASSERT_TRUE(pair.server->CanReceive(2000));
  ByteString first(10, '\0');
  std::size_t received = 0;
  ASSERT_EQ(pair.server->Receive(AsWritableBytes(first), received), 0);
  ASSERT_EQ(received, 10u);  // the whole 100 went into the buffer in one call
  // 100 - 10 = 90 bytes remain in the socket's own buffer.
  EXPECT_EQ(pair.server->BufferedBytes(), 90u);
  EXPECT_TRUE(pair.server->CanReceive(0));  // nothing new on the handle, but buffered bytes

  pair.server->ReturnData(AsBytes(first.substr(5)));  // room in front of the unread part
  const ByteString big(20000, 'Z');                   // more than the buffer holds
  // ReturnData places data in front of what is unread, so the later call comes out first. The
  // order is big, then the 5 returned bytes, then the 90 buffered: 20095 bytes in all.
  pair.server->ReturnData(AsBytes(big));
  EXPECT_EQ(ReceiveExactly(*pair.server, 20000 + 5 + 90, 7000),
            big + first.substr(5) + payload.substr(10));
  // Once every buffered byte is read and nothing more was sent, CanReceive turns false again.
  EXPECT_FALSE(pair.server->CanReceive(0));
}

TEST(SocketReceive, PeerCloseReadsAsZeroBytes) {
  LoopbackPair pair;
  pair.client.Close(false);
  ASSERT_TRUE(pair.server->CanReceive(2000));
  std::uint8_t byte;
  // received starts at 99 so the check proves Receive wrote 0. A peer close is a successful read
  // of zero bytes, not an error.
  std::size_t received = 99;
  EXPECT_EQ(pair.server->Receive({&byte, 1}, received), 0);
  EXPECT_EQ(received, 0u);
}

TEST(SocketReceive, LargeTransferArrivesIntact) {
  LoopbackPair pair;
  ByteString data(200000, '\0');
  // The pattern makes bytes differ along the stream, so a dropped or shifted chunk fails the
  // comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 3);
  ByteString got;
  std::string_view rest = data;
  // Alternate sending and reading so that neither side's socket buffer fills.
  while (got.size() < data.size()) {
    if (!rest.empty()) {
      std::size_t sent = 0;
      ASSERT_EQ(pair.client.Send(AsBytes(rest.substr(0, 30000)), sent), 0);
      rest.remove_prefix(sent);
    }
    // Reads at most what has been sent and not yet read, capped at 5000. After a full 30000-byte
    // send, the reads take 5000 bytes each.
    got += ReceiveExactly(
        *pair.server, std::min<std::size_t>(data.size() - rest.size() - got.size(), 5000), 3333);
  }
  EXPECT_EQ(got, data);
}

TEST(SocketSpeedLimit, OutgoingLimitSpreadsSendsOverWindows) {
  LoopbackPair pair;
  // With 1000 bytes per window, 3000 bytes need three windows, so at least two window changes. The
  // 1950 ms bound below expects these.
  pair.client.SetOutgoingSpeedLimit(1000);
  const ByteString data(3000, 'x');
  std::string_view rest = data;
  int calls = 0;
  const std::uint32_t start = GetTickCount();
  while (!rest.empty()) {
    std::size_t sent = 0;
    ASSERT_EQ(pair.client.Send(AsBytes(rest), sent), 0);
    // No single Send exceeds the 1000-byte budget, even when asked for everything that remains.
    EXPECT_LE(sent, 1000u);
    rest.remove_prefix(sent);
    ++calls;
  }
  EXPECT_GE(TickDiff(start, GetTickCount()), 1950u);  // two window changes
  EXPECT_GE(calls, 3);
  EXPECT_FALSE(pair.client.CanSend(0));  // this window's budget is spent
  EXPECT_EQ(ReceiveExactly(*pair.server, 3000), data);
}

TEST(SocketSpeedLimit, IncomingLimitHoldsBytesBack) {
  LoopbackPair pair;
  // The limit caps what Receive hands out per window, even though all 3000 bytes have arrived and
  // the buffer has room for 4096.
  pair.server->SetIncomingSpeedLimit(1000);
  const ByteString data(3000, 'y');
  SendAll(pair.client, data);
  const std::uint32_t start = GetTickCount();
  ByteString buffer(4096, '\0');
  std::size_t received = 0;
  ASSERT_TRUE(pair.server->CanReceive(2000));
  ASSERT_EQ(pair.server->Receive(AsWritableBytes(buffer), received), 0);
  EXPECT_EQ(received, 1000u);
  EXPECT_FALSE(pair.server->CanReceive(0));  // bytes wait on the handle, the budget is spent
  // The remaining 2000 bytes need two more windows, hence the 1950 ms bound.
  ByteString got = buffer.substr(0, received) + ReceiveExactly(*pair.server, 2000);
  EXPECT_GE(TickDiff(start, GetTickCount()), 1950u);
  EXPECT_EQ(got, data);
}

TEST(SocketIPv6, ListenAndConnectOnLoopback) {
  if (!IPv6Available()) GTEST_SKIP() << "no IPv6 on this machine";
  // The address and IPv6 flag make both ends IPv6 sockets on ::1.
  LoopbackPair pair("::1", true);
  ASSERT_NE(pair.server, nullptr);
  EXPECT_TRUE(pair.client.IsIPv6());
  EXPECT_TRUE(pair.server->IsIPv6());
  EXPECT_EQ(pair.server->Address(), "::1");
  EXPECT_EQ(pair.client.LocalAddress(), "::1");
  SendAll(pair.client, "six");
  EXPECT_EQ(ReceiveExactly(*pair.server, 3), "six");

  TKvSocket v4Only;  // UseIPv6 off: an IPv6 literal cannot be reached
  v4Only.SetAddress("::1");
  v4Only.SetPort(pair.listener->LocalPort());
  // An IPv6 literal on a socket without IPv6 raises SInvalidAddress, the same error as an
  // unresolvable name.
  ExpectSocketError([&] { v4Only.AsyncConnect(500); }, SInvalidAddress, "Invalid address");
}

// Close(false) shuts the connection down for every handle sharing it; Close(true) only
// drops this handle, so a duplicate (as a child process would inherit) keeps it open.
TEST(SocketClose, ShutdownReachesThePeerEvenWithASharedHandle) {
  for (bool forced : {false, true}) {
    SCOPED_TRACE(forced ? "forced" : "with shutdown");
    LoopbackPair pair;
    const int duplicate = ::dup(pair.client.Handle());
    ASSERT_GE(duplicate, 0);
    EXPECT_EQ(pair.client.Close(forced), 0);
    EXPECT_EQ(pair.client.State(), ssNone);
    EXPECT_EQ(pair.client.Handle(), -1);
    // Only a shutdown reaches the peer while the duplicate still holds the connection. A forced
    // Close shows nothing within 300 ms.
    EXPECT_EQ(pair.server->CanReceive(300), !forced);
    ::close(duplicate);
    // Either way, the peer reads end of stream once the duplicate is closed as well.
    ASSERT_TRUE(pair.server->CanReceive(2000));
    std::uint8_t byte;
    std::size_t received = 1;
    EXPECT_EQ(pair.server->Receive({&byte, 1}, received), 0);
    EXPECT_EQ(received, 0u);

    // A closed socket is reusable.
    pair.client.SetPort(pair.listener->LocalPort());
    EXPECT_EQ(pair.client.Connect(2000), 0);
    EXPECT_NE(pair.listener->Accept(2000), nullptr);
  }
  TKvSocket none;
  // Close on a socket that never had a handle returns 0 and stays in ssNone.
  EXPECT_EQ(none.Close(false), 0);
  EXPECT_EQ(none.State(), ssNone);
}

TEST(SocketDatagram, InitCreatesADatagramHandle) {
  TKvSocket udp;
  udp.SetSocketType(kSocketTypeDatagram);
  ASSERT_TRUE(udp.Init(false));
  int type = 0;
  socklen_t length = sizeof type;
  // Reads the type back from the system to confirm that SetSocketType before Init reached the
  // handle.
  ASSERT_EQ(::getsockopt(udp.Handle(), SOL_SOCKET, SO_TYPE, &type, &length), 0);
  EXPECT_EQ(type, SOCK_DGRAM);
  EXPECT_FALSE(udp.CanReceive(0));  // readiness waits work on datagram sockets
}

// A peer that resets the connection (an abortive close: SO_LINGER with a zero timeout sends
// RST): sending into it reports the reset (Winsock number 10054) instead of raising SIGPIPE,
// which would end the whole process. Sends continue to fail the same way.
TEST(SocketSend, IntoAConnectionResetByThePeerReportsTheReset) {
  LoopbackPair pair;
  const linger abortive{1, 0};
  ASSERT_EQ(::setsockopt(pair.server->Handle(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive),
            0);
  pair.server->Close(false);                  // with a zero linger time the close sends RST
  ASSERT_TRUE(pair.client.CanReceive(2000));  // the reset has arrived
  const std::uint8_t data[] = {'x'};
  // Two sends are made, and each must fail with 10054 and report zero bytes. sent starts at 99 to
  // prove it was written.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::size_t sent = 99;
    EXPECT_EQ(pair.client.Send(data, sent), 10054) << attempt;  // WSAECONNRESET
    EXPECT_EQ(sent, 0u);
  }
}
