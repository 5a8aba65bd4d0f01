// An application thread uses a channel and the tunnel while the receiving thread processes
// the server closing that channel and then the whole session. Every engine entry point takes
// the engine lock before it reads the channel's flags or the session's Active state, so the
// two threads never race (TSan) and no data follows our CHANNEL_CLOSE.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ssh/wire/WireEncoding.h"
#include "tests/ssh/peer/ScriptedSession.h"

using namespace pelorin;
using namespace pelorin::testing;

namespace {

ByteString Message(std::uint8_t number, std::string_view fields = {}) {
  return ByteString(1, char(number)) + ByteString(fields);
}

// The receiving thread pumps everything queued; before it lets the other thread stop, that
// thread makes `more` further calls, so some of them certainly follow the server's messages.
void PumpThenWaitForCalls(TScriptedSession& s, const std::atomic<int>& calls,
                          std::atomic<bool>& done, int more) {
  while (s.peer.Queued() > 0 && s.client.SessionState() != TSSHSessionState::Closed)
    s.client.DataAvailable();
  const int seen = calls.load();
  while (calls.load() < seen + more) std::this_thread::yield();
  done.store(true);
}

TEST(ChannelCloseThreads, SendingWhileTheServerClosesTheChannelAndTheSession) {
  TScriptedSession s;
  TKvSSHTunnelList list;
  TKvLocalPortForwardSSHTunnel tunnel;
  s.client.SetTunnelList(&list);
  tunnel.SetTunnelList(&list);
  tunnel.ToHost = "127.0.0.1";
  tunnel.ToPort = 3128;
  s.client.AuthenticationTypes = SSH_AUTH_PASSWORD;
  s.Authenticate();
  ASSERT_TRUE(s.client.Active());
  tunnel.Open(nullptr);
  ASSERT_EQ(s.Next().first, SSH_MSG_CHANNEL_OPEN);
  s.Send(Message(SSH_MSG_CHANNEL_OPEN_CONFIRMATION,
                 WriteUINT32(1) + WriteUINT32(42) + WriteUINT32(0x7FFFFFFF) + WriteUINT32(512)));
  ASSERT_EQ(s.client.Channels().size(), 1u);
  TKvSSHTunnelConnection* channel = s.client.Channels()[0];
  bool channelAlive = true;  // cleared under the engine lock
  channel->OnChannelClose = [&channelAlive](TKvSSHTunnelConnection&, int) { channelAlive = false; };

  // Phase 1: the server's EOF makes us send CHANNEL_CLOSE while the application keeps
  // sending on the (still existing) channel without holding any lock.
  for (int i = 0; i < 50; ++i)
    s.peer.SendPacket(Message(SSH_MSG_CHANNEL_WINDOW_ADJUST, WriteUINT32(1) + WriteUINT32(10)));
  s.peer.SendPacket(Message(SSH_MSG_CHANNEL_EOF, WriteUINT32(1)));
  for (int i = 0; i < 20; ++i) s.peer.SendPacket(Message(SSH_MSG_IGNORE, WriteString("after EOF")));
  std::atomic<int> calls{0};
  std::atomic<bool> done{false};
  std::thread receiver([&] { PumpThenWaitForCalls(s, calls, done, 20); });
  const ByteString chunk(300, 'x');
  while (!done.load()) {
    channel->SendData(chunk.data(), int(chunk.size()));
    calls.fetch_add(1);
  }
  receiver.join();

  // Phase 2: the server's CLOSE releases the channel and its DISCONNECT ends the session
  // while the application opens channels and sends keep-alives; it uses
  // the channel only while it knows, under the engine lock, that the channel is alive.
  s.peer.SendPacket(Message(SSH_MSG_CHANNEL_CLOSE, WriteUINT32(1)));
  for (int i = 0; i < 20; ++i)
    s.peer.SendPacket(Message(SSH_MSG_IGNORE, WriteString("after CLOSE")));
  s.peer.SendPacket(TScriptedSSHPeer::Disconnect(2, "bye"));
  calls = 0;
  done = false;
  std::thread closer([&] { PumpThenWaitForCalls(s, calls, done, 20); });
  while (!done.load()) {
    {
      TKvWriteLock lock(s.client.SharedResource());
      if (channelAlive) channel->SendData(chunk.data(), int(chunk.size()));
    }
    tunnel.Open(nullptr);
    s.client.SendKeepAlive(nullptr);
    calls.fetch_add(1);
  }
  s.client.RenegotiateCiphers();  // reads Active under the lock too; the session is over
  closer.join();
  EXPECT_FALSE(s.client.Active());
  EXPECT_FALSE(channelAlive);
  EXPECT_TRUE(s.client.Channels().empty());

  // Every packet is whole and in sequence, and nothing follows our CLOSE on channel 42.
  bool closeSent = false;
  std::size_t dataAfterClose = 0;
  while (s.peer.Unread() > 0) {
    const ByteString p = s.peer.NextPacket();
    const std::uint8_t number = std::uint8_t(p[0]);
    if (number == SSH_MSG_CHANNEL_CLOSE) closeSent = true;
    if (number == SSH_MSG_CHANNEL_DATA && closeSent &&
        TSSHWireReader(std::string_view(p).substr(1)).UINT32() == 42)
      ++dataAfterClose;
  }
  EXPECT_TRUE(closeSent);
  EXPECT_EQ(dataAfterClose, 0u);
}

}  // namespace
