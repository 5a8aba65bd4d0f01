// Binary packets before encryption and the dispatch by message number: padding, the
// header-only packet, size errors with their DISCONNECT, refused message numbers,
// DEBUG/IGNORE/UNIMPLEMENTED, the server's DISCONNECT, Close and the counters.
#include <gtest/gtest.h>

#include "ssh/QBSSHClient.h"
#include "ssh/wire/WireEncoding.h"
#include "tests/ssh/engine/EngineSession.h"
#include "tests/ssh/peer/ScriptedSSHPeer.h"

using namespace pelorin;
using namespace pelorin::testing;

namespace {

// Every test below starts from a fixture whose constructor opens the client and lets the scripted
// peer send its identification, so each case begins at the first binary packet with nothing yet
// read from the client.
struct Session : EngineSession {
  Session() {
    client.Open();
    peer.Identify();
  }
  // The DISCONNECT the client sent last: reason and description.
  std::pair<std::uint32_t, ByteString> ClientDisconnect() {
    // Takes the client's next packet and parses a DISCONNECT body: a uint32 reason, a description
    // string, then a trailing string that must be empty.
    const ByteString payload = peer.NextPacket();
    EXPECT_EQ(payload[0], char(SSH_MSG_DISCONNECT));
    TSSHWireReader r(std::string_view(payload).substr(1));
    const std::uint32_t reason = r.UINT32();
    ByteString description = r.String();
    EXPECT_EQ(r.String(), "");
    return {reason, description};
  }
  // Checks the single outcome every fatal error must have: exactly one reported code, matching
  // LastError, one DISCONNECT with reason 11 carrying the given text, one close event and the
  // Closed state.
  void ExpectFatal(int code, std::string_view message) {
    EXPECT_EQ(errors, std::vector<int>{code});
    EXPECT_EQ(client.LastError(), code);
    // ASSERT rather than EXPECT, so a missing DISCONNECT stops the check before NextPacket reads a
    // packet that is not there.
    ASSERT_EQ(peer.Unread(), 1u);
    const auto [reason, description] = ClientDisconnect();
    EXPECT_EQ(reason, 11u);
    EXPECT_EQ(description, message);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(client.SessionState(), TSSHSessionState::Closed);
  }
};

// Worked case: a 1-byte payload plus the 5 header bytes makes 6, so 10 bytes of padding are needed
// to reach 16; when the gap is below 4, a further 8-byte block is added.
TEST(Packets, PaddingFillsWholeBlocksWithAtLeastFourZeroBytes) {
  struct Case {
    std::size_t payload, padding;
  } cases[] = {
      {1, 10},  // NEWKEYS-sized: 16 bytes on the wire
      {3, 8},   // 5 + 3 already a block: a whole block, never 0
      {6, 5},   // 11 -> 16
      {8, 11},  // 13 -> 3 is below 4, so 3 + 8
      {9, 10},  // 14 -> 2 + 8
      {10, 9},  // 15 -> 1 + 8
      {100, 7},
  };
  // Each case uses a fresh session, so earlier cases leave nothing queued.
  for (const Case& c : cases) {
    Session s;
    ByteString payload(c.payload, 'p');
    // The first byte is set to the message number, so the expected payload equals what
    // BeginPayload writes followed by the raw remainder.
    payload[0] = char(SSH_MSG_IGNORE);
    TSSHWireWriter w = s.client.BeginPayload(SSH_MSG_IGNORE);
    w.Raw(payload.substr(1));
    s.client.SendPayload(w);
    EXPECT_EQ(s.peer.NextPacket(), payload);
    EXPECT_EQ(s.peer.LastPadding(), c.padding) << c.payload;
    const ByteString& plain = s.peer.LastPlainPacket();
    // Before encryption the whole packet, length field included, is a multiple of the 8-byte
    // block.
    EXPECT_EQ(plain.size() % 8, 0u);
    EXPECT_EQ(plain.substr(plain.size() - c.padding), ByteString(c.padding, '\0'));
  }
}

TEST(Packets, SequenceNumbersCountEveryPacketBothWays) {
  Session s;
  for (std::uint8_t message : {SSH_MSG_IGNORE, SSH_MSG_UNIMPLEMENTED, SSH_MSG_IGNORE})
    s.peer.SendPacket(ByteString(1, char(message)) + "data");
  s.peer.Pump();
  EXPECT_EQ(s.client.IncomingSequence(), 3u);
  // IGNORE and UNIMPLEMENTED get no reply, so the outgoing count stays at zero while all three
  // incoming packets are counted.
  EXPECT_EQ(s.client.OutgoingSequence(), 0u);
  EXPECT_TRUE(s.errors.empty());
  EXPECT_EQ(s.peer.Unread(), 0u);  // nothing is answered
}

TEST(Packets, DebugMessageReachesOnDebugData) {
  Session s;
  s.peer.SendPacket(ByteString(1, char(SSH_MSG_DEBUG)) + '\x01' + WriteString("hello") +
                    WriteString("en"));
  s.peer.Pump();
  EXPECT_EQ(s.debug, std::vector<ByteString>{"hello"});
  EXPECT_TRUE(s.errors.empty());
}

TEST(Packets, MalformedAndRefusedMessagesAreFatal) {
  struct Case {
    ByteString payload;
    int error;
  } cases[] = {
      {ByteString(1, char(SSH_MSG_DEBUG)) + '\x00' + WriteUINT32(50) + "short", 6},
      {ByteString(1, char(SSH_MSG_DEBUG)) + '\x00', 6},
      {ByteString(1, char(SSH_MSG_DISCONNECT)) + WriteUINT32(2), 6},
      {ByteString(1, char(SSH_MSG_SERVICE_REQUEST)) + WriteString("ssh-userauth"), 3},
      {ByteString(1, char(7)), 3},
      {ByteString(1, char(0)), 3},
      {ByteString(1, char(19)), 3},
      {ByteString(1, char(200)), 3},
      {ByteString(1, char(SSH_MSG_KEXINIT)) + ByteString(15, 'c'), 6},  // 16 bytes
      {ByteString(1, char(SSH_MSG_KEXINIT)) + ByteString(16, 'c') + WriteUINT32(9) + "ab", 6},
      {ByteString(1, char(SSH_MSG_NEWKEYS)), 6},  // no keys to put in force
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToHex(c.payload));
    Session s;
    s.peer.SendPacket(c.payload);
    s.peer.Pump();
    s.ExpectFatal(c.error, "Invalid packet");
  }
}

TEST(Packets, HeaderOnlyPacketAndSizeLimits) {
  struct Case {
    std::uint32_t packetLength;
    int error;  // 0: accepted
  } cases[] = {
      {0, 11},          {2, 11},  // rest negative: the header block holds more than the packet
      {12, 0},  // 16 bytes: complete in the header block... read with 8-byte blocks
      {263168 + 4, 11}, {263168 + 3, 0},  // the largest packet the receive buffer takes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packetLength);
    Session s;
    // The header is the length, a padding length of 4 and the IGNORE number; a rejected size sends
    // only this 8-byte header block, so the error must come from the header alone.
    ByteString packet = WriteUINT32(c.packetLength) + '\x04' + char(SSH_MSG_IGNORE);
    // For 12 the packet is 16 bytes: 1 padding-length byte, a 7-byte payload and 4 padding bytes,
    // read as two 8-byte blocks.
    if (c.error == 0)
      packet.resize(4 + c.packetLength, '\0');
    else
      packet.resize(8, '\0');
    s.peer.SendRaw(packet);
    s.peer.Pump();
    if (c.error == 0) {
      EXPECT_TRUE(s.errors.empty());
      EXPECT_EQ(s.client.IncomingSequence(), 1u);
    } else {
      s.ExpectFatal(c.error, "Invalid packet size");
    }
  }
}

TEST(Packets, PaddingCoveringThePayloadIsInvalid) {
  for (char padding : {'\x0b', '\xff'}) {  // payload of 0 bytes, or less
    Session s;
    // With length 12, padding 11 leaves 12 - 1 - 11 = 0 payload bytes, and padding 255 leaves a
    // negative count; both are refused.
    s.peer.SendRaw(WriteUINT32(12) + padding + ByteString(11, '\0'));
    s.peer.Pump();
    s.ExpectFatal(6, "Invalid packet");
  }
}

TEST(Packets, ServerDisconnectEndsTheSessionWithoutAnswer) {
  Session s;
  s.peer.SendPacket(TScriptedSSHPeer::Disconnect(2, "protocol error"));
  s.peer.SendPacket(ByteString(1, char(SSH_MSG_IGNORE)));  // never read
  s.peer.Pump();
  // The one reported error is 2, the same number as the reason in the server's DISCONNECT.
  EXPECT_EQ(s.errors, std::vector<int>{2});
  EXPECT_EQ(s.client.ServerCloseReason(), "protocol error");
  EXPECT_EQ(s.closed, 1);
  EXPECT_EQ(s.peer.Unread(), 0u);
  EXPECT_EQ(s.client.SessionState(), TSSHSessionState::Closed);
  // The IGNORE sent after the DISCONNECT is still queued, which shows the client stopped reading
  // once the session ended.
  EXPECT_GT(s.peer.Queued(), 0u);
}

TEST(Packets, CloseSendsOneDisconnectUnlessForced) {
  for (bool forced : {false, true}) {
    Session s;
    s.client.Close(forced);
    EXPECT_EQ(s.closed, 1);
    if (forced) {
      EXPECT_EQ(s.peer.Unread(), 0u);
    } else {
      ASSERT_EQ(s.peer.Unread(), 1u);
      const auto [reason, description] = s.ClientDisconnect();
      EXPECT_EQ(reason, 11u);
      EXPECT_EQ(description, "Connection closed");
    }
    // A second Close on a closed session neither fires the close event again nor sends anything.
    s.client.Close(false);  // already closed: nothing more
    EXPECT_EQ(s.closed, 1);
    EXPECT_EQ(s.peer.Unread(), 0u);
  }
}

TEST(Packets, FatalErrorDuringCloseSendsNoSecondDisconnect) {
  Session s;
  // This handler replaces the fixture's close counter, so it increments the count itself; its
  // FatalError runs while Close is already in progress.
  s.client.OnCloseConnection = [&](TKvSSHClass&) {
    ++s.closed;
    s.client.FatalError(6, "Invalid packet");
  };
  s.client.Close(false);
  // Only the DISCONNECT from Close goes out, and the nested FatalError reports no error.
  EXPECT_EQ(s.peer.Unread(), 1u);
  EXPECT_TRUE(s.errors.empty());
  EXPECT_EQ(s.closed, 1);
}

TEST(Packets, CountersCoverLinesAndPacketsAndRestartAtOpen) {
  Session s;
  s.peer.SendPacket(ByteString(1, char(SSH_MSG_IGNORE)));
  s.peer.Pump();
  s.client.Close(false);
  EXPECT_EQ(s.client.TotalBytesReceived(), 23u + 16u);  // "SSH-2.0-OpenSSH_9.2p1\r\n" + one packet
  // Exactly two sends are counted: 21 bytes for the first and the size of the recorded second
  // send.
  EXPECT_EQ(s.client.TotalBytesSent(), 21u + s.peer.Sends()[1].size());
  // Open resets both byte counters and the last error.
  s.client.Open();
  EXPECT_EQ(s.client.TotalBytesReceived(), 0u);
  EXPECT_EQ(s.client.TotalBytesSent(), 0u);
  EXPECT_EQ(s.client.LastError(), 0);
}

TEST(Packets, ReceiveOfNothingChangesNothing) {
  Session s;
  const auto calls = s.peer.ReceiveRequests.size();
  s.client.DataAvailable();
  ASSERT_EQ(s.peer.ReceiveRequests.size(), calls + 1);
  // With nothing available, the client asks for one 8-byte header block and processes nothing.
  EXPECT_EQ(s.peer.ReceiveRequests.back(), 8);  // one header block
  // The peer now hands over 3 bytes per read, so the 16-byte packet arrives in pieces and must
  // still be assembled into one packet.
  s.peer.ReadChunk = 3;
  s.peer.SendPacket(ByteString(1, char(SSH_MSG_IGNORE)));
  s.peer.Pump();
  EXPECT_EQ(s.client.IncomingSequence(), 1u);
}

}  // namespace
