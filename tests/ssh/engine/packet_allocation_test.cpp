// The packet path works in buffers the engine owns: once the streams run, framing,
// compression, MAC and encryption of outgoing packets and the checks of incoming ones
// allocate nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "ssh/QBSSHClient.h"
#include "tests/ssh/peer/ScriptedSSHPeer.h"
#include "tests/support/AllocationCounter.h"

using namespace pelorin;
using namespace pelorin::testing;

namespace {

TEST(PacketAllocation, SteadyStatePacketsAllocateNothing) {
  for (const char* compression : {"none", "zlib"}) {
    SCOPED_TRACE(compression);
    TSSHClientUnderTest client;
    TScriptedSSHPeer peer(client);
    client.AutoAdjustCiphers = false;
    client.Open();
    peer.Identify();
    TKexInitLists lists;
    lists.MacC2S = lists.MacS2C = "hmac-sha2-256";
    lists.CompressionC2S = lists.CompressionS2C = compression;
    peer.Negotiate(lists);
    peer.EnterEncryption(client, {ByteString(16, 'a'), ByteString(16, 'b'), ByteString(32, 'c')},
                         {ByteString(16, 'd'), ByteString(16, 'e'), ByteString(32, 'f')});
    peer.NextPacket();

    // Incoming packets prepared by the peer, then handlers that allocate nothing.
    ByteString incoming;
    for (int i = 0; i < 200; ++i)
      incoming += peer.FramePacket(ByteString(1, char(SSH_MSG_IGNORE)) + ByteString(30000, 'q'));
    std::size_t read = 0, sent = 0;
    client.OnReceive = [&](TKvSSHClass&, void* buffer, int maxSize, int& written) {
      const std::size_t n = std::min<std::size_t>(std::size_t(maxSize), incoming.size() - read);
      std::memcpy(buffer, incoming.data() + read, n);
      read += n;
      written = int(n);
    };
    client.OnSend = [&](TKvSSHClass&, const void*, int size) { sent += std::size_t(size); };
    const ByteString body(30000, 'z');
    const auto sendOne = [&] {
      TSSHWireWriter w = client.BeginPayload(SSH_MSG_IGNORE);
      w.Raw(body);
      client.SendPayload(w);
    };
    for (int i = 0; i < 5; ++i) {  // warm-up: streams and buffers reach their sizes
      sendOne();
      client.DataAvailable();
      client.DataAvailable();
    }
    const long before = AllocationCount();
    ASSERT_GT(before, 0);  // the counter sees the set-up
    for (int i = 0; i < 100; ++i) {
      sendOne();
      while (client.IncomingSequence() < std::uint32_t(10 + i) && read < incoming.size())
        client.DataAvailable();
    }
    EXPECT_EQ(AllocationCount() - before, 0);
    EXPECT_GT(sent, 0u);
    EXPECT_GE(client.IncomingSequence(), 100u);
  }
}

// Sending under the authenticated ciphers and an encrypt-then-MAC form: sealing happens in the
// packet buffer, no allocation per packet. (The scripted peer cannot read these framings, so
// the keys go in on our side only and the peer's NEWKEYS comes in clear.)
TEST(PacketAllocation, SealingUnderTheNewFramingsAllocatesNothing) {
  const struct {
    const char* cipher;
    const char* mac;
  } cases[] = {{"chacha20-poly1305@openssh.com", "hmac-sha1"},
               {"aes128-gcm@openssh.com", "hmac-sha1"},
               {"aes256-gcm@openssh.com", "hmac-sha1"},
               {"aes128-ctr", "hmac-sha2-512-etm@openssh.com"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cipher);
    TSSHClientUnderTest client;
    TScriptedSSHPeer peer(client);
    client.AutoAdjustCiphers = false;
    client.Open();
    peer.Identify();
    TKexInitLists lists;
    lists.CipherC2S = lists.CipherS2C = c.cipher;
    lists.MacC2S = lists.MacS2C = c.mac;
    peer.Negotiate(lists);
    client.InstallKeys({ByteString(64, 'a'), ByteString(16, 'b'), ByteString(64, 'c')},
                       {ByteString(64, 'd'), ByteString(16, 'e'), ByteString(64, 'f')});
    peer.SendPacket(ByteString(1, char(SSH_MSG_NEWKEYS)));
    peer.Pump();
    ASSERT_TRUE(client.EncryptionInForce());
    std::size_t sent = 0;
    client.OnSend = [&](TKvSSHClass&, const void*, int size) { sent += std::size_t(size); };
    const ByteString body(30000, 'z');
    const auto sendOne = [&] {
      TSSHWireWriter w = client.BeginPayload(SSH_MSG_IGNORE);
      w.Raw(body);
      client.SendPayload(w);
    };
    for (int i = 0; i < 5; ++i) sendOne();
    const long before = AllocationCount();
    ASSERT_GT(before, 0);
    for (int i = 0; i < 100; ++i) sendOne();
    EXPECT_EQ(AllocationCount() - before, 0);
    EXPECT_GT(sent, 100u * 30000u);  // every packet went out whole, tag included
  }
}

}  // namespace
