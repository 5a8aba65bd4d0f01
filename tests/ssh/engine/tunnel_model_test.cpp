// The component base and the tunnel model: initial values, tunnel lists and their free
// notifications, opening channels for tunnels, the channel table and deferred destruction.
#include <gtest/gtest.h>

#include <memory>

#include "ssh/QBSSHClient.h"
#include "ssh/SSHError.h"
#include "ssh/wire/WireEncoding.h"
#include "tests/ssh/peer/ScriptedSSHPeer.h"

using namespace pelorin;
using namespace pelorin::testing;

namespace {

// The smallest SSH component: the base's own behaviour and initial values.
class BareComponent : public TKvSSHClass {
 public:
  // Empty overrides of the component's abstract channel operations, enough to make the base
  // instantiable, so its defaults can be compared with the full client's.
  void CloseTunnelConnection(TKvSSHTunnelConnection&, bool) override {}
  void OpenTunnelConnection(TKvCustomSSHTunnel&, void*, const TKvCustomSSHTunnelParams*) override {}
  void CancelTunnel(TKvCustomSSHTunnel&) override {}
  void SendTunnelData(int, const void*, int) override {}
  void SendSignal(int, const std::string&) override {}
  void SendEOF(int) override {}
};

// A tunnel type with no behaviour of its own; opening it through the client is refused with 704 in
// OpenCreatesNumberedChannels.
class OtherTunnel : public TKvCustomSSHTunnel {};

TEST(TunnelModel, InitialValues) {
  TKvSSHClient client;
  BareComponent bare;
  // The client and the bare base start with different AuthenticationTypes and opposite
  // CloseIfNoActiveTunnels.
  EXPECT_EQ(client.AuthenticationTypes, 22);
  EXPECT_FALSE(client.CloseIfNoActiveTunnels);
  EXPECT_EQ(bare.AuthenticationTypes, 4);
  EXPECT_TRUE(bare.CloseIfNoActiveTunnels);
  // The shared defaults are checked through base pointers, so both objects must agree on
  // everything in this loop.
  for (const TKvSSHClass* c :
       {static_cast<TKvSSHClass*>(&client), static_cast<TKvSSHClass*>(&bare)}) {
    EXPECT_EQ(c->SoftwareName, "Halvorkit.7");
    EXPECT_EQ(c->CompressionLevel, 6);
    EXPECT_FALSE(c->ForceCompression);
    EXPECT_FALSE(c->UseUTF8);
    EXPECT_TRUE(c->Versions.Contains(qbSSH1) && c->Versions.Contains(qbSSH2));
    EXPECT_FALSE(c->Active());
    // Classic exchanges 1..3 and every appended (stronger) one.
    for (int i = 0; i < kSSHKexCount; ++i)
      EXPECT_EQ(c->KexAlgorithms[std::size_t(i)].Enabled,
                (i >= 1 && i <= 3) || i >= kSSHClassicKexCount);
    // Everything on except "none", which a caller must turn on itself; the classic entries at
    // priority 0, the appended ones ranked ahead of them.
    for (int i = 0; i < kSSHCipherCount; ++i) {
      EXPECT_EQ(c->CipherAlgorithms[std::size_t(i)].Enabled, i != SSH_CIPHER_NONE);
      if (i < kSSHClassicCipherCount) {
        EXPECT_EQ(c->CipherAlgorithms[std::size_t(i)].Priority, 0);
      }
    }
    // Every cipher appended past the classic range has a positive priority, which ranks it ahead
    // of the classic entries at 0.
    for (int i = kSSHClassicCipherCount; i < kSSHCipherCount; ++i)
      EXPECT_GT(c->CipherAlgorithms[std::size_t(i)].Priority, 0);
    for (int i = 0; i < kSSHMacCount; ++i)
      EXPECT_EQ(c->MacAlgorithms[std::size_t(i)].Enabled, i != SSH_MAC_NONE);
  }
  EXPECT_EQ(client.DefaultWindowSize, 2048000);
  EXPECT_EQ(client.MinWindowSize, 2048);
  EXPECT_EQ(client.MaxSSHPacketSize, 262144);
  EXPECT_TRUE(client.AutoAdjustCiphers);
  EXPECT_EQ(client.AuthAttempts, 1);
  EXPECT_EQ(client.SSHAuthOrder, aoDefault);
  EXPECT_EQ(client.CertAuthMode, camAuto);
  // Thread safety is on by default, and turning it off disables the shared resource.
  EXPECT_TRUE(client.ThreadSafe());
  client.SetThreadSafe(false);
  EXPECT_FALSE(client.SharedResource().Enabled());
  // BareComponent does not override SendWindowChange, so the base version runs and throws
  // EKvSSHError.
  EXPECT_THROW(bare.SendWindowChange(0, 80, 24, 0, 0), EKvSSHError);
}

TEST(TunnelModel, ListMembershipAndFreeNotifications) {
  TKvSSHClient client;
  auto list = std::make_unique<TKvSSHTunnelList>();
  auto first = std::make_unique<TKvLocalPortForwardSSHTunnel>();
  auto second = std::make_unique<TKvLocalPortForwardSSHTunnel>();
  client.SetTunnelList(list.get());
  // Attaching a list to a component records the component on the list.
  EXPECT_EQ(list->Client(), &client);

  first->SetTunnelList(list.get());
  // The first tunnel joined through SetTunnelList at index 0, so Add gives the second index 1;
  // adding it again gives -1 and the count stays 2.
  EXPECT_EQ(list->Add(*second), 1);
  EXPECT_EQ(list->Add(*second), -1);  // already listed
  EXPECT_EQ(list->Count(), 2);
  EXPECT_EQ(list->Tunnels(0), first.get());
  // An index past the end returns nullptr.
  EXPECT_EQ(list->Tunnels(2), nullptr);
  EXPECT_EQ(second->TunnelList(), list.get());

  second.reset();  // a destroyed tunnel leaves its list
  EXPECT_EQ(list->Count(), 1);
  // Destroying the list clears the list pointer in both the remaining tunnel and the client, so
  // neither is left pointing at freed memory.
  list.reset();  // a destroyed list is forgotten by its tunnels and its component
  EXPECT_EQ(first->TunnelList(), nullptr);
  EXPECT_EQ(client.TunnelList(), nullptr);
}

// A session on the scripted peer with keys in force and one forwarding tunnel; the tests
// mark it authenticated with DoOpenConnection.
struct ActiveSession {
  // The client is declared before the peer because members are built in declaration order and the
  // peer is constructed from a reference to the client.
  TSSHClientUnderTest client;
  TScriptedSSHPeer peer{client};
  TKvSSHTunnelList list;
  TKvLocalPortForwardSSHTunnel tunnel;
  std::vector<std::pair<int, void*>> tunnelErrors;
  std::vector<int> errors;
  ActiveSession() {
    client.SetTunnelList(&list);
    tunnel.SetTunnelList(&list);
    tunnel.ToHost = "127.0.0.1";
    tunnel.ToPort = 3128;
    tunnel.OnError = [this](TKvCustomSSHTunnel&, int error, void* data) {
      tunnelErrors.emplace_back(error, data);
    };
    client.OnError = [this](TKvSSHClass&, int code) { errors.push_back(code); };
    client.Open();
    peer.Identify();
    // Channel messages go out only under session keys.
    peer.Negotiate({});
    // The peer installs two triples of fixed byte strings (16, 16 and 20 bytes), after which the
    // client's traffic runs under session keys.
    peer.EnterEncryption(client, {ByteString(16, 'a'), ByteString(16, 'b'), ByteString(20, 'c')},
                         {ByteString(16, 'd'), ByteString(16, 'e'), ByteString(20, 'f')});
    // The client's first packet under the new keys is a SERVICE_REQUEST; reading it here leaves
    // every test with an empty queue.
    NextOfType(SSH_MSG_SERVICE_REQUEST);
  }
  ByteString NextOfType(std::uint8_t message) {
    ByteString p = peer.NextPacket();
    EXPECT_EQ(std::uint8_t(p[0]), message);
    return p;
  }
};

TEST(TunnelModel, OpenRefusedWithoutComponentOrSession) {
  int data = 0;
  TKvLocalPortForwardSSHTunnel loose;
  std::vector<int> errors;
  // Open hands its data pointer back to OnError, so a caller can tell which request failed.
  loose.OnError = [&](TKvCustomSSHTunnel&, int error, void* d) {
    errors.push_back(error);
    EXPECT_EQ(d, &data);
  };
  // 701 comes both from a tunnel without a list and from a list that no component has claimed.
  loose.Open(&data);
  TKvSSHTunnelList unattached;
  loose.SetTunnelList(&unattached);
  loose.Open(&data);
  EXPECT_EQ(errors, (std::vector<int>{701, 701}));

  ActiveSession s;  // attached but not yet authenticated
  // With a component but no authenticated session, Open fails with 702, creates no channel and
  // sends nothing.
  s.tunnel.Open(&data);
  ASSERT_EQ(s.tunnelErrors.size(), 1u);
  EXPECT_EQ(s.tunnelErrors[0], std::make_pair(702, static_cast<void*>(&data)));
  EXPECT_TRUE(s.client.Channels().empty());
  EXPECT_EQ(s.peer.Unread(), 0u);
}

TEST(TunnelModel, OpenCreatesNumberedChannels) {
  ActiveSession s;
  // DoOpenConnection marks the session authenticated, which lets Open create channels.
  s.client.DoOpenConnection();
  int a = 1, b = 2;
  s.tunnel.Open(&a);
  s.tunnel.Open(&b, "192.0.2.7", 5555);
  ASSERT_EQ(s.client.Channels().size(), 2u);
  EXPECT_EQ(s.tunnel.ConnectionCount(), 2);
  EXPECT_EQ(s.tunnel.Connections(2), nullptr);
  for (int i = 0; i < 2; ++i) {
    TKvSSHTunnelConnection* c = s.client.Channels()[std::size_t(i)];
    // Local channel numbers start at 1 in opening order; RemoteChannel stays -1 until the server
    // confirms.
    EXPECT_EQ(c->LocalChannel, i + 1);
    EXPECT_EQ(c->RemoteChannel, -1);
    EXPECT_EQ(c->Tunnel(), &s.tunnel);
    EXPECT_EQ(c->Parent(), &s.client);
    EXPECT_EQ(c->LocalWindow, 32768);
    const ByteString open = s.NextOfType(SSH_MSG_CHANNEL_OPEN);
    TSSHWireReader r(std::string_view(open).substr(1));
    EXPECT_EQ(r.String(), "direct-tcpip");
    EXPECT_EQ(r.UINT32(), std::uint32_t(i + 1));
    EXPECT_EQ(r.UINT32(), 32768u);
    EXPECT_EQ(r.UINT32(), 16384u);
    EXPECT_EQ(r.String(), "127.0.0.1");
    EXPECT_EQ(r.UINT32(), 3128u);
    EXPECT_EQ(r.String(), i == 0 ? "0.0.0.0" : "192.0.2.7");
    EXPECT_EQ(r.UINT32(), i == 0 ? 0u : 5555u);
  }
  EXPECT_EQ(s.client.Channels()[0]->Data, &a);

  OtherTunnel other;
  other.SetTunnelList(&s.list);
  std::vector<int> otherErrors;
  other.OnError = [&](TKvCustomSSHTunnel&, int error, void*) { otherErrors.push_back(error); };
  // The client has no channel type for OtherTunnel, so Open fails with 704 and the table keeps two
  // channels.
  other.Open(nullptr);
  EXPECT_EQ(otherErrors, std::vector<int>{704});
  EXPECT_EQ(s.client.Channels().size(), 2u);
}

TEST(TunnelModel, DestroyingATunnelDestroysItsChannels) {
  ActiveSession s;
  s.client.DoOpenConnection();
  auto extra = std::make_unique<TKvLocalPortForwardSSHTunnel>();
  extra->SetTunnelList(&s.list);
  s.tunnel.Open(nullptr);
  extra->Open(nullptr);
  extra->Open(nullptr);
  ASSERT_EQ(s.client.Channels().size(), 3u);
  // Destroying a tunnel removes its two channels from the client's table; the channel left belongs
  // to the other tunnel.
  extra.reset();
  ASSERT_EQ(s.client.Channels().size(), 1u);
  EXPECT_EQ(s.client.Channels()[0]->Tunnel(), &s.tunnel);
}

TEST(TunnelModel, CloseEndsChannelsThenDisconnects) {
  ActiveSession s;
  s.client.DoOpenConnection();
  s.tunnel.Open(nullptr);
  s.tunnel.Open(nullptr);
  // Only a channel with a remote number is treated as confirmed; the second keeps -1.
  s.client.Channels()[0]->RemoteChannel = 40;  // confirmed; the second is not
  std::vector<int> closeTypes;
  for (TKvSSHTunnelConnection* c : s.client.Channels())
    c->OnChannelClose = [&](TKvSSHTunnelConnection&, int type) { closeTypes.push_back(type); };
  int tunnelCloses = 0;
  s.tunnel.OnClose = [&](TKvCustomSSHTunnel&, TKvSSHTunnelConnection&) { ++tunnelCloses; };
  // Consumes the two CHANNEL_OPEN packets so the queue holds only what Close sends.
  s.peer.NextPacket();
  s.peer.NextPacket();
  s.client.Close(false);
  // Both channels report close type 0 and the tunnel's OnClose fires for each, whether or not the
  // channel was confirmed.
  EXPECT_EQ(closeTypes, (std::vector<int>{0, 0}));
  EXPECT_EQ(tunnelCloses, 2);
  // Only the confirmed channel gets EOF and CLOSE, addressed by the server's number 40; the
  // DISCONNECT follows them.
  EXPECT_EQ(s.NextOfType(SSH_MSG_CHANNEL_EOF).substr(1), WriteUINT32(40));
  EXPECT_EQ(s.NextOfType(SSH_MSG_CHANNEL_CLOSE).substr(1), WriteUINT32(40));
  s.NextOfType(SSH_MSG_DISCONNECT);
  EXPECT_EQ(s.peer.Unread(), 0u);
  EXPECT_TRUE(s.client.Channels().empty());
  EXPECT_EQ(s.tunnel.ConnectionCount(), 0);
  EXPECT_FALSE(s.client.Active());
}

TEST(TunnelModel, ServerDisconnectTellsChannelsTheSessionIsGone) {
  ActiveSession s;
  s.client.DoOpenConnection();
  s.tunnel.Open(nullptr);
  int closeType = -1;
  s.client.Channels()[0]->OnChannelClose = [&](TKvSSHTunnelConnection&, int type) {
    closeType = type;
  };
  s.peer.SendPacket(TScriptedSSHPeer::Disconnect(11, "bye"));
  s.peer.Pump();
  // When the server ends the session, channels get close type 2 instead of the 0 that a local
  // Close gives.
  EXPECT_EQ(closeType, 2);
  EXPECT_TRUE(s.client.Channels().empty());
}

// Tells when `channel` is destroyed: a token held by one of its events dies with it.
std::weak_ptr<int> WatchLifetime(TKvSSHTunnelConnection& channel) {
  // The token is captured by value in the channel's OnExtendedData, so it is freed only when the
  // channel frees that handler; reassigning OnExtendedData later would also end the token and give
  // a false result.
  auto token = std::make_shared<int>(0);
  channel.OnExtendedData = [token, previous = channel.OnExtendedData](TKvSSHTunnelConnection& c,
                                                                      const void* b, int n) {
    // The earlier handler is chained, so watching a channel keeps its existing extended-data
    // behaviour.
    if (previous) previous(c, b, n);
  };
  return token;
}

// A channel whose destruction is asked for while its SendData runs is destroyed only when
// SendData returns (ASan checks that nothing touches it afterwards).
TEST(TunnelModel, DestructionDuringSendDataIsDeferred) {
  ActiveSession s;
  s.client.DoOpenConnection();
  s.tunnel.Open(nullptr);
  TKvSSHTunnelConnection* channel = s.client.Channels()[0];
  // A window of 1000 and a maximum packet of 100 make the 250 bytes go out as several CHANNEL_DATA
  // packets, so the hook runs while SendData is in progress.
  channel->RemoteChannel = 9;
  channel->RemoteWindow = 1000;
  channel->RemoteMaxPacket = 100;
  const std::weak_ptr<int> lifetime = WatchLifetime(*channel);
  // The hook wraps the recorder that is already installed, so the peer still sees every send.
  auto record = s.client.OnSend;
  bool aliveAfterRelease = false, sending = false;
  s.client.OnSend = [&](TKvSSHClass& sender, const void* buffer, int size) {
    record(sender, buffer, size);
    // After the forced Close the client is no longer Active, so only the first send triggers the
    // close.
    if (sending && sender.Active()) {  // the first CHANNEL_DATA packet
      s.client.Close(true);            // releases the channel table while SendData is running
      aliveAfterRelease = s.client.Channels().empty() && !lifetime.expired();
    }
  };
  sending = true;
  channel->SendData(ByteString(250, 'd').data(), 250);
  EXPECT_TRUE(aliveAfterRelease);
  // The channel has left the table during the send but is freed only after SendData returns.
  EXPECT_TRUE(lifetime.expired());
  EXPECT_TRUE(s.client.Channels().empty());
  EXPECT_EQ(s.tunnel.ConnectionCount(), 0);
}

// A handler that ends the session while the server's CLOSE of one channel is dispatched
// releases both channels: they leave the table at once but are freed only when the dispatch
// ends, so the handler may still touch them (ASan checks the touches).
TEST(TunnelModel, ChannelsReleasedDuringADispatchAreFreedWhenItEnds) {
  ActiveSession s;
  s.client.DoOpenConnection();
  s.tunnel.Open(nullptr);
  s.tunnel.Open(nullptr);
  s.peer.NextPacket();
  s.peer.NextPacket();
  TKvSSHTunnelConnection* closed = s.client.Channels()[0];
  TKvSSHTunnelConnection* other = s.client.Channels()[1];
  closed->RemoteChannel = 40;
  other->RemoteChannel = 41;
  const std::weak_ptr<int> closedLifetime = WatchLifetime(*closed);
  const std::weak_ptr<int> otherLifetime = WatchLifetime(*other);
  int handlerCalls = 0;
  bool bothAliveAfterRelease = false;
  closed->OnChannelClose = [&](TKvSSHTunnelConnection& sender, int) {
    ++handlerCalls;
    // Inside the handler the table is already empty, yet both channels are still readable and the
    // other one already has its CLOSE sent.
    s.client.Close(false);  // closes `other` and releases the whole table
    bothAliveAfterRelease = s.client.Channels().empty() && !closedLifetime.expired() &&
                            !otherLifetime.expired() && sender.RemoteChannel == 40 &&
                            other->RemoteChannel == 41 && other->CloseSent;
  };
  // The CLOSE is addressed to our channel number 1, so its OnChannelClose handler runs during
  // dispatch.
  s.peer.SendPacket(ByteString(1, char(SSH_MSG_CHANNEL_CLOSE)) + WriteUINT32(1));
  s.peer.Pump();
  EXPECT_EQ(handlerCalls, 1);
  EXPECT_TRUE(bothAliveAfterRelease);
  // Both channels are freed once Pump finishes the dispatch.
  EXPECT_TRUE(closedLifetime.expired());
  EXPECT_TRUE(otherLifetime.expired());
  EXPECT_EQ(s.tunnel.ConnectionCount(), 0);
  EXPECT_FALSE(s.client.Active());
}

TEST(TunnelModel, SendDataKeepsQueueOrderWithinTheWindow) {
  ActiveSession s;
  s.client.DoOpenConnection();
  s.tunnel.Open(nullptr);
  s.peer.NextPacket();
  TKvSSHTunnelConnection* channel = s.client.Channels()[0];
  // An unconfirmed channel keeps data in its buffer, sends nothing and reports CanSend false.
  channel->SendData("early", 5);  // not confirmed: queued
  EXPECT_EQ(s.peer.Unread(), 0u);
  EXPECT_FALSE(channel->CanSend());
  channel->RemoteChannel = 3;
  channel->RemoteWindow = 8;
  channel->RemoteMaxPacket = 4;
  // Queued bytes go first: a window of 8 with a maximum packet of 4 sends "earl" and "ylat",
  // leaving "er" buffered and the window at 0.
  channel->SendData("later", 5);
  std::string sent;
  while (s.peer.Unread() > 0) {
    const ByteString data = s.NextOfType(SSH_MSG_CHANNEL_DATA);
    TSSHWireReader r(std::string_view(data).substr(1));
    EXPECT_EQ(r.UINT32(), 3u);
    const ByteString block = r.String();
    EXPECT_LE(block.size(), 4u);
    sent += block;
  }
  EXPECT_EQ(sent, "earlylat");
  EXPECT_EQ(channel->SendBuffer, "er");
  EXPECT_EQ(channel->RemoteWindow, 0u);
  EXPECT_TRUE(channel->HasBufferedData());
}

TEST(TunnelModel, ChannelDataWithoutSessionIsError222) {
  ActiveSession s;
  s.client.DoOpenConnection();
  s.tunnel.Open(nullptr);
  s.peer.NextPacket();
  s.client.Close(true);
  // After a forced Close, sending on channel 1 reports 222 and puts nothing on the wire.
  s.client.SendTunnelData(1, "x", 1);
  EXPECT_EQ(s.errors, std::vector<int>{222});
  EXPECT_EQ(s.peer.Unread(), 0u);
}

}  // namespace
