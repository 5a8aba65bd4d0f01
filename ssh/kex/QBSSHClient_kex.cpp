// Key exchange messages and SSH_MSG_NEWKEYS. The negotiated method's row of the algorithm
// table names its factory; its object (ssh/kex/SSH*Exchange.*) runs one exchange in kex_ and
// answers each server message with what to send; the engine sends it, puts the host key to
// the owner when the method asks, and installs the keys once the method is complete. The
// first exchange installs its keys before our NEWKEYS (they take effect at the server's); a
// re-exchange switches our sending side right after our NEWKEYS (RFC 4253 section 7.3) and
// the receiving side at the server's NEWKEYS.
#include <algorithm>
#include <exception>

#include "core/Tick.h"
#include "crypto/CryptoErrors.h"
#include "ssh/QBSSHClient.h"
#include "ssh/SSHError.h"
#include "ssh/kex/SSHKexMethod.h"
#include "ssh/kex/SSHKeyExchange.h"
#include "ssh/kex/SSHKeyExchangeState.h"
#include "ssh/keys/SSHHostKey.h"

namespace pelorin {

namespace {

TDigest::Kind ExchangeHashOf(const TSSHNegotiatedAlgorithms& n) {
  return n.KexHashSHA512 ? TDigest::kSHA512 : n.KexHashSHA256 ? TDigest::kSHA256 : TDigest::kSHA1;
}

std::string_view HostKeyAlgorithmName(const TSSHNegotiatedAlgorithms& n) {
  return n.HostKey >= 0 && n.HostKey < kSSHPublicKeyCount
             ? kSSHPublicKeyAlgorithms[std::size_t(n.HostKey)].name
             : std::string_view();
}

void WipeDirectionKeys(TSSHDirectionKeys& keys) {
  SecureWipe(keys.Key);
  SecureWipe(keys.IV);
  SecureWipe(keys.MacKey);
}

}  // namespace

void TKvSSHClient::KeyExchangeFailed(TSSHKexOutcome outcome) {
  switch (outcome) {
    case TSSHKexOutcome::kOk:
      return;
    case TSSHKexOutcome::kKeyExchangeFailed:
      FatalError(SSH_ERROR_KEY_EXCHANGE_FAILED, SKeyExchangeFailed);
      return;
    case TSSHKexOutcome::kHostKeyNotVerifiable:
      FatalError(SSH_ERROR_HOST_KEY_NOT_VERIFIABLE, SHostKeyNotVerifiable);
      return;
    case TSSHKexOutcome::kInvalidPacket:
      break;
  }
  FatalError(SSH_ERROR_INVALID_PACKET, SInvalidPacket);
}

// The key exchange's messages, in every session stage: NEWKEYS and the methods' numbers
// (each method checks the order of its own).
std::span<const TKvSSHClient::TMessageRoute> TKvSSHClient::KeyExchangeRoutes() {
  using C = TKvSSHClient;
  static constexpr TMessageRoute kRoutes[] = {
      {SSH_MSG_NEWKEYS, SSH_MSG_NEWKEYS, TRouteOpen::Always, &C::HandleNewKeys},
      {SSH_MSG_KEXDH_INIT, SSH_MSG_KEX_DH_GEX_REQUEST, TRouteOpen::Always,
       &C::HandleKeyExchangeMessage},
      {SSH_MSG_KEXGSS_GROUP, SSH_MSG_KEXGSS_GROUP, TRouteOpen::Always,
       &C::HandleKeyExchangeMessage},
  };
  return kRoutes;
}

void TKvSSHClient::StartKeyExchange() {
  const TSSHKexFactory factory = kSSHKexAlgorithms[std::size_t(negotiated_.Kex)].factory;
  if (!factory) {
    // The GSS-API prefixes have no mechanism here; a server naming one bare gets nowhere.
    kex_.reset();
    FatalError(SSH_ERROR_KEY_EXCHANGE_FAILED, SKeyExchangeFailed);
    return;
  }
  kex_ = std::make_unique<TSSHKeyExchangeState>();
  kex_->Method =
      factory({ExchangeHashOf(negotiated_), HostKeyAlgorithmName(negotiated_), vc_, vs_, ic_, is_});
  SendKexMessage(kex_->Method->Start());
}

void TKvSSHClient::SendKexMessage(std::string_view message) {
  if (message.empty()) return;
  TSSHWireWriter w = BeginPayload(static_cast<std::uint8_t>(message[0]));
  w.Raw(message.substr(1));
  SendPayload(w);
}

void TKvSSHClient::HandleKeyExchangeMessage(std::uint8_t message, std::string_view payload) {
  if (!kex_ || kex_->Method->Expected() == 0 || kex_->Method->Expected() != message) {
    // A key-exchange number outside a running exchange, or out of its order.
    FatalError(SSH_ERROR_INVALID_MESSAGE_CODE, SInvalidPacket);
    return;
  }
  ByteString reply;
  const TSSHKexOutcome outcome = kex_->Method->Receive(message, payload, reply);
  ContinueKeyExchange(outcome, reply);
}

void TKvSSHClient::ContinueKeyExchange(TSSHKexOutcome outcome, ByteString& reply) {
  if (outcome != TSSHKexOutcome::kOk) {
    KeyExchangeFailed(outcome);
    return;
  }
  SendKexMessage(reply);
  if (!kex_) return;  // the session ended meanwhile
  if (kex_->Method->HostKeyPending()) {
    if (!HostKeyAccepted(kex_->Method->HostKey())) {
      FatalError(SSH_ERROR_HOST_KEY_NOT_VERIFIABLE, SHostKeyNotVerifiable);
      return;
    }
    if (!kex_) return;  // the handler closed the session
    reply.clear();
    ContinueKeyExchange(kex_->Method->ContinueAfterHostKey(reply), reply);
    return;
  }
  if (kex_->Method->Complete()) FinishKeyExchange();
}

void TKvSSHClient::FinishKeyExchange() {
  kex_->Verified = true;
  const ByteString& h = kex_->Method->ExchangeHash();
  const ByteString& k = kex_->Method->SecretMpint();
  TSSHDirectionKeys outgoing, incoming;
  if (!encryptionInForce_) {
    // First exchange: its H names the session; the keys wait for the server's NEWKEYS.
    if (sessionId_.empty()) sessionId_ = h;
    DeriveExchangeKeys(k, h, outgoing, incoming);
    bool installed = true;
    try {
      InstallKeys(outgoing, incoming);
    } catch (const EKvSSHError&) {
      installed = false;  // a primitive the provider lacks
    } catch (const EKvCryptoProviderError&) {
      installed = false;  // a provider that listed the primitive but cannot make its key
    }
    WipeDirectionKeys(outgoing);
    WipeDirectionKeys(incoming);
    if (!installed) {
      FatalError(SSH_ERROR_UNSUPPORTED_CIPHER, SUnsupportedCipher);
      return;
    }
    kex_.reset();
    SendPayload(BeginPayload(SSH_MSG_NEWKEYS));
    if (strictKex_) out_.sequence = 0;  // strict key exchange: numbering restarts with the keys
    // What we send after our NEWKEYS is protected by the new keys (RFC 4253 section 7.3).
    outgoingProtected_ = true;
    clientKexInitSent_ = false;
    SendHeldPayloads();
    return;
  }
  // Re-exchange: what we send after our NEWKEYS goes under the new keys (the server reads
  // it so); what we receive changes at the server's NEWKEYS, with the keys kept here.
  DeriveExchangeKeys(k, h, outgoing, kex_->Incoming);
  SendPayload(BeginPayload(SSH_MSG_NEWKEYS));
  if (strictKex_) out_.sequence = 0;
  clientKexInitSent_ = false;
  bool installed = true;
  try {
    InstallDirectionKeys(true, outgoing);
  } catch (const EKvSSHError&) {
    installed = false;
  } catch (const EKvCryptoProviderError&) {
    installed = false;
  }
  WipeDirectionKeys(outgoing);
  if (!installed) {
    FatalError(SSH_ERROR_UNSUPPORTED_CIPHER, SUnsupportedCipher);
    return;
  }
  SendHeldPayloads();
}

void TKvSSHClient::DeriveExchangeKeys(std::string_view kMpint, std::string_view h,
                                      TSSHDirectionKeys& outgoing,
                                      TSSHDirectionKeys& incoming) const {
  const TSSHCipherInfo& cipherOut = kSSHCiphers[std::size_t(negotiated_.CipherOut)];
  const TSSHCipherInfo& cipherIn = kSSHCiphers[std::size_t(negotiated_.CipherIn)];
  const TSSHMacInfo& macOut = kSSHMacs[std::size_t(negotiated_.MacOut)];
  const TSSHMacInfo& macIn = kSSHMacs[std::size_t(negotiated_.MacIn)];
  const auto length = [](int n) { return std::size_t(std::max(n, 0)); };
  // An authenticated cipher needs no MAC key.
  const auto macKey = [&](const TSSHCipherInfo& c, const TSSHMacInfo& m) {
    return SSHCipherIsAead(c) ? std::size_t(0) : length(m.keyLength);
  };
  const TSSHKeyLengths lengths{length(SSHCipherIVLength(cipherOut)),
                               length(SSHCipherIVLength(cipherIn)),
                               length(cipherOut.keyLength),
                               length(cipherIn.keyLength),
                               macKey(cipherOut, macOut),
                               macKey(cipherIn, macIn)};
  TSSHSessionKeys keys;  // wiped when it goes
  DeriveSessionKeys(ExchangeHashOf(negotiated_), kMpint, h, sessionId_, lengths, keys);
  outgoing = {keys.KeyClientToServer, keys.IVClientToServer, keys.MacClientToServer};
  incoming = {keys.KeyServerToClient, keys.IVServerToClient, keys.MacServerToClient};
}

void TKvSSHClient::HandleNewKeys(std::uint8_t, std::string_view) {
  if (!encryptionInForce_) {
    // First exchange: our keys were installed before our NEWKEYS; the server's side of them
    // takes effect now.
    if (!keysPending_) {
      FatalError(SSH_ERROR_INVALID_PACKET, SInvalidPacket);  // no exchange has produced keys
      return;
    }
    keysPending_ = false;
    serverKexInitReceived_ = false;
    clientKexInitSent_ = false;  // the exchange is over on both sides
    kexTimerRunning_ = false;
    encryptionInForce_ = true;
    outgoingProtected_ = true;
    state_ = TSSHSessionState::Authenticating;
    TSSHWireWriter w = BeginPayload(SSH_MSG_SERVICE_REQUEST);
    w.String("ssh-userauth");
    SendPayload(w);
    ReleaseChannelBuffers();
    return;
  }
  // Re-exchange: the server's side of the new keys comes into force now.
  if (!kex_ || !kex_->Verified) {
    FatalError(SSH_ERROR_INVALID_PACKET, SInvalidPacket);  // NEWKEYS before our exchange ended
    return;
  }
  const std::unique_ptr<TSSHKeyExchangeState> finished = std::move(kex_);
  try {
    InstallDirectionKeys(false, finished->Incoming);
  } catch (const EKvCryptoProviderError&) {
    FatalError(SSH_ERROR_UNSUPPORTED_CIPHER, SUnsupportedCipher);
    return;
  } catch (const EKvSSHError&) {
    FatalError(SSH_ERROR_UNSUPPORTED_CIPHER, SUnsupportedCipher);
    return;
  }
  keysPending_ = false;
  serverKexInitReceived_ = false;
  kexTimerRunning_ = false;
  keyExchangeInProgress_ = false;
  renegotiationRequested_ = false;
  DoCiphersNegotiated();
  if (state_ != TSSHSessionState::Closed) ReleaseChannelBuffers();
}

std::uint32_t TKvSSHClient::Ticks() const { return GetTickCount(); }

void TKvSSHClient::StartKeyExchangeTimer() {
  if (kexTimerRunning_) return;
  kexTimerRunning_ = true;
  kexStartTick_ = Ticks();
}

bool TKvSSHClient::KeyExchangeOverdue() {
  if (!kexTimerRunning_ || TickDiff(kexStartTick_, Ticks()) < kSSHKeyExchangeTimeLimitMs)
    return false;
  kexTimerRunning_ = false;
  FatalError(SSH_ERROR_KEY_EXCHANGE_FAILED, SKeyExchangeFailed);
  return true;
}

void TKvSSHClient::RekeyWhenDue() {
  if (!encryptionInForce_ || !outgoingProtected_ || keyExchangeInProgress_ || clientKexInitSent_ ||
      serverKexInitReceived_ || closing_ || state_ == TSSHSessionState::Closed)
    return;
  if (!rekeyCounters_.Due()) return;
  renegotiationRequested_ = true;
  preferences_ = SessionPreferenceLists();
  SendClientKexInit(preferences_);
  clientKexInitSent_ = true;
}

void TKvSSHClient::ReleaseChannelBuffers() {
  TKvReadLock lock(SharedResource());
  Channels().ForEachListed([this](TKvSSHTunnelConnection& connection) {
    if (state_ == TSSHSessionState::Closed || !encryptionInForce_)
      return;  // the session ended meanwhile
    if (connection.CloseSent || connection.CloseReceived || connection.RemoteChannel < 0) return;
    connection.SendData(nullptr, 0);
  });
}

}  // namespace pelorin
