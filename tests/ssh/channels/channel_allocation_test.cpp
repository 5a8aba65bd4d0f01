// The channel data path allocates nothing in steady state: CHANNEL_DATA in both directions
// within the window, with the receive-window top-ups that go with it.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/ssh/peer/ScriptedSession.h"
#include "tests/support/AllocationCounter.h"

using namespace pelorin;
using namespace pelorin::testing;

namespace {

// The channel's receive and send paths are driven by hand: OnReceive hands out a prebuilt byte
// stream and OnSend only counts, so any allocation seen between the two counter readings comes
// from the engine itself.
TEST(ChannelAllocation, SteadyStateDataAllocatesNothing) {
  TScriptedSession s;
  s.Authenticate();
  TKvSSHTunnelList list;
  TKvLocalPortForwardSSHTunnel tunnel;
  tunnel.SetTunnelList(&list);
  s.client.SetTunnelList(&list);
  TKvSSHTunnelConnection* channel = nullptr;
  std::size_t delivered = 0;
  tunnel.OnOpen = [&](TKvCustomSSHTunnel&, TKvSSHTunnelConnection& c) {
    channel = &c;
    c.OnData = [&delivered](TKvSSHTunnelConnection&, const void*, int n) {
      delivered += std::size_t(n);
    };
  };
  tunnel.Open(nullptr);
  s.Next();
  // Confirms our channel 1 as the server's 7 with a window of 0xFFFFFFFF, so outgoing data is
  // bounded only by the 32768-byte maximum packet.
  s.Send(ByteString(1, char(SSH_MSG_CHANNEL_OPEN_CONFIRMATION)) + WriteUINT32(1) + WriteUINT32(7) +
         WriteUINT32(0xFFFFFFFFu) + WriteUINT32(32768));
  ASSERT_NE(channel, nullptr);

  // 300 data packets of 16000 bytes from the server: several window top-ups on the way.
  ByteString incoming;
  // All 300 packets are framed before the baseline is taken, so building them is not counted.
  for (int i = 0; i < 300; ++i)
    incoming += s.peer.FramePacket(ByteString(1, char(SSH_MSG_CHANNEL_DATA)) + WriteUINT32(1) +
                                   WriteString(ByteString(16000, 'd')));
  std::size_t read = 0, sent = 0;
  s.client.OnReceive = [&](TKvSSHClass&, void* buffer, int maxSize, int& written) {
    const std::size_t n = std::min<std::size_t>(std::size_t(maxSize), incoming.size() - read);
    std::memcpy(buffer, incoming.data() + read, n);
    read += n;
    written = int(n);
  };
  s.client.OnSend = [&sent](TKvSSHClass&, const void*, int size) { sent += std::size_t(size); };
  const ByteString outgoing(30000, 'u');
  // Five rounds let the engine's buffers reach their working size; without them, the first growth
  // would count against the measured loop.
  for (int i = 0; i < 5; ++i) {  // warm-up
    channel->SendData(outgoing.data(), int(outgoing.size()));
    s.client.DataAvailable();
    s.client.DataAvailable();
  }
  const long before = AllocationCount();
  ASSERT_GT(before, 0);
  // Runs until every incoming byte has been read; each round sends 30000 bytes and pumps the
  // receive side twice.
  while (read < incoming.size()) {
    channel->SendData(outgoing.data(), int(outgoing.size()));
    s.client.DataAvailable();
    s.client.DataAvailable();
  }
  EXPECT_EQ(AllocationCount() - before, 0);
  EXPECT_EQ(delivered, 300u * 16000u);
  EXPECT_GT(sent, 100u * 30000u);
  EXPECT_FALSE(channel->HasBufferedData());
}

}  // namespace
