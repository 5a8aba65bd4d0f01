// zlib compression of packets: "zlib" from the keys on, "zlib@openssh.com" from the
// delayed start on, the inflate limit and broken streams.
#include <gtest/gtest.h>

#include "ssh/QBSSHClient.h"
#include "ssh/wire/WireEncoding.h"
#include "tests/ssh/engine/EngineSession.h"
#include "tests/ssh/peer/ScriptedSSHPeer.h"

using namespace pelorin;
using namespace pelorin::testing;

namespace {

// The fixed keys are 16 key, 16 IV and 20 MAC bytes per direction, with lower-case fills client to
// server and upper-case server to client, so only the compression name changes between tests.
struct Session : EngineSession {
  int ignored = 0;

  explicit Session(const std::string& compression) {
    client.AutoAdjustCiphers = false;
    client.Open();
    peer.Identify();
    TKexInitLists lists;
    lists.CompressionC2S = lists.CompressionS2C = compression;
    peer.Negotiate(lists);
    const TSSHDirectionKeys c2s{ByteString(16, 'k'), ByteString(16, 'i'), ByteString(20, 'm')};
    const TSSHDirectionKeys s2c{ByteString(16, 'K'), ByteString(16, 'I'), ByteString(20, 'M')};
    peer.EnterEncryption(client, c2s, s2c);
  }
  // Builds an SSH_MSG_IGNORE payload of 1 + n bytes: Ignore(3) is the message byte then "aaa".
  ByteString Ignore(std::size_t n, char fill = 'a') {
    return ByteString(1, char(SSH_MSG_IGNORE)) + ByteString(n, fill);
  }
  // The first byte is the message type for BeginPayload and the rest goes in raw, so the engine
  // frames and compresses the payload itself.
  void ClientSends(const ByteString& payload) {
    TSSHWireWriter w = client.BeginPayload(std::uint8_t(payload[0]));
    w.Raw(std::string_view(payload).substr(1));
    client.SendPayload(w);
  }
  // Reads the client's next packet, skips the message byte and the uint32 reason code, and returns
  // the description string.
  ByteString ClientDisconnectText() {
    const ByteString p = peer.NextPacket();
    TSSHWireReader r(std::string_view(p).substr(1));
    r.UINT32();
    return r.String();
  }
};

TEST(Compression, ZlibRunsFromTheKeysOnInBothDirections) {
  Session s("zlib");
  EXPECT_TRUE(s.client.CompressionActive());
  EXPECT_EQ(s.peer.NextPacket(),
            ByteString(1, char(SSH_MSG_SERVICE_REQUEST)) + WriteString("ssh-userauth"));
  // Each 60000-byte payload must reach the wire under 1000 bytes, and the peer echoes it back for
  // the client to inflate.
  for (int i = 0; i < 3; ++i) {  // one stream across packets (partial flush)
    const ByteString big = s.Ignore(60000, char('a' + i));
    s.ClientSends(big);
    EXPECT_LT(s.peer.Sends().back().size(), 1000u);
    EXPECT_EQ(s.peer.NextPacket(), big);
    s.peer.SendPacket(big);
  }
  // All three echoed packets together must stay under 3000 bytes on the wire.
  const std::size_t wire = s.peer.Queued();
  EXPECT_LT(wire, 3000u);
  s.peer.Pump();
  EXPECT_TRUE(s.errors.empty());
  // One packet after setup ends at sequence 3 in InflateLimit, so the three echoes here bring it
  // to 5.
  EXPECT_EQ(s.client.IncomingSequence(), 5u);
}

TEST(Compression, DelayedZlibStartsOnlyWhenAsked) {
  Session s("zlib@openssh.com");
  EXPECT_FALSE(s.client.CompressionActive());
  s.peer.NextPacket();
  const ByteString big = s.Ignore(20000);
  s.ClientSends(big);
  // Before the delayed start, a 20000-byte payload goes out uncompressed, so the wire form is
  // longer than the payload.
  EXPECT_GT(s.peer.Sends().back().size(), 20000u);  // plain until authentication
  EXPECT_EQ(s.peer.NextPacket(), big);

  // Both ends must switch on: the client by its own call, the peer in both directions.
  s.client.StartDelayedCompression();
  s.peer.StartCompression(true, true);
  EXPECT_TRUE(s.client.CompressionActive());
  s.ClientSends(big);
  EXPECT_LT(s.peer.Sends().back().size(), 1000u);
  EXPECT_EQ(s.peer.NextPacket(), big);
  s.peer.SendPacket(big);
  s.peer.Pump();
  EXPECT_TRUE(s.errors.empty());
}

TEST(Compression, NoneNeverCompresses) {
  Session s("none");
  s.client.StartDelayedCompression();
  EXPECT_FALSE(s.client.CompressionActive());
}

// The decompression buffer holds 132072 bytes; a payload that would inflate beyond it is
// an error, never cut short.
TEST(Compression, InflateLimit) {
  struct Case {
    std::size_t payload;
    int error;
  } cases[] = {{132072, 0}, {132073, 106}, {300000, 106}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    Session s("zlib");
    s.peer.NextPacket();
    s.peer.SendPacket(s.Ignore(c.payload - 1));
    s.peer.Pump();
    if (c.error == 0) {
      EXPECT_TRUE(s.errors.empty());
      EXPECT_EQ(s.client.IncomingSequence(), 3u);
    } else {
      EXPECT_EQ(s.errors, std::vector<int>{c.error});
      EXPECT_EQ(s.ClientDisconnectText(), "Decompression failed, inflate returned [-5]");
    }
  }
}

TEST(Compression, BrokenStreamIsFatal) {
  Session s("zlib");
  s.peer.NextPacket();
  // The client still inflates, so these raw bytes reach zlib as a stream it cannot read.
  s.peer.SetOutgoingCompression(false);  // raw bytes where a deflate stream is expected
  s.peer.SendPacket(ByteString(1, char(SSH_MSG_IGNORE)) + "\xff\xff\xff\xff not deflate");
  s.peer.Pump();
  EXPECT_EQ(s.errors, std::vector<int>{106});
  EXPECT_EQ(s.ClientDisconnectText(),
            "Decompression failed, inflate returned [-3]");  // Z_DATA_ERROR
}

}  // namespace
