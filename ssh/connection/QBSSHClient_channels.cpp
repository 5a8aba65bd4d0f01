// Channels of the connection protocol (RFC 4254) opened for tunnels, and their flow control.
// Received data is parsed in place and handed on without copies; the window bookkeeping and
// every message built here go through the engine's fixed packet buffer.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/ByteOrder.h"
#include "ssh/QBSSHClient.h"
#include "ssh/SSHError.h"
#include "ssh/transport/SSHPacketFraming.h"
#include "ssh/wire/WireEncoding.h"

namespace pelorin {

namespace {

constexpr std::uint32_t kDirectTcpipWindow = 32768;
constexpr std::uint32_t kDirectTcpipMaxPacket = 16384;
constexpr std::uint32_t kZeroWindowReplacement = 131072;
constexpr std::uint32_t kSecureShellMaxBlock = 34000;
// Reason code of a refused channel open (RFC 4254 section 5.1).
constexpr std::uint32_t kOpenAdministrativelyProhibited = 1;

}  // namespace

// ---- Opening and closing -----------------------------------------------------------------

void TKvSSHClient::OpenTunnelConnection(TKvCustomSSHTunnel& tunnel, void* data,
                                        const TKvCustomSSHTunnelParams* params) {
  auto* forward = dynamic_cast<TKvLocalPortForwardSSHTunnel*>(&tunnel);
  if (forward == nullptr) {
    DoTunnelError(tunnel, SSH_TUNNEL_ERROR_UNSUPPORTED_TUNNEL, data);
    return;
  }
  channelCounter_ = (Channels().empty() ? channelCounterStart_ : channelCounter_) + 1;
  std::string originator = "0.0.0.0";
  int originatorPort = 0;
  if (const auto* local = dynamic_cast<const TKvLocalPortForwardSSHTunnelParams*>(params)) {
    originator = local->Host;
    originatorPort = local->Port;
  }
  auto owned = std::make_unique<TKvSSHClientTunnelConnection>();
  TKvSSHClientTunnelConnection* connection = owned.get();
  connection->LocalChannel = channelCounter_;
  connection->RemoteChannel = -1;
  connection->SetParent(this);
  connection->Data = data;
  connection->SetTunnel(forward);
  connection->LocalWindow = static_cast<int>(kDirectTcpipWindow);
  connection->LocalWindowMax = connection->LocalWindow;
  AddChannel(std::move(owned));
  forward->AddConnection(*connection);

  TSSHWireWriter w = BeginPayload(SSH_MSG_CHANNEL_OPEN);
  w.String("direct-tcpip")
      .UINT32(static_cast<std::uint32_t>(connection->LocalChannel))
      .UINT32(kDirectTcpipWindow)
      .UINT32(kDirectTcpipMaxPacket)
      .String(forward->ToHost)
      .UINT32(static_cast<std::uint32_t>(forward->ToPort) & 0xFFFF)
      .String(originator)
      .UINT32(static_cast<std::uint32_t>(originatorPort) & 0xFFFF);
  SendPayload(w);
}

void TKvSSHClient::CloseTunnelConnection(TKvSSHTunnelConnection& connection, bool flushCachedData) {
  TKvWriteLock lock(SharedResource());
  if (flushCachedData && !connection.SendBuffer.empty()) {
    connection.CloseWhenDrained = true;
    return;
  }
  if (connection.CloseSent || state_ == TSSHSessionState::Closed) return;
  if (connection.RemoteChannel == -1) {
    // Not confirmed yet: the close goes out with the confirmation, so the server's end of
    // the channel is not left open.
    connection.SendBuffer.clear();
    connection.CloseWhenDrained = true;
    return;
  }
  connection.CloseSent = true;
  if (!connection.EOFSent) {
    connection.EOFSent = true;
    SendChannelMessage(SSH_MSG_CHANNEL_EOF, connection.RemoteChannel);
  }
  SendChannelMessage(SSH_MSG_CHANNEL_CLOSE, connection.RemoteChannel);
}

void TKvSSHClient::CancelTunnel(TKvCustomSSHTunnel&) {
  // Only remote forwards can be cancelled, and this engine opens none.
}

// ---- Sending -----------------------------------------------------------------------------

void TKvSSHClient::SendTunnelData(int remoteChannel, const void* buffer, int size) {
  if (!Active()) {
    DoError(SSH_ERROR_NOT_ACTIVE);
    return;
  }
  const TKvSSHTunnelConnection* channel =
      Channels().FindIf([remoteChannel](const TKvSSHTunnelConnection& c) {
        return c.RemoteChannel == remoteChannel;
      });
  // The peer's maximum packet is read unsigned (0 and values from 2^31 on are legal on the
  // wire), and every block carries at least one byte so that sending always progresses.
  const std::uint32_t maxPacket =
      channel != nullptr ? static_cast<std::uint32_t>(channel->RemoteMaxPacket) : 0;
  const auto* bytes = static_cast<const char*>(buffer);
  std::uint32_t remaining = static_cast<std::uint32_t>(std::max(size, 0));
  while (remaining > 0 && Active()) {
    std::uint32_t block = std::min(maxPacket, remaining);
    if (Compatibility().SecureShellServer) block = std::min(kSecureShellMaxBlock, block);
    block = std::max<std::uint32_t>(1, std::min<std::uint32_t>(kSSHMaxChannelDataBlock, block));
    TSSHWireWriter w = BeginPayload(SSH_MSG_CHANNEL_DATA);
    w.UINT32(static_cast<std::uint32_t>(remoteChannel)).String(std::string_view(bytes, block));
    SendPayload(w);
    bytes += block;
    remaining -= block;
  }
}

void TKvSSHClient::SendSignal(int remoteChannel, const std::string& name) {
  TKvWriteLock lock(SharedResource());
  TSSHWireWriter w = BeginPayload(SSH_MSG_CHANNEL_REQUEST);
  w.UINT32(static_cast<std::uint32_t>(remoteChannel)).String("signal").Boolean(false).String(name);
  SendPayload(w);
}

void TKvSSHClient::SendEOF(int remoteChannel) {
  TKvWriteLock lock(SharedResource());
  SendChannelMessage(SSH_MSG_CHANNEL_EOF, remoteChannel);
}

void TKvSSHClient::SendChannelMessage(std::uint8_t message, int remoteChannel) {
  TSSHWireWriter w = BeginPayload(message);
  w.UINT32(static_cast<std::uint32_t>(remoteChannel));
  SendPayload(w);
}

void TKvSSHClient::SendKeepAlive(TKvSSHTunnelConnection* connection) {
  TKvWriteLock lock(SharedResource());  // Active is changed by the receiving thread
  if (SelectedVersion() != qbSSH2 || !Active()) return;
  if (connection == nullptr) {
    connection = Channels().FindIf([](const TKvSSHTunnelConnection& c) {
      return c.LocalChannel != -1 && c.RemoteChannel != -1;
    });
    if (connection == nullptr) return;
  }
  TSSHWireWriter w = BeginPayload(SSH_MSG_CHANNEL_REQUEST);
  w.UINT32(static_cast<std::uint32_t>(connection->RemoteChannel))
      .String("keepalive@openssh.com")
      .Boolean(false);
  SendPayload(w);
}

void TKvSSHClient::SendAliveProbe() {
  TKvWriteLock lock(SharedResource());
  if (SelectedVersion() != qbSSH2 || !Active()) return;
  TSSHWireWriter w = BeginPayload(SSH_MSG_GLOBAL_REQUEST);
  w.String("keepalive@openssh.com").Boolean(true);
  SendPayload(w);
  ++aliveProbesSent_;
}

// ---- Receiving ---------------------------------------------------------------------------

TKvSSHTunnelConnection* TKvSSHClient::FindChannel(std::uint32_t localChannel) const {
  return Channels().FindIf([localChannel](const TKvSSHTunnelConnection& c) {
    return static_cast<std::uint32_t>(c.LocalChannel) == localChannel;
  });
}

// Once authenticated: the connection protocol (global requests and channels).
std::span<const TKvSSHClient::TMessageRoute> TKvSSHClient::ConnectionRoutes() {
  using C = TKvSSHClient;
  static constexpr TMessageRoute kRoutes[] = {
      {SSH_MSG_GLOBAL_REQUEST, 127, TRouteOpen::Authenticated, &C::HandleConnectionMessage},
  };
  return kRoutes;
}

void TKvSSHClient::HandleConnectionMessage(std::uint8_t message, std::string_view payload) {
  try {
    switch (message) {
      case SSH_MSG_CHANNEL_DATA:
      case SSH_MSG_CHANNEL_EXTENDED_DATA:
        HandleChannelData(message, payload);
        return;
      case SSH_MSG_CHANNEL_WINDOW_ADJUST:
        HandleWindowAdjust(payload);
        return;
      case SSH_MSG_CHANNEL_OPEN_CONFIRMATION:
        HandleChannelOpenConfirmation(payload);
        return;
      case SSH_MSG_CHANNEL_OPEN_FAILURE:
        HandleChannelOpenFailure(payload);
        return;
      case SSH_MSG_CHANNEL_EOF:
        HandleChannelEOF(payload);
        return;
      case SSH_MSG_CHANNEL_CLOSE:
        HandleChannelClose(payload);
        return;
      case SSH_MSG_CHANNEL_REQUEST:
        HandleChannelRequest(payload);
        return;
      case SSH_MSG_CHANNEL_SUCCESS:
      case SSH_MSG_CHANNEL_FAILURE:
        // Answers to requests of session channels; a "direct-tcpip" channel has none.
        if (FindChannel(TSSHWireReader(payload.substr(1)).UINT32()) == nullptr)
          FatalError(SSH_ERROR_INVALID_PACKET, SInvalidPacket);
        return;
      case SSH_MSG_CHANNEL_OPEN:
        HandleServerChannelOpen(payload);
        return;
      case SSH_MSG_GLOBAL_REQUEST: {
        // RFC 4254 section 4: a request that wants a reply gets REQUEST_FAILURE. Servers
        // probe idle clients this way ("keepalive@openssh.com") and end silent ones.
        TSSHWireReader r(payload.substr(1));
        r.String();
        if (r.Boolean()) {
          TSSHWireWriter w = BeginPayload(SSH_MSG_REQUEST_FAILURE);
          SendPayload(w);
        }
        return;
      }
      case SSH_MSG_REQUEST_SUCCESS:
      case SSH_MSG_REQUEST_FAILURE:
        // Replies come in the order of the requests, and the only requests of ours that want
        // one are alive probes; a reply nothing asked for changes nothing.
        if (aliveProbeReplies_ < aliveProbesSent_) ++aliveProbeReplies_;
        return;
      default:
        return;
    }
  } catch (const EKvSSHError&) {
    FatalError(SSH_ERROR_INVALID_PACKET, SInvalidPacket);
  }
}

void TKvSSHClient::HandleChannelData(std::uint8_t message, std::string_view payload) {
  // Parsed in place: the data is handed on as a view of the receive buffer.
  const bool extended = message == SSH_MSG_CHANNEL_EXTENDED_DATA;
  const std::size_t header = extended ? 13 : 9;
  if (payload.size() < header) throw EKvSSHError("Invalid size");
  const auto* p = reinterpret_cast<const std::uint8_t*>(payload.data());
  const std::uint32_t recipient = LoadBe32(p + 1);
  const std::uint32_t type = extended ? LoadBe32(p + 5) : 0;
  const std::uint32_t length = LoadBe32(p + header - 4);
  // A length beyond the packet is malformed, never read past.
  if (length > payload.size() - header) throw EKvSSHError("Invalid size");
  auto* connection = static_cast<TKvSSHClientTunnelConnection*>(FindChannel(recipient));
  if (connection == nullptr) {
    FatalError(SSH_ERROR_INVALID_PACKET, SInvalidPacket);
    return;
  }
  // The server may send no more than the window we granted. A small overshoot (a tenth of
  // the largest window granted) is tolerated so that slightly sloppy servers keep working;
  // the window then stays negative by it until more is granted.
  const std::int64_t allowance = connection->LocalWindowMax / 10;
  if (std::int64_t{length} > std::int64_t{connection->LocalWindow} + allowance) {
    FatalError(SSH_ERROR_INVALID_PACKET, SWindowExceeded);
    return;
  }
  connection->LocalWindow -= static_cast<int>(length);
  if (connection->ManualWindowReturn) {
    connection->UnreturnedBytes += length;
  } else if (connection->LocalWindow < MinWindowSize) {
    GrantWindow(*connection, DefaultWindowSize);
    if (!Channels().Contains(connection)) return;
  }
  if (extended) {
    connection->ExtendedDataType = static_cast<int>(type);
    connection->DoExtendedData(payload.data() + header, static_cast<int>(length));
  } else {
    connection->DoData(payload.data() + header, static_cast<int>(length));
  }
}

void TKvSSHClient::GrantWindow(TKvSSHTunnelConnection& connection, std::int64_t bytes) {
  // The window is held as a signed 32-bit count.
  bytes = std::min<std::int64_t>(bytes, std::int64_t{INT32_MAX} - connection.LocalWindow);
  if (bytes <= 0) return;
  connection.LocalWindow += static_cast<int>(bytes);
  connection.LocalWindowMax = std::max(connection.LocalWindowMax, connection.LocalWindow);
  TSSHWireWriter w = BeginPayload(SSH_MSG_CHANNEL_WINDOW_ADJUST);
  w.UINT32(static_cast<std::uint32_t>(connection.RemoteChannel))
      .UINT32(static_cast<std::uint32_t>(bytes));
  SendPayload(w);
}

void TKvSSHClient::ReturnChannelWindow(TKvSSHClientTunnelConnection& connection,
                                       std::uint32_t consumedBytes) {
  connection.UnreturnedBytes -= std::min(consumedBytes, connection.UnreturnedBytes);
  if (!Active() || connection.RemoteChannel == -1 || connection.CloseSent ||
      connection.CloseReceived)
    return;
  // Room for the server: one window, less what is in flight and what the consumer still holds.
  const std::int64_t target = std::max(DefaultWindowSize, 1);
  const std::int64_t grant =
      target - connection.LocalWindow - std::int64_t{connection.UnreturnedBytes};
  // Small grants wait until they are worth a message, unless the window is nearly shut.
  if (grant <= 0 || (grant < target / 4 && connection.LocalWindow >= MinWindowSize)) return;
  GrantWindow(connection, grant);
}

void TKvSSHClient::HandleWindowAdjust(std::string_view payload) {
  TSSHWireReader r(payload.substr(1));
  TKvSSHTunnelConnection* connection = FindChannel(r.UINT32());
  const std::uint32_t bytes = r.UINT32();
  if (connection == nullptr) return;
  const std::uint64_t sum = std::uint64_t(connection->RemoteWindow) + bytes;
  connection->RemoteWindow = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, 0xFFFFFFFFu));
  // OpenSSH servers double-count one adjustment of this size; stay within the real window.
  if (Compatibility().OpenSSHServer && connection->RemoteWindow == 262144 && bytes == 131072)
    connection->RemoteWindow = 131072;
  connection->SendData(nullptr, 0);
}

void TKvSSHClient::HandleChannelOpenConfirmation(std::string_view payload) {
  TSSHWireReader r(payload.substr(1));
  TKvSSHTunnelConnection* connection = FindChannel(r.UINT32());
  const std::uint32_t sender = r.UINT32();
  const std::uint32_t window = r.UINT32();
  const std::uint32_t maxPacket = r.UINT32();
  if (connection == nullptr || connection->RemoteChannel != -1) return;
  // Channel numbers are kept as int with -1 meaning "not confirmed"; a server number from
  // 2^31 up would read as negative (0xFFFFFFFF as unconfirmed) and is refused as malformed.
  if (sender > 0x7FFFFFFFu) {
    FatalError(SSH_ERROR_INVALID_PACKET, SInvalidPacket);
    return;
  }
  connection->RemoteChannel = static_cast<int>(sender);
  connection->RemoteWindow = window == 0 ? kZeroWindowReplacement : window;
  connection->RemoteMaxPacket = static_cast<int>(maxPacket);  // read back unsigned
  if (auto* forward = dynamic_cast<TKvLocalPortForwardSSHTunnel*>(connection->Tunnel())) {
    DoTunnelOpened(*connection);
    forward->DoOpen(*connection);
  }
  // What was handed over before the confirmation leaves now (and a close asked for meanwhile
  // follows it), rather than waiting for the caller's next call.
  if (Channels().Contains(connection) && state_ != TSSHSessionState::Closed)
    connection->SendData(nullptr, 0);
}

void TKvSSHClient::HandleChannelOpenFailure(std::string_view payload) {
  TSSHWireReader r(payload.substr(1));
  const std::uint32_t recipient = r.UINT32();
  const std::uint32_t reason = r.UINT32();
  const ByteString description = r.String();
  if (!description.empty()) DoDebugData(description.data(), static_cast<int>(description.size()));
  serverErrorText_ = description;
  TKvSSHTunnelConnection* connection = FindChannel(recipient);
  if (connection == nullptr || connection->RemoteChannel != -1) {
    FatalError(SSH_ERROR_INVALID_PACKET, SInvalidPacket);
    return;
  }
  // Unlisted before the tunnel hears of it.
  TKvCustomSSHTunnel* tunnel = connection->Tunnel();
  void* data = connection->Data;
  ReleaseChannel(*connection);
  if (tunnel != nullptr) DoTunnelError(*tunnel, static_cast<int>(reason), data);
}

void TKvSSHClient::HandleChannelEOF(std::string_view payload) {
  TKvSSHTunnelConnection* connection = FindChannel(TSSHWireReader(payload.substr(1)).UINT32());
  if (connection == nullptr) {
    FatalError(SSH_ERROR_INVALID_PACKET, SInvalidPacket);
    return;
  }
  if (connection->CloseSent) return;
  // The channel is not kept half-open, but what SendData already accepted still goes out
  // first: the close waits for the queue like a flushing close.
  if (!connection->SendBuffer.empty()) {
    connection->CloseWhenDrained = true;
    return;
  }
  connection->CloseSent = true;
  SendChannelMessage(SSH_MSG_CHANNEL_CLOSE, connection->RemoteChannel);
}

void TKvSSHClient::HandleChannelClose(std::string_view payload) {
  TKvSSHTunnelConnection* connection = FindChannel(TSSHWireReader(payload.substr(1)).UINT32());
  if (connection == nullptr) return;
  connection->CloseReceived = true;
  if (!connection->CloseSent) {
    connection->CloseSent = true;
    SendChannelMessage(SSH_MSG_CHANNEL_CLOSE, connection->RemoteChannel);
  }
  connection->DoClose(connection->ExitedBySignal ? TSSHChannelCloseType::ExitSignal
                                                 : TSSHChannelCloseType::Ordinary);
  ReleaseChannel(*connection);  // unless a handler released it already; freed after this dispatch
  if (CloseIfNoActiveTunnels && Channels().empty() && state_ != TSSHSessionState::Closed)
    DoCloseConnection();
}

void TKvSSHClient::HandleChannelRequest(std::string_view payload) {
  TSSHWireReader r(payload.substr(1));
  const std::uint32_t recipient = r.UINT32();
  const ByteString type = r.String();
  const bool wantReply = r.Boolean();
  TKvSSHTunnelConnection* connection = FindChannel(recipient);
  if (type == "exit-status" || type == "exit-signal") {
    if (wantReply) throw EKvSSHError("exit report wants a reply");
    if (type == "exit-status") {
      const std::uint32_t status = r.UINT32();
      if (connection != nullptr) {
        connection->ExitStatus = static_cast<int>(status);
        connection->ExitedBySignal = false;
      }
    } else {
      const ByteString signal = r.String();
      r.Boolean();  // core dumped
      ByteString text;
      if (r.Remaining() > 0) text = r.String();
      if (connection != nullptr) {
        connection->ExitStatus = 0;
        connection->ExitSignal = signal;
        connection->ExitMessage = text;
        connection->ExitedBySignal = true;
      }
    }
    return;
  }
  if (!wantReply) return;  // "keepalive@openssh.com" and every other request: not acted upon
  if (connection == nullptr) {
    FatalError(SSH_ERROR_UNKNOWN_CHANNEL_REQUEST, SInvalidPacket);
    return;
  }
  SendChannelMessage(SSH_MSG_CHANNEL_FAILURE, connection->RemoteChannel);
}

void TKvSSHClient::HandleServerChannelOpen(std::string_view payload) {
  TSSHWireReader r(payload.substr(1));
  const ByteString type = r.String();
  const std::uint32_t sender = r.UINT32();
  if (type == "x11") {  // never asked for
    FatalError(SSH_ERROR_INTERNAL, SInternalError);
    return;
  }
  // No remote forwards, agent or X11 tunnels exist here: refuse, so that the server does not
  // keep its end of the channel waiting (RFC 4254 section 5.1).
  TSSHWireWriter w = BeginPayload(SSH_MSG_CHANNEL_OPEN_FAILURE);
  w.UINT32(sender).UINT32(kOpenAdministrativelyProhibited).String("").String("");
  SendPayload(w);
}

// ---- Channel object ----------------------------------------------------------------------

void TKvSSHClientTunnelConnection::SendData(const void* buffer, int size) {
  // Whatever a handler does while we run, destruction waits until we return.
  const TUseScope use(*this);
  {
    // The lock comes first: the receiving thread sets the close flags, clears the parent and
    // releases channels under it.
    std::optional<TKvWriteLock> lock;
    if (EngineLock() != nullptr) lock.emplace(*EngineLock());
    TKvSSHClass* parent = Parent();
    if (!(CloseSent || CloseReceived || EOFSent) && parent != nullptr) {
      const auto* bytes = static_cast<const char*>(buffer);
      const std::size_t length = buffer != nullptr && size > 0 ? static_cast<std::size_t>(size) : 0;
      auto* client = dynamic_cast<TKvSSHClient*>(parent);
      // A caller that keeps handing data over while nothing can be sent must not make us
      // hold without bound (CanSend turned false long before).
      if (client != nullptr && SendBuffer.size() + length > kSSHChannelQueueLimit) {
        client->FatalError(SSH_ERROR_INTERNAL, SInternalError);
      } else if (client != nullptr && client->KeyExchangeOverdue()) {
        // A stalled key exchange has just ended the session: nothing more is queued.
      } else if (parent->KeyExchangeInProgress() || RemoteChannel == -1) {
        SendBuffer.append(bytes, length);
      } else {
        if (!SendBuffer.empty()) {
          const std::size_t n = std::min<std::size_t>(SendBuffer.size(), RemoteWindow);
          if (n > 0) {
            parent->SendTunnelData(RemoteChannel, SendBuffer.data(), static_cast<int>(n));
            SendBuffer.erase(0, n);
            RemoteWindow -= static_cast<std::uint32_t>(n);
          }
        }
        // Queued bytes always go first: new data joins the queue while it is not empty.
        const std::size_t m = SendBuffer.empty() ? std::min<std::size_t>(length, RemoteWindow) : 0;
        if (m > 0) {
          parent->SendTunnelData(RemoteChannel, bytes, static_cast<int>(m));
          RemoteWindow -= static_cast<std::uint32_t>(m);
        }
        if (m < length) SendBuffer.append(bytes + m, length - m);
        if (EOFWhenDrained && SendBuffer.empty() && !EOFSent && Parent() != nullptr) {
          EOFSent = true;
          Parent()->SendEOF(RemoteChannel);
        }
        if (CloseWhenDrained && SendBuffer.empty() && Parent() != nullptr && !CloseSent) {
          CloseWhenDrained = false;
          DoClose(TSSHChannelCloseType::Ordinary);
          if (Parent() != nullptr) Parent()->CloseTunnelConnection(*this, false);
        }
        if (client != nullptr) client->RekeyWhenDue();
      }
    }
  }
}

void TKvSSHClientTunnelConnection::ReturnWindow(std::uint32_t consumedBytes) {
  std::optional<TKvWriteLock> lock;  // first: the receiving thread clears the parent under it
  if (EngineLock() != nullptr) lock.emplace(*EngineLock());
  auto* client = dynamic_cast<TKvSSHClient*>(Parent());
  if (client == nullptr) return;
  client->ReturnChannelWindow(*this, consumedBytes);
}

bool TKvSSHClientTunnelConnection::CanSend() {
  const std::size_t room = std::min<std::size_t>(RemoteWindow, kSSHChannelQueueAdvice);
  return !CloseSent && !CloseReceived && !EOFSent && SendBuffer.size() < room;
}

bool TKvSSHClientTunnelConnection::HasBufferedData() {
  std::optional<TKvWriteLock> lock;
  if (EngineLock() != nullptr) lock.emplace(*EngineLock());
  return !SendBuffer.empty();
}

}  // namespace pelorin
