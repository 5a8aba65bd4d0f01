// Proxy traversal against a scripted proxy: the exact requests, replies split or followed
// by the target's first bytes, refusals, and proxies that never finish their reply.
#include <gtest/gtest.h>

#include <cstring>

#include "core/Tick.h"
#include "net/QBSocket.h"
#include "tests/net/ScriptedProxy.h"
#include "tests/support/PeerProcess.h"

using namespace pelorin;
using namespace std::string_literals;
using pelorin::testing::ProxyStep;
using pelorin::testing::ReceiveExactly;
using pelorin::testing::ScriptedProxy;

namespace {

constexpr const char* kIdentification = "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n";

// Points the socket at the target and routes it through an HTTP CONNECT proxy on loopback. The
// target address and port are what the CONNECT line names. The tunnel address and port are where
// the TCP connection actually goes.
void UseHttpProxy(TKvSocket& s, int proxyPort, const std::string& target, int port) {
  s.SetAddress(target);
  s.SetPort(port);
  s.SetUseWebTunneling(true);
  s.SetWebTunnelAddress("127.0.0.1");
  s.SetWebTunnelPort(proxyPort);
}

void UseSocks(TKvSocket& s, TKvSocksVersion version, int proxyPort, const std::string& target,
              int port) {
  s.SetAddress(target);
  s.SetPort(port);
  s.SetUseSocks(true);
  s.SetSocksVersion(version);
  s.SetSocksServer("127.0.0.1");
  s.SetSocksPort(proxyPort);
}

}  // namespace

TEST(WebTunnel, Http10ReplyWithIdentificationInTheSamePacket) {
  ScriptedProxy proxy({{0, {"HTTP/1.0 200 Connection established\r\n\r\n"s + kIdentification}}});
  TKvSocket s;
  UseHttpProxy(s, proxy.Port(), "ssh.example", 22);
  ASSERT_EQ(s.Connect(3000), 0);
  EXPECT_EQ(s.State(), ssConnected);
  EXPECT_EQ(s.LastHTTPStatus(), 200);
  // CanReceive(0) must already be true here, because the identification came in with the proxy's
  // reply and the socket has to keep those surplus bytes for the caller.
  EXPECT_TRUE(s.CanReceive(0));
  EXPECT_EQ(ReceiveExactly(s, std::strlen(kIdentification)), kIdentification);
  s.Close(false);
  // Both the CONNECT line and the Host header carry target:port, and the request ends with exactly
  // one blank line.
  EXPECT_EQ(
      proxy.Requests().at(0),
      "CONNECT ssh.example:22 HTTP/1.1\r\nHost: ssh.example:22\r\nUser-agent: Halvorkit\r\n\r\n");
}

TEST(WebTunnel, RequestForms) {
  struct Case {
    std::string target;
    int port;
    TKvWebTunnelAuthentication auth;
    std::string user, password, expected;
  } cases[] = {
      {"::1", 2222, wtaNoAuthentication, "", "",
       "CONNECT [::1]:2222 HTTP/1.1\r\nHost: [::1]:2222\r\nUser-agent: Halvorkit\r\n\r\n"},
      {"10.0.0.1", 443, wtaRequiresAuthentication, "user", "pass",
       "CONNECT 10.0.0.1:443 HTTP/1.1\r\nHost: 10.0.0.1:443\r\nUser-agent: Halvorkit\r\n"
       "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n"},
      {"h", 70000, wtaRequiresAuthentication, "user", "",  // empty password: no credentials
       "CONNECT h:4464 HTTP/1.1\r\nHost: h:4464\r\nUser-agent: Halvorkit\r\n\r\n"},
      {"h", 1, wtaNoAuthentication, "user", "pass",  // credentials only when required
       "CONNECT h:1 HTTP/1.1\r\nHost: h:1\r\nUser-agent: Halvorkit\r\n\r\n"},
  };
  // An IPv6 literal target is wrapped in brackets. Port 70000 comes out as 4464 (70000 - 65536),
  // so only the low 16 bits of the port are sent. An empty password suppresses Proxy-Authorization
  // even when authentication is required, and credentials are ignored unless authentication is
  // required.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // The second argument is the closeAtEnd flag of UnfinishedRepliesFailAtOnce, set here so the
    // proxy closes after its last piece.
    ScriptedProxy proxy({{0, {"HTTP/1.1 200 OK\r\n\r\n"}}}, true);
    TKvSocket s;
    UseHttpProxy(s, proxy.Port(), c.target, c.port);
    s.SetWebTunnelAuthentication(c.auth);
    s.SetWebTunnelUserId(c.user);
    s.SetWebTunnelPassword(c.password);
    EXPECT_EQ(s.Connect(3000), 0);
    EXPECT_EQ(proxy.Requests().at(0), c.expected);
  }
}

TEST(WebTunnel, ReplyVerdicts) {
  struct Case {
    std::vector<std::string> pieces;
    int result;
    int status;
  } cases[] = {
      {{"HTTP/1.1 200 OK\r\n", "Via: x\r\n", "\r\n"}, 0, 200},  // split over three reads
      {{"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n"},
       -1,
       407},
      {{"HTTP/1.1 403 Forbidden\r\n\r\n"}, -1, 403},
      {{"HTTP/2.0 200 OK\r\n\r\n"}, -1, 200},  // only version 1.0 and 1.1
      {{"HTTP/1.1\r\n\r\n"}, -1, 0},           // fewer than 12 bytes
      {{"HTTP/1.0 200\r\n\r\n"}, 0, 200},      // no reason phrase
      // A status line that cannot be read is no success, whatever its digits say.
      {{"HTTP/x.1 200 OK\r\n\r\n"}, -1, 0},
      {{"HTTP/1.1 2OO OK\r\n\r\n"}, -1, 0},
      {{"HTTP/1.1 20 OK\r\n\r\n"}, -1, 0},
      {{"HTTP/1.1 2000 OK\r\n\r\n"}, -1, 0},
      {{"XTTP/1.1 200 OK\r\n\r\n"}, -1, 0},
      {{"SSH-2.0-x 200 OK\r\n\r\n"}, -1, 0},
      {{"HTTP/1:1 200 OK\r\n\r\n"}, -1, 0},
  };
  // The status is kept whenever a well-formed 1.0 or 1.1 status line gave a three-digit code, even
  // when Connect fails: 407 and 403 are kept. HTTP/2.0 fails with 200 kept. A malformed or
  // too-short line leaves it 0. Only 200 with version 1.0 or 1.1 gives 0, even when the reply
  // arrives in three reads or lacks a reason phrase.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pieces[0]);
    ScriptedProxy proxy({{0, c.pieces}}, true);
    TKvSocket s;
    UseHttpProxy(s, proxy.Port(), "target", 22);
    EXPECT_EQ(s.Connect(3000), c.result);
    EXPECT_EQ(s.LastHTTPStatus(), c.status);
    // A failed Connect leaves the socket in ssNone, not half-open at the proxy.
    EXPECT_EQ(s.State(), c.result == 0 ? ssConnected : ssNone);
  }
}

// Without a time limit, a proxy that closes early or fills the reply buffer with header
// lines must still end the exchange at once.
TEST(WebTunnel, UnfinishedRepliesFailAtOnce) {
  // The 17-byte status line plus 1100 header bytes is more than the 1024 bytes the case name
  // mentions. No blank line ever follows, so only a full reply buffer can end this reply.
  const std::string endless = "HTTP/1.1 200 OK\r\n" + std::string(1100, 'h');
  struct Case {
    const char* name;
    std::string reply;
    bool closeAtEnd;
  } cases[] = {
      {"closed before the blank line", "HTTP/1.1 200 OK\r\nVia: x\r\n", true},
      {"1024 bytes without a blank line", endless, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case closes after its piece. The second keeps the connection open, so only the
    // full-buffer rule can stop it.
    ScriptedProxy proxy({{0, {c.reply}}}, c.closeAtEnd);
    TKvSocket s;
    UseHttpProxy(s, proxy.Port(), "target", 22);
    const std::uint32_t start = GetTickCount();
    // Connect(0) sets no deadline, so the 3000 ms bound below shows that the reply itself ended
    // the exchange, not a timer.
    EXPECT_EQ(s.Connect(0), -1);
    EXPECT_LT(TickDiff(start, GetTickCount()), 3000u);
    EXPECT_EQ(s.State(), ssNone);
  }
}

TEST(WebTunnel, SilentProxyTimesOut) {
  // A step with no pieces: the proxy accepts but never answers, so only the 300 ms timeout can end
  // Connect.
  ScriptedProxy proxy({ProxyStep{0, {}}});
  TKvSocket s;
  UseHttpProxy(s, proxy.Port(), "target", 22);
  const std::uint32_t start = GetTickCount();
  EXPECT_EQ(s.Connect(300), -1);
  // The bound is 290 rather than 300 to allow for tick granularity. It shows that Connect waited
  // out its timeout instead of failing early.
  EXPECT_GE(TickDiff(start, GetTickCount()), 290u);
  EXPECT_EQ(s.State(), ssNone);
}

TEST(WebTunnel, ProxyNotListening) {
  TKvSocket s;
  UseHttpProxy(s, pelorin::testing::FreeTcpPort(), "target", 22);
  EXPECT_EQ(s.Connect(1000), -1);
  EXPECT_EQ(s.Address(), "target");  // the target is restored after trying the proxy
  EXPECT_EQ(s.Port(), 22);
}

TEST(Socks4, RequestFormsAndTheBytesAfterTheReply) {
  struct Case {
    std::string target;
    bool resolveAtProxy;
    std::string expected;
  } cases[] = {
      {"10.1.2.3", false,
       "\x04\x01\x12\x34\x0a\x01\x02\x03"
       "bob\0"s},
      {"10.1.2.3", true,
       "\x04\x01\x12\x34\x0a\x01\x02\x03"
       "bob\0"s},  // numeric: never 4a
      {"target.example", true,
       "\x04\x01\x12\x34\x00\x00\x00\xff"
       "bob\0target.example\0"s},
      {"localhost", false,
       "\x04\x01\x12\x34\x7f\x00\x00\x01"
       "bob\0"s},  // resolved here
  };
  // resolveAtProxy only matters for names. A numeric target is sent as its address bytes either
  // way. A name resolved at the proxy is appended after the user code and its zero byte. localhost
  // without proxy resolution is looked up here as 127.0.0.1. Port 0x1234 appears as \x12\x34, high
  // byte first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // The step is sized to the expected request. The reply is followed at once by the
    // identification, which must survive the handshake.
    ScriptedProxy proxy(
        {{c.expected.size(), {"\x00\x5a\x00\x00\x00\x00\x00\x00"s + kIdentification}}});
    TKvSocket s;
    UseSocks(s, kvSocks4, proxy.Port(), c.target, 0x1234);
    s.SetSocksUserCode("bob");
    s.SetSocksResolveAddress(c.resolveAtProxy);
    ASSERT_EQ(s.Connect(3000), 0);
    EXPECT_EQ(ReceiveExactly(s, std::strlen(kIdentification)), kIdentification);
    s.Close(false);
    EXPECT_EQ(proxy.Requests().at(0), c.expected);
  }
}

TEST(Socks4, RejectedAndShortReplies) {
  struct Case {
    std::vector<std::string> pieces;
    int result;
  } cases[] = {
      {{"\x00\x5b\x00\x00\x00\x00\x00\x00"s}, -1},      // request rejected
      {{"\x00\x5a\x00\x00"s, "\x00\x00\x00\x00"s}, 0},  // granted, reply split in two
      {{"\x00\x5a\x00"s}, -1},                          // closed mid-reply
  };
  for (const Case& c : cases) {
    ScriptedProxy proxy({{9, c.pieces}}, true);
    TKvSocket s;
    UseSocks(s, kvSocks4, proxy.Port(), "10.1.2.3", 80);
    // Only a granted reply yields 0, even when it arrives in two reads. A rejection and a reply
    // cut off by close both give -1.
    EXPECT_EQ(s.Connect(3000), c.result);
    EXPECT_EQ(s.State(), c.result == 0 ? ssConnected : ssNone);
  }
}

TEST(Socks5, UserCodeOfferedButProxyChoosesNoAuthentication) {
  const std::string connect = "\x05\x01\x00\x01\x7f\x00\x00\x01\x00\x16"s;
  ScriptedProxy proxy(
      {{4, {"\x05\x00"s}},
       {connect.size(), {"\x05\x00\x00\x01\x7f\x00\x00\x01\x12\x34"s + kIdentification}}});
  TKvSocket s;
  UseSocks(s, kvSocks5, proxy.Port(), "127.0.0.1", 22);
  s.SetSocksAuthentication(saUsercode);
  s.SetSocksUserCode("alice");
  s.SetSocksPassword("secret");
  ASSERT_EQ(s.Connect(3000), 0);
  EXPECT_EQ(ReceiveExactly(s, std::strlen(kIdentification)), kIdentification);
  s.Close(false);
  const auto& requests = proxy.Requests();
  // The greeting is four bytes here, not the three-byte greeting of FailuresAndRefusals, because a
  // user code is set. The proxy's reply decides what comes next, not the socket's settings.
  EXPECT_EQ(requests.at(0), "\x05\x02\x00\x02"s);
  EXPECT_EQ(requests.at(1), connect);  // no user name was sent
}

TEST(Socks5, UserPasswordAndAddressForms) {
  struct Case {
    std::string target;
    bool resolveAtProxy;
    std::string connectRequest;
    std::string connectReply;  // followed by "extra"
  } cases[] = {
      {"192.168.1.2", true, "\x05\x01\x00\x01\xc0\xa8\x01\x02\x01\xbb"s,
       "\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00"s},
      {"::1", false, "\x05\x01\x00\x04"s + std::string(15, '\0') + "\x01\x01\xbb"s,
       "\x05\x00\x00\x04"s + std::string(18, '\0')},
      {"target.example", true, "\x05\x01\x00\x03\x0etarget.example\x01\xbb"s,
       "\x05\x00\x00\x03\x03"
       "abc\x00\x50"s},
  };
  // A dotted IPv4 target is sent as four bytes even with resolveAtProxy set, and ::1 as sixteen
  // bytes. A name resolved at the proxy is sent with a one-byte length, 14 for target.example.
  // Replies use the same address forms, so the socket must size the reply's address part by its
  // type.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // 14 is the login message for alice and secret: 1 + 1 + 5 + 1 + 6 bytes, as checked on
    // requests.at(1). The connect reply is split after three bytes and its rest is followed by
    // "extra".
    ScriptedProxy proxy({{4, {"\x05\x02"s}},
                         {14, {"\x01\x00"s}},
                         {c.connectRequest.size(),
                          {c.connectReply.substr(0, 3), c.connectReply.substr(3) + "extra"}}});
    TKvSocket s;
    UseSocks(s, kvSocks5, proxy.Port(), c.target, 443);
    s.SetSocksResolveAddress(c.resolveAtProxy);
    s.SetSocksAuthentication(saUsercode);
    s.SetSocksUserCode("alice");
    s.SetSocksPassword("secret");
    ASSERT_EQ(s.Connect(3000), 0);
    // Receiving exactly "extra" shows the handshake read the reply to its last byte and no
    // further.
    EXPECT_EQ(ReceiveExactly(s, 5), "extra");
    s.Close(false);
    const auto& requests = proxy.Requests();
    EXPECT_EQ(requests.at(1),
              "\x01\x05"
              "alice\x06"
              "secret"s);
    EXPECT_EQ(requests.at(2), c.connectRequest);
  }
}

TEST(Socks5, FailuresAndRefusals) {
  const std::string greeting = "\x05\x01\x00"s;
  const std::string connect = "\x05\x01\x00\x01\x0a\x00\x00\x01\x00\x50"s;
  struct Case {
    const char* name;
    std::vector<ProxyStep> steps;
    int result;
  } cases[] = {
      {"no acceptable method", {{3, {"\x05\xff"s}}}, -1},
      {"a method not offered", {{3, {"\x05\x02"s}}}, -1},
      {"not a SOCKS 5 reply", {{3, {"\x04\x00"s}}}, -1},
      {"connection refused",
       {{3, {"\x05\x00"s}}, {connect.size(), {"\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00"s}}},
       5},
      {"refusal code alone, then close", {{3, {"\x05\x00"s}}, {connect.size(), {"\x05\x02"s}}}, 2},
      {"unknown address type",
       {{3, {"\x05\x00"s}}, {connect.size(), {"\x05\x00\x00\x07\x00\x00"s}}},
       -1},
      {"closed mid-reply", {{3, {"\x05\x00"s}}, {connect.size(), {"\x05\x00\x00\x01\x00"s}}}, -1},
  };
  // When the proxy's reply carries a refusal code, Connect returns that code (5, 2). Protocol
  // errors and replies cut short return -1. Every case ends in ssNone after sending the one-method
  // greeting.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedProxy proxy(c.steps, true);
    TKvSocket s;
    UseSocks(s, kvSocks5, proxy.Port(), "10.0.0.1", 80);
    EXPECT_EQ(s.Connect(3000), c.result);
    EXPECT_EQ(s.State(), ssNone);
    EXPECT_EQ(proxy.Requests().at(0), greeting);
  }
}

TEST(Socks5, OverlongFieldsFailWithoutSending) {
  // The proxy asks for user and password. A 256-byte user code cannot be encoded, so Connect fails
  // before the login message and only the greeting is recorded.
  ScriptedProxy proxy({{4, {"\x05\x02"s}}}, true);
  TKvSocket s;
  UseSocks(s, kvSocks5, proxy.Port(), "10.0.0.1", 80);
  s.SetSocksAuthentication(saUsercode);
  s.SetSocksUserCode(std::string(256, 'u'));  // does not fit the one-byte length
  s.SetSocksPassword("p");
  EXPECT_EQ(s.Connect(3000), -1);
  EXPECT_EQ(proxy.Requests().size(), 1u);
}

// Fields that do not fit their one-byte length are refused before anything of them is sent:
// the step after the greeting reads nothing but the close.
TEST(Socks5, OverlongNamesAndPasswordsAreNotSent) {
  const std::string longText(256, 'x');
  struct Case {
    const char* name;
    std::string user, password, target;
    std::string greetingReply;
  } cases[] = {
      {"user name of 256 bytes", longText, "p", "10.0.0.1", "\x05\x02"s},
      {"password of 256 bytes", "u", longText, "10.0.0.1", "\x05\x02"s},
      {"target name of 256 bytes, resolved at the proxy", "", "", longText, "\x05\x00"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The greeting is 3 bytes with no user code and 4 bytes when a user code adds a second method.
    // The one-byte step after it can only record the close.
    ScriptedProxy proxy({{c.user.empty() ? 3u : 4u, {c.greetingReply}}, {1, {}}}, true);
    TKvSocket s;
    UseSocks(s, kvSocks5, proxy.Port(), c.target, 80);
    // Forcing resolution at the proxy makes the 256-byte target travel as a name, so it meets the
    // one-byte length instead of a local lookup.
    s.SetSocksResolveAddress(true);
    if (!c.user.empty()) {
      s.SetSocksAuthentication(saUsercode);
      s.SetSocksUserCode(c.user);
      s.SetSocksPassword(c.password);
    }
    EXPECT_EQ(s.Connect(3000), -1);
    EXPECT_EQ(s.State(), ssNone);
    const auto& requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], "");
  }
}

// A zero byte would end a SOCKS 4 field early and let the rest be read as another field.
TEST(Socks4, ZeroBytesInFieldsAreRefusedBeforeSending) {
  struct Case {
    const char* name;
    std::string user, target;
  } cases[] = {
      {"user code", "bob\0evil"s, "10.1.2.3"},
      {"target name sent to the proxy", "bob", "target\0.example"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The one-byte step would record any request byte. An empty record shows nothing at all was
    // sent.
    ScriptedProxy proxy({{1, {}}}, true);
    TKvSocket s;
    UseSocks(s, kvSocks4, proxy.Port(), c.target, 80);
    s.SetSocksUserCode(c.user);
    // Resolving at the proxy puts the target name into the request, where its zero byte would
    // matter.
    s.SetSocksResolveAddress(true);
    EXPECT_EQ(s.Connect(3000), -1);
    EXPECT_EQ(s.State(), ssNone);
    EXPECT_EQ(proxy.Requests().at(0), "");
  }
}

// A line break in the CONNECT target would let it add header lines of its own.
TEST(WebTunnel, LineBreaksAndZeroBytesInTheTargetAreRefusedBeforeSending) {
  // Covers CRLF, a bare LF, a bare CR, and an embedded zero that the s suffix keeps in the string.
  const std::string targets[] = {"target\r\nX-Injected: 1", "target\nX", "target\rX", "target\0X"s};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    ScriptedProxy proxy({{1, {}}}, true);
    TKvSocket s;
    UseHttpProxy(s, proxy.Port(), target, 22);
    EXPECT_EQ(s.Connect(3000), -1);
    EXPECT_EQ(s.State(), ssNone);
    EXPECT_EQ(proxy.Requests().at(0), "");
  }
}

// A SOCKS 5 proxy with a login whose every answer takes about 60 % of the timeout: each step
// alone fits, all three do not, and the timeout covers the whole Connect. The same script
// without a timeout succeeds, so the failure is the deadline's.
TEST(Socks5, TimeoutCoversAllStepsTogether) {
  constexpr int kTimeoutMs = 1000;
  // Pieces go out 50 ms apart: twelve empty pieces hold an answer back about 600 ms.
  const auto slowly = [](std::string answer) {
    std::vector<std::string> pieces(12);
    pieces.push_back(std::move(answer));
    return pieces;
  };
  const std::string connect = "\x05\x01\x00\x01\x0a\x00\x00\x01\x00\x50"s;
  const auto script = [&] {
    // 7 is the login message for al and pw: 1 + 1 + 2 + 1 + 2 bytes. At about 600 ms per step, the
    // three steps take about 1800 ms, past 1000 ms, although each step alone fits.
    return std::vector<ProxyStep>{
        {4, slowly("\x05\x02"s)},
        {7, slowly("\x01\x00"s)},
        {connect.size(), slowly("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00"s)}};
  };
  // The pass without a deadline runs first and must succeed with the same script. That shows the
  // later failure comes from the deadline.
  for (const int timeout : {0, kTimeoutMs}) {
    SCOPED_TRACE(timeout);
    ScriptedProxy proxy(script());
    TKvSocket s;
    UseSocks(s, kvSocks5, proxy.Port(), "10.0.0.1", 80);
    s.SetSocksAuthentication(saUsercode);
    s.SetSocksUserCode("al");
    s.SetSocksPassword("pw");
    if (timeout == 0) {
      EXPECT_EQ(s.Connect(0), 0);
      s.Close(false);
    } else {
      EXPECT_EQ(s.Connect(timeout), -1);
      EXPECT_EQ(s.State(), ssNone);
    }
  }
}
