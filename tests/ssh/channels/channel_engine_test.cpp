// Channels against a scripted server: the open request and numbering, confirmation and
// refusal, sending within the peer's window and maximum packet, window adjustments both ways,
// the close handshake, channel and global requests, channels the server opens, and the
// malformed or hostile messages the engine must refuse or survive.
#include <gtest/gtest.h>

#include <algorithm>

#include "ssh/SSHError.h"
#include "tests/ssh/peer/ScriptedSession.h"

using namespace pelorin;
using namespace pelorin::testing;

namespace {

// Only the message number byte; callers append the encoded fields.
ByteString Msg(std::uint8_t number) { return ByteString(1, char(number)); }

// Each test starts from an authenticated session with one local-forward tunnel that shares a list
// with the client; the callbacks set up here collect what the engine reports into the member
// vectors and strings, which the tests check afterwards.
class Channels : public ::testing::Test {
 protected:
  void SetUp() override {
    s.client.OnError = [this](TKvSSHClass&, int code) { errors.push_back(code); };
    // Assigned, not appended, so `debug` holds only the most recent debug text.
    s.client.OnDebugData = [this](TKvSSHClass&, const void* b, int n) {
      debug.assign(static_cast<const char*>(b), n);
    };
    s.Authenticate();
    ASSERT_TRUE(s.client.Active());
    tunnel.ToHost = "127.0.0.1";
    tunnel.ToPort = 3128;
    tunnel.SetTunnelList(&list);
    s.client.SetTunnelList(&list);
    // The tests expect this to run only for channels whose confirmation was accepted; each such
    // channel is recorded in `opened` and gets data and close handlers.
    tunnel.OnOpen = [this](TKvCustomSSHTunnel&, TKvSSHTunnelConnection& c) {
      opened.push_back(&c);
      c.OnData = [this](TKvSSHTunnelConnection&, const void* b, int n) {
        received.append(static_cast<const char*>(b), n);
      };
      c.OnChannelClose = [this](TKvSSHTunnelConnection&, int type) { closes.push_back(type); };
    };
    // Records the refusal reason together with the pointer passed to Open, so a test can tell
    // which request was refused.
    tunnel.OnError = [this](TKvCustomSSHTunnel&, int reason, void* data) {
      refusals.emplace_back(reason, data);
    };
  }

  // Opens a channel and returns the fields of its CHANNEL_OPEN after the message number.
  ByteString Open(void* data = nullptr) {
    tunnel.Open(data);
    // s.Next() yields the number and fields of the next packet the client sent; the expectation
    // flags anything other than CHANNEL_OPEN.
    const auto [number, body] = s.Next();
    EXPECT_EQ(number, SSH_MSG_CHANNEL_OPEN);
    return body;
  }
  // `local` is our channel number, which the server echoes as recipient; `remote` is the server's
  // number, which our later messages must carry.
  void Confirm(std::uint32_t local, std::uint32_t remote, std::uint32_t window,
               std::uint32_t maxPacket) {
    s.Send(Msg(SSH_MSG_CHANNEL_OPEN_CONFIRMATION) + WriteUINT32(local) + WriteUINT32(remote) +
           WriteUINT32(window) + WriteUINT32(maxPacket));
  }
  // An open, confirmed channel (the server's number is `remote`).
  TKvSSHTunnelConnection& Opened(std::uint32_t window = 1 << 20, std::uint32_t maxPacket = 32768,
                                 std::uint32_t remote = 7) {
    Open();
    remote_ = remote;
    // ChannelCounter() is the number given to the channel just opened, so the confirmation names
    // it; `remote_` is kept so DataBlocks can check each data packet's recipient.
    Confirm(std::uint32_t(s.client.ChannelCounter()), remote, window, maxPacket);
    EXPECT_FALSE(opened.empty());
    return *opened.back();
  }
  // Sizes of the CHANNEL_DATA packets the client sent, stopping at the first other message.
  std::vector<std::size_t> DataBlocks(ByteString* collected = nullptr) {
    std::vector<std::size_t> sizes;
    while (s.peer.Unread() > 0) {
      const auto [number, body] = s.Next();
      if (number != SSH_MSG_CHANNEL_DATA) {
        others.push_back(number);
        break;
      }
      TSSHWireReader r(body);
      EXPECT_EQ(r.UINT32(), remote_);
      // The length prefix of the data string gives the block size; Rest() is its payload.
      const std::uint32_t n = r.UINT32();
      sizes.push_back(n);
      if (collected) collected->append(r.Rest());
    }
    return sizes;
  }

  TScriptedSession s;
  TKvSSHTunnelList list;
  TKvLocalPortForwardSSHTunnel tunnel;
  std::vector<TKvSSHTunnelConnection*> opened;
  std::vector<std::pair<int, void*>> refusals;
  std::vector<int> errors, closes, others;
  ByteString received, debug;
  std::uint32_t remote_ = 7;
};

TEST_F(Channels, OpenRequestCarriesTheFixedValuesAndNumbersRestartAtOne) {
  EXPECT_EQ(Open(), WriteString("direct-tcpip") + WriteUINT32(1) + WriteUINT32(32768) +
                        WriteUINT32(16384) + WriteString("127.0.0.1") + WriteUINT32(3128) +
                        WriteString("0.0.0.0") + WriteUINT32(0));
  tunnel.Open(nullptr, "10.1.2.3", 4242);
  const auto [number, body] = s.Next();
  EXPECT_EQ(body, WriteString("direct-tcpip") + WriteUINT32(2) + WriteUINT32(32768) +
                      WriteUINT32(16384) + WriteString("127.0.0.1") + WriteUINT32(3128) +
                      WriteString("10.1.2.3") + WriteUINT32(4242));
  for (std::uint32_t local : {1u, 2u}) {
    Confirm(local, 10 + local, 1000, 1000);
    // Each server CLOSE is answered by ours, and the close callback reports type 0 for both
    // channels.
    s.Send(Msg(SSH_MSG_CHANNEL_CLOSE) + WriteUINT32(local));
    EXPECT_EQ(s.Next().first, SSH_MSG_CHANNEL_CLOSE);
  }
  EXPECT_TRUE(s.client.Channels().empty());
  EXPECT_EQ(closes, (std::vector<int>{0, 0}));
  Open();
  EXPECT_EQ(s.client.ChannelCounter(), 1);
}

TEST_F(Channels, RefusalReachesTheTunnelAndTheSessionGoesOn) {
  int tag = 0;
  Open(&tag);
  // Reason 2 must reach the tunnel's OnError with the tag pointer. The description "Connection
  // refused" must reach both the debug text and ServerErrorText, and the session must not end.
  s.Send(Msg(SSH_MSG_CHANNEL_OPEN_FAILURE) + WriteUINT32(1) + WriteUINT32(2) +
         WriteString("Connection refused") + WriteString(""));
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0], std::make_pair(2, static_cast<void*>(&tag)));
  EXPECT_EQ(debug, "Connection refused");
  EXPECT_EQ(s.client.ServerErrorText(), "Connection refused");
  EXPECT_TRUE(s.client.Channels().empty());
  EXPECT_EQ(tunnel.ConnectionCount(), 0);
  EXPECT_TRUE(s.client.Active());
  EXPECT_TRUE(errors.empty());
}

TEST_F(Channels, DataHandedOverBeforeConfirmationLeavesWithIt) {
  Open();
  auto* channel = s.client.Channels().front();
  channel->SendData("early", 5);
  // Nothing can leave before the server's confirmation gives its number and window.
  EXPECT_EQ(s.peer.Unread(), 0u);
  Confirm(1, 7, 0, 32768);  // initial window 0 counts as 131072
  ByteString data;
  EXPECT_EQ(DataBlocks(&data), std::vector<std::size_t>{5});
  EXPECT_EQ(data, "early");
  // The five bytes sent come out of the 131072 window, so 131067 remain.
  EXPECT_EQ(channel->RemoteWindow, 131072u - 5);
}

TEST_F(Channels, SendingFollowsWindowAndMaximumPacketAndKeepsOrder) {
  // Window 40000 with packets of at most 16384: 16384 + 16384 + 7232 spend it exactly, leaving
  // 60000 of the 100000 bytes queued.
  TKvSSHTunnelConnection& c = Opened(40000, 16384);
  ByteString sent;
  for (int i = 0; i < 100000; ++i) sent += char('a' + i % 26);
  c.SendData(sent.data(), 100000);
  ByteString got;
  EXPECT_EQ(DataBlocks(&got), (std::vector<std::size_t>{16384, 16384, 7232}));
  EXPECT_EQ(c.SendBuffer.size(), 60000u);
  EXPECT_FALSE(c.CanSend());
  EXPECT_TRUE(c.HasBufferedData());
  c.SendData("NEW", 3);  // queued behind what waits
  // 60003 covers the 60000 queued bytes plus "NEW": three full packets of 16384 and one of 10851,
  // which leaves the window at zero with everything sent in order.
  s.Send(Msg(SSH_MSG_CHANNEL_WINDOW_ADJUST) + WriteUINT32(1) + WriteUINT32(60003));
  EXPECT_EQ(DataBlocks(&got), (std::vector<std::size_t>{16384, 16384, 16384, 10851}));
  EXPECT_EQ(got, sent + "NEW");
  EXPECT_FALSE(c.HasBufferedData());
  EXPECT_EQ(c.RemoteWindow, 0u);
}

TEST_F(Channels, RemoteWindowSaturatesAndTheOpenSshAdjustmentIsHalved) {
  TKvSSHTunnelConnection& c = Opened(0xFFFFFF00u);
  // 0xFFFFFF00 plus 0x1000 would pass 32 bits; the window stops at 0xFFFFFFFF instead of wrapping.
  s.Send(Msg(SSH_MSG_CHANNEL_WINDOW_ADJUST) + WriteUINT32(1) + WriteUINT32(0x1000));
  EXPECT_EQ(c.RemoteWindow, 0xFFFFFFFFu);
  c.RemoteWindow = 131072;
  // With the window reset to 131072, an adjustment of exactly 131072 must leave it at 131072.
  s.Send(Msg(SSH_MSG_CHANNEL_WINDOW_ADJUST) + WriteUINT32(1) + WriteUINT32(131072));
  EXPECT_EQ(c.RemoteWindow, 131072u);
}

TEST_F(Channels, LocalWindowIsToppedUpBelowTheMinimum) {
  Opened();
  const ByteString block(2000, 'x');
  // The channel starts with 32768: after 15 blocks 2768 remain and no adjustment goes out, while
  // the 16th leaves 768 and brings the top-up.
  for (int i = 0; i < 16; ++i) {  // 32000 received: the window fell below 2048 at the 16th
    s.Send(Msg(SSH_MSG_CHANNEL_DATA) + WriteUINT32(1) + WriteString(block));
    EXPECT_EQ(s.peer.Unread(), i == 15 ? 1u : 0u) << i;
  }
  const auto [number, body] = s.Next();
  EXPECT_EQ(number, SSH_MSG_CHANNEL_WINDOW_ADJUST);
  // The adjustment is addressed to the server's 7 and grants 2048000, so the window becomes 768 +
  // 2048000.
  EXPECT_EQ(body, WriteUINT32(7) + WriteUINT32(2048000));
  EXPECT_EQ(received.size(), 32000u);
  EXPECT_EQ(s.client.Channels().front()->LocalWindow, 32768 - 32000 + 2048000);
}

TEST_F(Channels, FlushingCloseWaitsForTheQueueAndPlainCloseDropsIt) {
  for (const bool flush : {true, false}) {
    SCOPED_TRACE(flush);
    // Window 100: of 300 queued bytes, 100 go at once and 200 wait.
    TKvSSHTunnelConnection& c = Opened(100);
    c.SendData(ByteString(300, 'q').data(), 300);
    EXPECT_EQ(DataBlocks(), std::vector<std::size_t>{100});
    // A flushing close holds EOF and CLOSE until the 200 waiting bytes can go after the 1000-byte
    // adjustment. A plain close drops those bytes and sends EOF and CLOSE at once.
    c.Close(flush);
    if (flush) {
      EXPECT_EQ(s.peer.Unread(), 0u);
      // Addressed by LocalChannel rather than a fixed number, because each round opens a new
      // channel.
      s.Send(Msg(SSH_MSG_CHANNEL_WINDOW_ADJUST) + WriteUINT32(std::uint32_t(c.LocalChannel)) +
             WriteUINT32(1000));
      EXPECT_EQ(DataBlocks(), std::vector<std::size_t>{200});
      // DataBlocks stopped at the EOF and put it in `others`.
      EXPECT_EQ(others.back(), SSH_MSG_CHANNEL_EOF);
    } else {
      EXPECT_EQ(s.Next().first, SSH_MSG_CHANNEL_EOF);
    }
    EXPECT_EQ(s.Next().first, SSH_MSG_CHANNEL_CLOSE);
    s.Send(Msg(SSH_MSG_CHANNEL_CLOSE) + WriteUINT32(std::uint32_t(c.LocalChannel)));
    // The server's CLOSE completes the handshake, and nothing more is sent.
    EXPECT_EQ(s.peer.Unread(), 0u);
  }
  EXPECT_TRUE(s.client.Channels().empty());
}

TEST_F(Channels, PeerEofIsAnsweredWithCloseAfterQueuedData) {
  TKvSSHTunnelConnection& c = Opened(10);
  // Window 10: ten bytes go, and "abc" waits.
  c.SendData("0123456789abc", 13);
  EXPECT_EQ(DataBlocks(), std::vector<std::size_t>{10});
  s.Send(Msg(SSH_MSG_CHANNEL_EOF) + WriteUINT32(1));
  EXPECT_EQ(s.peer.Unread(), 0u);  // "abc" was accepted: it goes first
  s.Send(Msg(SSH_MSG_CHANNEL_WINDOW_ADJUST) + WriteUINT32(1) + WriteUINT32(10));
  // Once the window opens, the three waiting bytes leave, then our EOF, then our CLOSE.
  EXPECT_EQ(DataBlocks(), std::vector<std::size_t>{3});
  EXPECT_EQ(others, (std::vector<int>{SSH_MSG_CHANNEL_EOF}));
  EXPECT_EQ(s.Next().first, SSH_MSG_CHANNEL_CLOSE);
  // An exit-signal request without want-reply, followed by the server's CLOSE, ends the channel.
  s.Send(Msg(SSH_MSG_CHANNEL_REQUEST) + WriteUINT32(1) + WriteString("exit-signal") +
         WriteBoolean(false) + WriteString("TERM") + WriteBoolean(false) + WriteString("bye") +
         WriteString(""));
  s.Send(Msg(SSH_MSG_CHANNEL_CLOSE) + WriteUINT32(1));
  EXPECT_EQ(closes,
            (std::vector<int>{0, 1}));  // our flushing close, then the peer's with exit-signal
  EXPECT_TRUE(s.client.Channels().empty());
}

// The server's EOF is answered with our CLOSE; if the session ends before the server's CLOSE
// comes, the channel's owner still hears of the close before the channel is freed.
TEST_F(Channels, SessionEndingAfterOurCloseStillReportsTheChannelClosed) {
  Opened();
  // The server's EOF makes us send CLOSE, but the close callback waits for the server's CLOSE.
  s.Send(Msg(SSH_MSG_CHANNEL_EOF) + WriteUINT32(1));
  EXPECT_EQ(s.Next().first, SSH_MSG_CHANNEL_CLOSE);
  EXPECT_TRUE(closes.empty());
  s.Send(Msg(8));  // a protocol error (a number no stage takes) ends the session
  EXPECT_EQ(errors, std::vector<int>{SSH_ERROR_INVALID_MESSAGE_CODE});
  // Ending the session delivers the outstanding close with type 0 and frees the channel.
  EXPECT_EQ(closes, std::vector<int>{0});
  EXPECT_TRUE(s.client.Channels().empty());
}

TEST_F(Channels, RequestsAndRepliesFromTheServer) {
  Opened();
  // A channel request we do not handle, with want-reply set, is answered with CHANNEL_FAILURE
  // addressed to the server's number 7.
  s.Send(Msg(SSH_MSG_CHANNEL_REQUEST) + WriteUINT32(1) + WriteString("keepalive@openssh.com") +
         WriteBoolean(true));
  auto [number, body] = s.Next();
  EXPECT_EQ(number, SSH_MSG_CHANNEL_FAILURE);
  EXPECT_EQ(body, WriteUINT32(7));
  // A global request without want-reply gets no answer at all.
  s.Send(Msg(SSH_MSG_GLOBAL_REQUEST) + WriteString("hostkeys-00@openssh.com") +
         WriteBoolean(false));
  EXPECT_EQ(s.peer.Unread(), 0u);
  s.Send(Msg(SSH_MSG_GLOBAL_REQUEST) + WriteString("keepalive@openssh.com") + WriteBoolean(true));
  EXPECT_EQ(s.Next().first, SSH_MSG_REQUEST_FAILURE);
  // A channel the server opens is refused; the reply carries the server's sender number 55 and
  // reason 1, while its description is not checked.
  s.Send(Msg(SSH_MSG_CHANNEL_OPEN) + WriteString("forwarded-tcpip") + WriteUINT32(55) +
         WriteUINT32(1000) + WriteUINT32(1000) + WriteString("x") + WriteUINT32(1) +
         WriteString("y") + WriteUINT32(2));
  std::tie(number, body) = s.Next();
  EXPECT_EQ(number, SSH_MSG_CHANNEL_OPEN_FAILURE);
  EXPECT_EQ(body.substr(0, 8), WriteUINT32(55) + WriteUINT32(1));
  // SendKeepAlive sends a keepalive channel request on the channel, without asking for a reply.
  s.client.SendKeepAlive(nullptr);
  std::tie(number, body) = s.Next();
  EXPECT_EQ(number, SSH_MSG_CHANNEL_REQUEST);
  EXPECT_EQ(body, WriteUINT32(7) + WriteString("keepalive@openssh.com") + WriteBoolean(false));
  // exit-status without want-reply stores its value in ExitStatus.
  s.Send(Msg(SSH_MSG_CHANNEL_REQUEST) + WriteUINT32(1) + WriteString("exit-status") +
         WriteBoolean(false) + WriteUINT32(3));
  EXPECT_EQ(s.client.Channels().front()->ExitStatus, 3);
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(s.client.Active());
}

// The alive probe is a global request that wants a reply (RFC 4254 section 4); replies are
// counted against the probes sent, and one nothing asked for is not.
TEST_F(Channels, AliveProbesWantARepliesAndCountThem) {
  Opened();
  // A reply that arrives before any probe was sent leaves the count at zero.
  s.Send(Msg(SSH_MSG_REQUEST_FAILURE));
  EXPECT_EQ(s.client.AliveProbeReplies(), 0u);
  s.client.SendAliveProbe();
  s.client.SendAliveProbe();
  for (int i = 0; i < 2; ++i) {
    const auto [number, body] = s.Next();
    EXPECT_EQ(number, SSH_MSG_GLOBAL_REQUEST);
    EXPECT_EQ(body, WriteString("keepalive@openssh.com") + WriteBoolean(true));
  }
  EXPECT_EQ(s.client.AliveProbesSent(), 2u);
  // Three replies arrive for two probes, and the count stops at 2.
  s.Send(Msg(SSH_MSG_REQUEST_FAILURE));
  s.Send(Msg(SSH_MSG_REQUEST_SUCCESS));
  s.Send(Msg(SSH_MSG_REQUEST_SUCCESS));
  EXPECT_EQ(s.client.AliveProbeReplies(), 2u);
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(s.client.Active());
}

TEST_F(Channels, ProtocolViolationsEndTheSession) {
  struct Case {
    const char* name;
    ByteString payload;
    int error;
  };
  // The overlong cases claim more bytes than the packet holds: 1000 with ten present, and 11 with
  // ten present for extended data type 1. The rest address channel 9, which was never opened, send
  // an exit-status that wants a reply, refuse the already confirmed channel 1, or open an x11
  // channel never asked for.
  const Case cases[] = {
      {"overlong data",
       Msg(SSH_MSG_CHANNEL_DATA) + WriteUINT32(1) + WriteUINT32(1000) + "only ten b", 6},
      {"overlong extended data",
       Msg(SSH_MSG_CHANNEL_EXTENDED_DATA) + WriteUINT32(1) + WriteUINT32(1) + WriteUINT32(11) +
           "ten bytes!",
       6},
      {"data for an unknown channel", Msg(SSH_MSG_CHANNEL_DATA) + WriteUINT32(9) + WriteString("x"),
       6},
      {"exit-status wanting a reply",
       Msg(SSH_MSG_CHANNEL_REQUEST) + WriteUINT32(1) + WriteString("exit-status") +
           WriteBoolean(true) + WriteUINT32(0),
       6},
      {"request for an unknown channel",
       Msg(SSH_MSG_CHANNEL_REQUEST) + WriteUINT32(9) + WriteString("x") + WriteBoolean(true), 102},
      {"EOF for an unknown channel", Msg(SSH_MSG_CHANNEL_EOF) + WriteUINT32(9), 6},
      {"x11 never asked for",
       Msg(SSH_MSG_CHANNEL_OPEN) + WriteString("x11") + WriteUINT32(1) + WriteUINT32(1) +
           WriteUINT32(1),
       200},
      {"open failure for an unknown channel",
       Msg(SSH_MSG_CHANNEL_OPEN_FAILURE) + WriteUINT32(9) + WriteUINT32(2) + WriteString("") +
           WriteString(""),
       6},
      {"open failure for a confirmed channel",
       Msg(SSH_MSG_CHANNEL_OPEN_FAILURE) + WriteUINT32(1) + WriteUINT32(2) + WriteString("") +
           WriteString(""),
       6},
      {"request success for an unknown channel", Msg(SSH_MSG_CHANNEL_SUCCESS) + WriteUINT32(9), 6},
      {"request failure for an unknown channel", Msg(SSH_MSG_CHANNEL_FAILURE) + WriteUINT32(9), 6},
  };
  // Each case gets a fresh session, because each violation ends the session it arrives on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedSession fresh;
    std::vector<int> codes;
    fresh.client.OnError = [&codes](TKvSSHClass&, int code) { codes.push_back(code); };
    fresh.Authenticate();
    TKvSSHTunnelList l;
    TKvLocalPortForwardSSHTunnel t;
    t.SetTunnelList(&l);
    fresh.client.SetTunnelList(&l);
    t.Open(nullptr);
    fresh.Next();
    fresh.Send(Msg(SSH_MSG_CHANNEL_OPEN_CONFIRMATION) + WriteUINT32(1) + WriteUINT32(7) +
               WriteUINT32(1000) + WriteUINT32(1000));
    fresh.Send(c.payload);
    // Exactly one error, with the case's code, and the session closed.
    EXPECT_EQ(codes, std::vector<int>{c.error});
    EXPECT_EQ(fresh.client.SessionState(), TSSHSessionState::Closed);
  }
}

TEST_F(Channels, ServerChannelNumberThatCannotBeHeldIsMalformed) {
  Open();
  Confirm(1, 0xFFFFFFFFu, 1000, 1000);  // would read back as "not yet confirmed"
  // The confirmation is rejected with error 6, OnOpen never runs and the session closes.
  EXPECT_EQ(errors, std::vector<int>{6});
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(s.client.SessionState(), TSSHSessionState::Closed);
}

TEST_F(Channels, HostileMaximumPacketStillProgresses) {
  struct Case {
    std::uint32_t maxPacket;
    std::vector<std::size_t> blocks;
  };
  // A maximum packet of 0 still moves data one byte at a time; 0x80000000 and 0xFFFFFFFF send the
  // three bytes in one packet.
  const Case cases[] = {{0, {1, 1, 1}}, {0x80000000u, {3}}, {0xFFFFFFFFu, {3}}};
  std::uint32_t remote = 20;
  for (const Case& c : cases) {
    // Each case opens another channel with a new server number from 21 up, so DataBlocks checks
    // the recipient of the newest one.
    TKvSSHTunnelConnection& channel = Opened(1 << 20, c.maxPacket, ++remote);
    channel.SendData("abc", 3);
    EXPECT_EQ(DataBlocks(), c.blocks) << c.maxPacket;
  }
  TKvSSHTunnelConnection& big = Opened(1 << 20, 0x80000000u, ++remote);
  const ByteString data(300000, 'z');
  big.SendData(data.data(), int(data.size()));
  // A 0x80000000 maximum is still bounded: 300000 bytes leave as 131944 + 131944 + 36112.
  EXPECT_EQ(DataBlocks(), (std::vector<std::size_t>{131944, 131944, 36112}));
}

TEST_F(Channels, LastChannelClosingEndsTheSessionWhenAsked) {
  // With CloseIfNoActiveTunnels set, the server closing the only channel ends the session.
  s.client.CloseIfNoActiveTunnels = true;
  Opened();
  s.Send(Msg(SSH_MSG_CHANNEL_CLOSE) + WriteUINT32(1));
  EXPECT_EQ(s.client.SessionState(), TSSHSessionState::Closed);
  EXPECT_FALSE(s.client.Active());
}

}  // namespace

// A new channel grants 32768 bytes (RFC 4254 section 5.2: the server may send no more); a
// tenth of the largest window granted is tolerated beyond it, cumulatively.
TEST_F(Channels, DataBeyondTheGrantedWindowEndsTheSession) {
  // The 32768 window tolerates 3276 more, a tenth rounded down: 36044 bytes pass and 36045 end the
  // session. In the refilled case, the top-up after the first 32000 bytes leaves room for eight
  // packets of 250000. With ManualWindowReturn nothing is given back, so 32768 + 1000 + 2276 =
  // 36044 passes, and one byte more fails.
  struct Case {
    const char* name;
    bool manual;
    std::vector<std::size_t> packets;
    bool accepted;
  };
  const Case cases[] = {
      {"the window in one packet", false, {32768}, true},
      {"a tenth over in one packet", false, {32768 + 3276}, true},
      {"more than a tenth over", false, {32768 + 3277}, false},
      {"200000 bytes at once", false, {200000}, false},
      {"refilled window used again",
       false,
       {32000, 250000, 250000, 250000, 250000, 250000, 250000, 250000, 250000},
       true},
      {"manual: the window, then a tenth over", true, {32768, 1000, 2276}, true},
      {"manual: nothing returned, overshoot adds up", true, {32768, 1000, 2277}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedSession fresh;
    std::vector<int> codes;
    std::size_t delivered = 0;
    fresh.client.OnError = [&codes](TKvSSHClass&, int code) { codes.push_back(code); };
    fresh.Authenticate();
    TKvSSHTunnelList l;
    TKvLocalPortForwardSSHTunnel t;
    t.SetTunnelList(&l);
    fresh.client.SetTunnelList(&l);
    t.OnOpen = [&](TKvCustomSSHTunnel&, TKvSSHTunnelConnection& channel) {
      // Set at open, before any data arrives, so the manual cases never return window.
      channel.ManualWindowReturn = c.manual;
      channel.OnData = [&delivered](TKvSSHTunnelConnection&, const void*, int n) {
        delivered += std::size_t(n);
      };
    };
    t.Open(nullptr);
    fresh.Next();
    // Window 1000 applies to our sends and plays no part here.
    fresh.Send(Msg(SSH_MSG_CHANNEL_OPEN_CONFIRMATION) + WriteUINT32(1) + WriteUINT32(7) +
               WriteUINT32(1000) + WriteUINT32(1000));
    std::size_t sent = 0;
    for (std::size_t n : c.packets) {
      fresh.Send(Msg(SSH_MSG_CHANNEL_DATA) + WriteUINT32(1) + WriteString(ByteString(n, 'w')));
      // Only packets that arrive while the session is open are counted, so the offending packet is
      // left out of `sent`.
      if (fresh.client.SessionState() != TSSHSessionState::Closed) sent += n;
    }
    if (c.accepted) {
      EXPECT_TRUE(codes.empty());
      EXPECT_TRUE(fresh.client.Active());
      EXPECT_EQ(delivered, sent);
    } else {
      EXPECT_EQ(codes, std::vector<int>{6});
      EXPECT_EQ(fresh.client.SessionState(), TSSHSessionState::Closed);
      EXPECT_EQ(delivered, sent);  // nothing of the offending packet reached the consumer
      ByteString last;
      while (fresh.peer.Unread() > 0) last = fresh.peer.NextPacket();
      ASSERT_FALSE(last.empty());
      EXPECT_EQ(std::uint8_t(last[0]), SSH_MSG_DISCONNECT);
    }
  }
}

// A consumer that returns window as it consumes: nothing is granted on arrival, and however
// slowly it reads, the window in flight plus what it holds stays within one DefaultWindowSize.
TEST_F(Channels, ManuallyReturnedWindowBoundsWhatTheConsumerHolds) {
  constexpr int kWindow = 65536;
  // A LocalWindow of 768 after 32000 bytes shows the channel still opened with 32768; kWindow is
  // the limit the loop checks.
  s.client.DefaultWindowSize = kWindow;
  TKvSSHTunnelConnection& c = Opened();
  c.ManualWindowReturn = true;
  auto& channel = static_cast<TKvSSHClientTunnelConnection&>(c);

  for (int i = 0; i < 16; ++i)
    s.Send(Msg(SSH_MSG_CHANNEL_DATA) + WriteUINT32(1) + WriteString(ByteString(2000, 'x')));
  EXPECT_EQ(s.peer.Unread(), 0u) << "no window granted on arrival";
  EXPECT_EQ(c.LocalWindow, 768);

  // A server that always sends all the window it has, 5000 bytes a packet, to a consumer
  // reading 3000 bytes a step. The server's view of the window is built from the
  // adjustments it reads, as RFC 4254 describes.
  std::int64_t serverWindow = 768;
  // `held` starts at the 32000 bytes already delivered, none of them consumed or returned.
  std::size_t held = received.size(), consumed = 0, maxHeld = held;
  std::uint64_t next = 0, checked = 0;
  received.clear();  // the 'x' block is held, as `held` counts; only the lettered data is checked
  for (int step = 0; step < 400 && errors.empty(); ++step) {
    // The consumer reads up to 3000 bytes a step and returns exactly that much window.
    const std::size_t take = std::min<std::size_t>(3000, held);
    held -= take;
    consumed += take;
    channel.ReturnWindow(std::uint32_t(take));
    // Every adjustment the client sent is read and added to the server's window.
    while (s.peer.Unread() > 0) {
      const auto [number, body] = s.Next();
      ASSERT_EQ(number, SSH_MSG_CHANNEL_WINDOW_ADJUST);
      TSSHWireReader r(body);
      EXPECT_EQ(r.UINT32(), 7u);
      serverWindow += r.UINT32();
    }
    while (serverWindow > 0) {
      const std::size_t n = std::size_t(std::min<std::int64_t>(5000, serverWindow));
      ByteString block(n, '\0');
      // Bytes are lettered in sequence, so the check at the end can find any loss or reordering.
      for (char& ch : block) ch = char('a' + next++ % 26);
      s.Send(Msg(SSH_MSG_CHANNEL_DATA) + WriteUINT32(1) + WriteString(block));
      serverWindow -= std::int64_t(n);
      held += n;
    }
    maxHeld = std::max(maxHeld, held);
    // A negative LocalWindow counts as zero; held bytes plus the window still open must never
    // exceed 65536.
    EXPECT_LE(held + std::size_t(std::max(c.LocalWindow, 0)), std::size_t(kWindow)) << step;
  }
  for (char ch : received) EXPECT_EQ(ch, char('a' + checked++ % 26)) << checked;
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(checked, next);
  // 400 steps of 3000 make 1200000 bytes, so the server always refilled in time.
  EXPECT_EQ(consumed, 400u * 3000) << "the consumer never starved";
  EXPECT_LE(maxHeld, std::size_t(kWindow));
  // UnreturnedBytes is what was delivered but not yet returned, which equals what the consumer
  // holds.
  EXPECT_EQ(c.UnreturnedBytes, held);
}

// A channel closed before the server confirmed it: nothing leaves while it is unconfirmed,
// and with the confirmation the close goes out (without the data dropped with it), so the
// server's end is not left open.
TEST_F(Channels, CloseBeforeConfirmationGoesOutWithTheConfirmation) {
  Open();
  // Data given before confirmation is queued, then dropped by the plain close.
  auto* channel = s.client.Channels().front();
  channel->SendData("dropped", 7);
  channel->Close(false);
  EXPECT_EQ(s.peer.Unread(), 0u);
  Confirm(1, 7, 1000, 1000);
  std::vector<int> numbers;
  while (s.peer.Unread() > 0) {
    const auto [number, body] = s.Next();
    numbers.push_back(number);
    // Everything sent after the confirmation is addressed to the server's 7.
    EXPECT_EQ(body.substr(0, 4), WriteUINT32(7));
  }
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.back(), SSH_MSG_CHANNEL_CLOSE);
  // No CHANNEL_DATA is sent: the dropped bytes never leave, and CLOSE comes last.
  EXPECT_EQ(std::count(numbers.begin(), numbers.end(), SSH_MSG_CHANNEL_DATA), 0);
  // The server's CLOSE frees the channel.
  s.Send(Msg(SSH_MSG_CHANNEL_CLOSE) + WriteUINT32(1));
  EXPECT_TRUE(s.client.Channels().empty());
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(s.client.Active());
}

// Extended data (stderr of a session) reaches its own event with its type and counts against
// the window like ordinary data; replies to our requests on a known channel are taken quietly.
TEST_F(Channels, ExtendedDataIsDeliveredWithItsTypeAndRepliesForKnownChannelsAreTaken) {
  TKvSSHTunnelConnection& c = Opened();
  ByteString extended;
  c.OnExtendedData = [&extended](TKvSSHTunnelConnection&, const void* b, int n) {
    extended.append(static_cast<const char*>(b), n);
  };
  // Type 1 extended data goes to OnExtendedData; ordinary data goes to OnData.
  s.Send(Msg(SSH_MSG_CHANNEL_EXTENDED_DATA) + WriteUINT32(1) + WriteUINT32(1) +
         WriteString("to stderr"));
  s.Send(Msg(SSH_MSG_CHANNEL_DATA) + WriteUINT32(1) + WriteString("to stdout"));
  EXPECT_EQ(extended, "to stderr");
  EXPECT_EQ(received, "to stdout");
  EXPECT_EQ(static_cast<TKvSSHClientTunnelConnection&>(c).ExtendedDataType, 1);
  // Both nine-byte payloads come out of the 32768 window, leaving 32768 - 18.
  EXPECT_EQ(c.LocalWindow, 32768 - 18);
  // Replies for channel 1 get no answer and raise no error.
  s.Send(Msg(SSH_MSG_CHANNEL_SUCCESS) + WriteUINT32(1));
  s.Send(Msg(SSH_MSG_CHANNEL_FAILURE) + WriteUINT32(1));
  EXPECT_EQ(s.peer.Unread(), 0u);
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(s.client.Active());
}
