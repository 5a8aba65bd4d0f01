#include "ssh/QBSSHClient.h"

#include <algorithm>
#include <array>

#include "ssh/SSHError.h"
#include "ssh/kex/SSHKeyExchangeState.h"
#include "ssh/keys/QBSSHKeyStorage.h"
#include "ssh/transport/SSHCompression.h"
#include "ssh/transport/SSHPacketAead.h"
#include "ssh/transport/SSHPacketCipher.h"
#include "ssh/transport/SSHPacketMac.h"
#include "ssh/wire/WireEncoding.h"

namespace pelorin {

TKvSSHClient::TKvSSHClient() {
  AuthenticationTypes = SSH_AUTH_PUBLICKEY | SSH_AUTH_PASSWORD | SSH_AUTH_KEYBOARD;
  CloseIfNoActiveTunnels = false;
}

TKvSSHClient::~TKvSSHClient() = default;

int TKvSSHClient::AnnouncedChannelPacketLimit() const {
  return compat_.SecureShellServer || compat_.WSFTPServer ? 32768 : MaxSSHPacketSize;
}

// ---- Session life cycle ------------------------------------------------------------------

void TKvSSHClient::Open() {
  TKvWriteLock lock(SharedResource());
  EndCompression();
  ReleaseChannels();
  state_ = TSSHSessionState::AwaitingServerVersion;
  closing_ = false;
  active_ = false;
  lastError_ = 0;
  totalBytesSent_ = totalBytesReceived_ = 0;
  inputQueue_.clear();
  reader_.ExpectIdentification(kSSHIdentificationLimit);
  out_ = TSSHPacketDirection{};
  in_ = TSSHPacketDirection{};
  encryptionInForce_ = false;
  outgoingProtected_ = false;
  serverKexInitReceived_ = false;
  keysPending_ = false;
  lastMessageSent_ = 0;
  channelCounter_ = 0;
  channelCounterStart_ = 0;
  serverSoftwareName_.clear();
  serverCloseReason_.clear();
  serverErrorText_.clear();
  compat_ = TSSHCompatibility{};
  selectedVersion_ = qbSSH2;
  vc_.clear();
  vs_.clear();
  ic_.clear();
  is_.clear();
  negotiated_ = TSSHNegotiatedAlgorithms{};
  keyExchangeInProgress_ = false;
  clientKexInitSent_ = false;
  renegotiationRequested_ = false;
  authenticationDone_ = false;
  auth_ = TSSHAuthenticationState{};
  serviceAccepted_ = false;
  kex_.reset();
  heldPayloads_.clear();
  heldBytes_ = 0;
  kexTimerRunning_ = false;
  rekeyCounters_.Restart();
  SecureWipe(sessionId_);
  sessionId_.clear();
  strictKex_ = false;
  serverSigAlgs_.clear();
  ServerKey().Clear();
}

void TKvSSHClient::DataAvailable() {
  TKvWriteLock lock(SharedResource());
  ReadStep();
}

void TKvSSHClient::Close(bool forced) {
  TKvWriteLock lock(SharedResource());
  if (state_ == TSSHSessionState::Closed) return;
  CloseSession(SConnectionClosed, !forced);
}

void TKvSSHClient::RenegotiateCiphers() {
  TKvWriteLock lock(SharedResource());  // Active is changed by the receiving thread
  if (!active_) return;
  renegotiationRequested_ = true;
  preferences_ = SessionPreferenceLists();
  SendClientKexInit(preferences_);
  clientKexInitSent_ = true;
}

void TKvSSHClient::FatalError(int code, std::string_view message) {
  if (closing_ || state_ == TSSHSessionState::Closed) return;
  DoError(code);
  CloseSession(message, true);
}

void TKvSSHClient::CloseSession(std::string_view description, bool sendDisconnect) {
  if (closing_ || state_ == TSSHSessionState::Closed) return;
  closing_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{closing_};
  CloseAllChannels();
  // A binary packet may only follow our identification line.
  if (sendDisconnect && state_ != TSSHSessionState::AwaitingServerVersion)
    SendDisconnect(description);
  DoCloseConnection();
}

void TKvSSHClient::SendDisconnect(std::string_view description) {
  TSSHWireWriter w = BeginPayload(SSH_MSG_DISCONNECT);
  w.UINT32(SSH_DISCONNECT_BY_APPLICATION).String(description).String("");
  SendPayload(w);
}

void TKvSSHClient::CloseAllChannels() {
  Channels().ForEachListed([](TKvSSHTunnelConnection& connection) {
    if (connection.CloseReceived) return;
    if (connection.CloseSent) {
      // Our CLOSE is out (perhaps answering the server's EOF) but the server's has not come:
      // the channel is about to be freed, so its owner hears of it now.
      connection.DoClose(TSSHChannelCloseType::Ordinary);
      return;
    }
    connection.Close(false);
  });
}

void TKvSSHClient::DoCloseConnection() {
  state_ = TSSHSessionState::Closed;
  reader_.Stop();
  inputQueue_.clear();
  out_.cipher.reset();
  out_.mac.reset();
  in_.cipher.reset();
  in_.mac.reset();
  kex_.reset();
  TKvSSHClass::DoCloseConnection();  // Active off, channels released, OnCloseConnection
}

// ---- Receive path ------------------------------------------------------------------------

bool TKvSSHClient::ReadStep() {
  const std::size_t wanted = reader_.Wanted();
  if (wanted == 0 || KeyExchangeOverdue()) return false;
  const int got = DoReceive(reader_.Room(), static_cast<int>(wanted));
  if (got <= 0) return false;
  const bool complete = reader_.Received(static_cast<std::size_t>(got));
  if (state_ == TSSHSessionState::AwaitingServerVersion)
    ProcessIdentificationInput();
  else if (complete)
    PacketUnitComplete();
  return true;
}

void TKvSSHClient::ProcessIdentificationInput() {
  for (;;) {
    const std::string_view input = reader_.Input();
    TFoundLine found{};
    if (!FindIdentificationLine(input, found)) {
      if (reader_.Wanted() == 0) {
        // The identification budget is spent without an acceptable line.
        DoError(SSH_ERROR_INVALID_IDENTIFICATION_STRING);
        CloseSession("", false);
      }
      return;
    }
    const int error = ParseIdentificationLine(input.substr(found.start, found.end - found.start));
    const ByteString following(input.substr(found.next));
    if (error != 0) {
      DoError(error);
      if (state_ != TSSHSessionState::AwaitingServerVersion) return;
      // Forget the rejected line and keep looking in what followed it.
      reader_.KeepInput(following);
      continue;
    }
    SendIdentificationLine(found.crlf);
    state_ = TSSHSessionState::KeyExchange;
    StartKeyExchangeTimer();  // the first exchange must finish in time too
    inputQueue_.insert(0, following);
    reader_.ExpectPacket(in_, encryptionInForce_);
    while (!inputQueue_.empty() && state_ != TSSHSessionState::Closed) ReadStep();
    return;
  }
}

// The transport's own messages; KEXINIT starts the negotiation (and a re-exchange) in any
// stage. EXT_INFO comes only under encryption.
std::span<const TKvSSHClient::TMessageRoute> TKvSSHClient::TransportRoutes() {
  using C = TKvSSHClient;
  static constexpr TMessageRoute kRoutes[] = {
      {SSH_MSG_DISCONNECT, SSH_MSG_DISCONNECT, TRouteOpen::Always, &C::HandleDisconnect},
      {SSH_MSG_IGNORE, SSH_MSG_UNIMPLEMENTED, TRouteOpen::Always, &C::IgnoreMessage},
      {SSH_MSG_DEBUG, SSH_MSG_DEBUG, TRouteOpen::Always, &C::HandleDebug},
      {SSH_MSG_EXT_INFO, SSH_MSG_EXT_INFO, TRouteOpen::Encrypted, &C::HandleExtInfo},
      {SSH_MSG_KEXINIT, SSH_MSG_KEXINIT, TRouteOpen::Always, &C::HandleKexInit},
  };
  return kRoutes;
}

namespace {

// The session stages a route table is composed for: before the server's first NEWKEYS
// (transport and key exchange only: nothing the server says in clear may start
// authentication or reach a channel), encrypted but not authenticated, authenticated.
enum TSessionStage : std::size_t {
  kClearStage,
  kAuthenticatingStage,
  kAuthenticatedStage,
  kSessionStages
};

}  // namespace

TKvSSHClient::TMessageHandler TKvSSHClient::RouteOf(std::uint8_t message) const {
  using TRouteMap = std::array<TMessageHandler, 256>;
  static const std::array<TRouteMap, kSessionStages> kComposed = [] {
    const auto opens = [](TRouteOpen open, std::size_t stage) {
      switch (open) {
        case TRouteOpen::Always:
          return true;
        case TRouteOpen::Encrypted:
          return stage != kClearStage;
        case TRouteOpen::Authenticating:
          return stage == kAuthenticatingStage;
        case TRouteOpen::Authenticated:
          return stage == kAuthenticatedStage;
      }
      return false;
    };
    std::array<TRouteMap, kSessionStages> composed{};
    for (const auto stageRoutes :
         {TransportRoutes(), KeyExchangeRoutes(), AuthenticationRoutes(), ConnectionRoutes()})
      for (const TMessageRoute& route : stageRoutes)
        for (std::size_t stage = 0; stage < kSessionStages; ++stage)
          if (opens(route.open, stage))
            for (unsigned m = route.first; m <= route.last; ++m) composed[stage][m] = route.handler;
    return composed;
  }();
  const std::size_t stage = active_              ? kAuthenticatedStage
                            : encryptionInForce_ ? kAuthenticatingStage
                                                 : kClearStage;
  return kComposed[stage][message];
}

void TKvSSHClient::Dispatch(std::string_view payload) {
  // Channels closed by the handlers (or by whatever they call) are freed when it ends.
  const TSSHChannelTable::TDispatchScope channelsInDispatch = ChannelDispatchScope();
  if (payload.empty()) {
    FatalError(SSH_ERROR_INVALID_PACKET, SInvalidPacket);
    return;
  }
  const std::uint8_t message = static_cast<std::uint8_t>(payload[0]);
  // Strict key exchange: until the first NEWKEYS only the exchange's own messages may come;
  // an IGNORE or DEBUG slipped in would shift the sequence numbers unnoticed.
  if (strictKex_ && !encryptionInForce_ && message != SSH_MSG_DISCONNECT &&
      !(message >= SSH_MSG_KEXINIT && message <= SSH_MSG_KEXGSS_GROUP)) {
    FatalError(SSH_ERROR_INVALID_MESSAGE_CODE, SInvalidPacket);
    return;
  }
  // Once the server has sent its KEXINIT it may send only transport and key-exchange
  // messages until its NEWKEYS (RFC 4253 section 7.1).
  const bool allowedNow = !serverKexInitReceived_ || message < SSH_MSG_USERAUTH_REQUEST;
  if (const TMessageHandler handler = RouteOf(message); handler && allowedNow) {
    (this->*handler)(message, payload);
    return;
  }
  // SERVICE_REQUEST from a server, a number outside every route, or one this stage does not
  // take: a protocol error.
  FatalError(SSH_ERROR_INVALID_MESSAGE_CODE, SInvalidPacket);
}

// SSH_MSG_EXT_INFO (RFC 8308): only "server-sig-algs" is used; the rest is skipped.
void TKvSSHClient::HandleExtInfo(std::uint8_t, std::string_view payload) {
  try {
    TSSHWireReader r(payload.substr(1));
    const std::uint32_t count = r.UINT32();
    for (std::uint32_t i = 0; i < count; ++i) {
      const ByteString name = r.String();
      const ByteString value = r.String();
      if (name == "server-sig-algs") serverSigAlgs_ = value;
    }
  } catch (const EKvSSHError&) {
    FatalError(SSH_ERROR_INVALID_PACKET, SInvalidPacket);
  }
}

void TKvSSHClient::HandleDisconnect(std::uint8_t, std::string_view payload) {
  std::uint32_t reason = 0;
  try {
    TSSHWireReader r(payload.substr(1));
    reason = r.UINT32();
    serverCloseReason_ = r.String();  // texts are kept as sent (the local code page is UTF-8)
    r.String();
  } catch (const EKvSSHError&) {
    FatalError(SSH_ERROR_INVALID_PACKET, SInvalidPacket);
    return;
  }
  Channels().ForEachListed([](TKvSSHTunnelConnection& connection) {
    connection.DoClose(TSSHChannelCloseType::Disconnect);
  });
  DoError(static_cast<int>(reason));
  if (state_ != TSSHSessionState::Closed && !closing_) DoCloseConnection();
}

void TKvSSHClient::HandleDebug(std::uint8_t, std::string_view payload) {
  if (payload.size() < 6) {
    FatalError(SSH_ERROR_INVALID_PACKET, SInvalidPacket);
    return;
  }
  const std::uint32_t length = ReadUINT32(payload.substr(2));
  if (payload.size() - 6 < length) {
    FatalError(SSH_ERROR_INVALID_PACKET, SInvalidPacket);
    return;
  }
  DoDebugData(payload.data() + 6, static_cast<int>(length));
}

void TKvSSHClient::IgnoreMessage(std::uint8_t, std::string_view) {}

}  // namespace pelorin
