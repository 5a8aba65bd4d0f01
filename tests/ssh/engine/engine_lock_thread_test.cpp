// The engine's lock: one thread feeds received packets while another sends channel data;
// every packet leaves whole, in sequence-number order, under one cipher stream.
#include <gtest/gtest.h>

#include <thread>

#include "ssh/QBSSHClient.h"
#include "ssh/wire/WireEncoding.h"
#include "tests/ssh/peer/ScriptedSSHPeer.h"

using namespace pelorin;
using namespace pelorin::testing;

namespace {

TEST(EngineLock, ReceivingAndSendingThreadsKeepPacketsInOrder) {
  TSSHClientUnderTest client;
  TScriptedSSHPeer peer(client);
  TKvSSHTunnelList list;
  TKvLocalPortForwardSSHTunnel tunnel;
  client.SetTunnelList(&list);
  tunnel.SetTunnelList(&list);
  client.AutoAdjustCiphers = false;
  client.Open();
  peer.Identify();
  peer.Negotiate({});
  peer.EnterEncryption(client, {ByteString(16, 'a'), ByteString(16, 'b'), ByteString(20, 'c')},
                       {ByteString(16, 'd'), ByteString(16, 'e'), ByteString(20, 'f')});
  peer.NextPacket();  // SERVICE_REQUEST
  client.DoOpenConnection();
  tunnel.Open(nullptr);
  peer.NextPacket();  // CHANNEL_OPEN
  TKvSSHTunnelConnection* channel = client.Channels().at(0);
  channel->RemoteChannel = 4;
  channel->RemoteWindow = 0xFFFFFFFF;
  channel->RemoteMaxPacket = 1000;

  constexpr int kIncoming = 300, kChunks = 300, kChunk = 1500;
  for (int i = 0; i < kIncoming; ++i)
    peer.SendPacket(ByteString(1, char(SSH_MSG_IGNORE)) + ByteString(50, 'i'));
  peer.ReadChunk = 13;

  std::thread receiver([&] {
    for (int i = 0; i < 100000 && peer.Queued() > 0; ++i) client.DataAvailable();
  });
  std::thread sender([&] {
    const ByteString chunk(kChunk, 'x');
    for (int i = 0; i < kChunks; ++i) channel->SendData(chunk.data(), kChunk);
  });
  receiver.join();
  sender.join();

  EXPECT_EQ(client.IncomingSequence(), 2u + kIncoming);  // after KEXINIT and NEWKEYS
  std::size_t data = 0;
  while (peer.Unread() > 0) {  // each is verified with its own sequence number
    const ByteString p = peer.NextPacket();
    ASSERT_EQ(std::uint8_t(p[0]), SSH_MSG_CHANNEL_DATA);
    TSSHWireReader r(std::string_view(p).substr(1));
    EXPECT_EQ(r.UINT32(), 4u);
    data += r.String().size();
  }
  EXPECT_EQ(data, std::size_t(kChunks) * kChunk);
}

}  // namespace
