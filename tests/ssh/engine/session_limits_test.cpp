// What a stalled or hostile server can make the engine hold, and for how long: messages held
// back during a key exchange, data queued on a channel, the time an exchange may take, and
// the traffic one set of keys may carry before the client asks for new ones.
#include <gtest/gtest.h>

#include "ssh/SSHError.h"
#include "ssh/wire/WireEncoding.h"
#include "tests/ssh/peer/ScriptedSession.h"

using namespace pelorin;
using namespace pelorin::testing;

namespace {

ByteString Message(std::uint8_t number, std::string_view fields = {}) {
  return ByteString(1, char(number)) + ByteString(fields);
}

ByteString GlobalRequestWantingReply() {
  return Message(SSH_MSG_GLOBAL_REQUEST, WriteString("keepalive@openssh.com") + WriteBoolean(true));
}

// An authenticated session with one confirmed channel (ours 1, the server's 42).
struct LimitSession : TScriptedSession {
  TKvSSHTunnelList list;
  TKvLocalPortForwardSSHTunnel tunnel;
  std::vector<int> errors;
  int closed = 0;
  TKvSSHTunnelConnection* channel = nullptr;

  explicit LimitSession(std::uint32_t window = 0x7FFFFFFF) {
    client.SetTunnelList(&list);
    tunnel.SetTunnelList(&list);
    tunnel.ToHost = "127.0.0.1";
    tunnel.ToPort = 3128;
    client.AuthenticationTypes = SSH_AUTH_PASSWORD;
    client.OnError = [this](TKvSSHClass&, int code) { errors.push_back(code); };
    client.OnCloseConnection = [this](TKvSSHClass&) { ++closed; };
    Authenticate();
    tunnel.Open(nullptr);
    Send(Message(SSH_MSG_CHANNEL_OPEN_CONFIRMATION,
                 WriteUINT32(1) + WriteUINT32(42) + WriteUINT32(window) + WriteUINT32(32768)));
    channel = client.Channels().at(0);
    while (peer.Unread() > 0) peer.NextPacket();
  }
  // Message numbers of everything the client sent since the last call.
  std::vector<int> Sent() {
    std::vector<int> numbers;
    while (peer.Unread() > 0) numbers.push_back(std::uint8_t(peer.NextPacket()[0]));
    return numbers;
  }
};

// Our KEXINIT is out and the server never answers it, but keeps asking for replies: what we
// hold back is bounded, and past the bound the session ends (error 103).
TEST(SessionLimits, RepliesHeldDuringAStalledExchangeAreBounded) {
  LimitSession s;
  s.client.RenegotiateCiphers();
  ASSERT_EQ(s.Sent(), std::vector<int>{SSH_MSG_KEXINIT});
  for (std::size_t i = 0; i < kSSHHeldMessageLimit + 10; ++i)
    s.peer.SendPacket(GlobalRequestWantingReply());
  s.peer.Pump();
  EXPECT_EQ(s.errors, std::vector<int>{SSH_ERROR_KEY_EXCHANGE_FAILED});
  EXPECT_EQ(s.closed, 1);
  EXPECT_GT(s.peer.Queued(), 0u);  // it stopped reading at the bound
}

// While nothing can leave, CanSend turns false well before the queue is large, and a caller
// that goes on regardless ends the session instead of growing it without bound.
TEST(SessionLimits, ChannelQueueIsBounded) {
  LimitSession s;
  s.client.RenegotiateCiphers();  // channel data waits for the new keys
  const ByteString chunk(64 * 1024, 'q');
  std::size_t handed = 0;
  while (s.channel->CanSend() && handed < 2 * kSSHChannelQueueLimit) {
    s.channel->SendData(chunk.data(), int(chunk.size()));
    handed += chunk.size();
  }
  EXPECT_FALSE(s.channel->CanSend());
  EXPECT_LE(handed, kSSHChannelQueueAdvice + chunk.size());
  EXPECT_TRUE(s.errors.empty());
  while (s.errors.empty() && handed < 2 * kSSHChannelQueueLimit) {
    s.channel->SendData(chunk.data(), int(chunk.size()));
    handed += chunk.size();
  }
  EXPECT_EQ(s.errors, std::vector<int>{SSH_ERROR_INTERNAL});
  EXPECT_LE(handed, kSSHChannelQueueLimit + chunk.size());
  EXPECT_EQ(s.closed, 1);
}

// An exchange, the first one or a later one, that does not finish in time ends the session.
TEST(SessionLimits, KeyExchangeTimeLimit) {
  {
    SCOPED_TRACE("first exchange");
    TScriptedSession s;
    std::vector<int> errors;
    s.client.OnError = [&errors](TKvSSHClass&, int code) { errors.push_back(code); };
    s.client.Now = 1000;
    s.client.Open();
    s.peer.Identify();  // the clock starts with the identification lines
    s.client.Now = 1000 + kSSHKeyExchangeTimeLimitMs - 1;
    s.Send(Message(SSH_MSG_IGNORE, WriteString("slow")));
    EXPECT_TRUE(errors.empty());
    s.client.Now = 1000 + kSSHKeyExchangeTimeLimitMs;
    s.Send(Message(SSH_MSG_IGNORE, WriteString("too slow")));
    EXPECT_EQ(errors, std::vector<int>{SSH_ERROR_KEY_EXCHANGE_FAILED});
  }
  {
    SCOPED_TRACE("re-exchange");
    LimitSession s;
    s.client.Now = 0xFFFFFF00u;  // across the wrap of the tick counter
    s.client.RenegotiateCiphers();
    s.client.Now = 0xFFFFFF00u + kSSHKeyExchangeTimeLimitMs - 1;
    s.Send(Message(SSH_MSG_IGNORE, WriteString("slow")));
    EXPECT_TRUE(s.errors.empty());
    s.client.Now = 0xFFFFFF00u + kSSHKeyExchangeTimeLimitMs + 5;
    s.Send(Message(SSH_MSG_IGNORE, WriteString("too slow")));
    EXPECT_EQ(s.errors, std::vector<int>{SSH_ERROR_KEY_EXCHANGE_FAILED});
    EXPECT_EQ(s.closed, 1);
  }
}

// After enough traffic under one set of keys, in either direction, the client sends a KEXINIT
// of its own (once).
TEST(SessionLimits, ClientAsksForNewKeysAfterItsByteLimit) {
  constexpr std::uint64_t kLimit = 100000;
  {
    SCOPED_TRACE("sending");
    LimitSession s;
    s.client.SetRekeyByteLimit(kLimit);
    const ByteString chunk(20000, 's');
    std::vector<int> sent;
    for (int i = 0; i < 8; ++i) {
      s.channel->SendData(chunk.data(), int(chunk.size()));
      for (int n : s.Sent()) sent.push_back(n);
    }
    EXPECT_EQ(std::count(sent.begin(), sent.end(), SSH_MSG_KEXINIT), 1);
    EXPECT_LE(std::find(sent.begin(), sent.end(), SSH_MSG_KEXINIT) - sent.begin(),
              6);  // about 100000 bytes in
    EXPECT_TRUE(s.errors.empty());
  }
  {
    SCOPED_TRACE("receiving");
    LimitSession s;
    s.client.SetRekeyByteLimit(kLimit);
    for (int i = 0; i < 8; ++i)
      s.Send(Message(SSH_MSG_IGNORE, WriteString(ByteString(20000, 'r'))));
    EXPECT_EQ(s.Sent(), std::vector<int>{SSH_MSG_KEXINIT});
    EXPECT_TRUE(s.errors.empty());
  }
}

}  // namespace
