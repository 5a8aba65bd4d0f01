// Key exchange messages and SSH_MSG_NEWKEYS: Diffie-Hellman with the fixed groups (RFC 4253
// section 8), group exchange (RFC 4419) and RSA key exchange (RFC 4432). One exchange at a
// time lives in kex_; it is started in StartKeyExchange once the algorithms are chosen and
// ends at NEWKEYS. The first exchange installs its keys before our NEWKEYS (they take effect
// at the server's); a re-exchange switches our sending side right after our NEWKEYS (RFC 4253
// section 7.3) and the receiving side at the server's NEWKEYS.
#include <algorithm>
#include <array>
#include <span>
#include <exception>

#include "core/Tick.h"
#include "crypto/CryptoErrors.h"
#include "crypto/curve25519/X25519.h"
#include "crypto/random/Random.h"
#include "ssh/QBSSHClient.h"
#include "ssh/SSHError.h"
#include "ssh/keys/SSHHostKey.h"
#include "ssh/kex/SSHKeyExchange.h"
#include "ssh/kex/SSHKeyExchangeState.h"
#include "ssh/wire/WireEncoding.h"

namespace pelorin {

namespace {

TDigest::Kind ExchangeHashOf(const TSSHNegotiatedAlgorithms& n) {
  return n.KexHashSHA512 ? TDigest::kSHA512 : n.KexHashSHA256 ? TDigest::kSHA256 : TDigest::kSHA1;
}

bool IsCurve25519(int method) { return method == SSH_KEX_CURVE25519_SHA256 || method == SSH_KEX_CURVE25519_SHA256_LIBSSH; }

const TSSHDHGroup* FixedGroupOf(int method) {
  switch (method) {
    case SSH_KEX_DH_GROUP1: return &SSHGroup1();
    case SSH_KEX_DH_GROUP14:
    case SSH_KEX_DH_GROUP14_SHA256: return &SSHGroup14();
    case SSH_KEX_DH_GROUP16_SHA512: return &SSHGroup16();
    case SSH_KEX_DH_GROUP18_SHA512: return &SSHGroup18();
    default: return nullptr;
  }
}

bool IsGroupExchange(int method) { return method == SSH_KEX_DH_GEX_SHA1 || method == SSH_KEX_DH_GEX_SHA256; }

std::string_view HostKeyAlgorithmName(const TSSHNegotiatedAlgorithms& n) {
  return n.HostKey >= 0 && n.HostKey < kSSHPublicKeyCount ? kSSHPublicKeyAlgorithms[std::size_t(n.HostKey)].name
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

void TKvSSHClient::StartKeyExchange() {
  kex_ = std::make_unique<TSSHKeyExchangeState>();
  kex_->Method = negotiated_.Kex;
  switch (kex_->Method) {
    case SSH_KEX_CURVE25519_SHA256:
    case SSH_KEX_CURVE25519_SHA256_LIBSSH: {
      kex_->Curve25519Private.assign(32, '\0');
      kex_->Curve25519Public.assign(32, '\0');
      std::uint8_t* scalar = reinterpret_cast<std::uint8_t*>(kex_->Curve25519Private.data());
      RandomBuffer(scalar, 32);
      curve25519::X25519PublicKey(std::span<const std::uint8_t, 32>(scalar, 32),
                                  std::span<std::uint8_t, 32>(reinterpret_cast<std::uint8_t*>(kex_->Curve25519Public.data()), 32));
      kex_->Expected = SSH_MSG_KEXDH_REPLY;  // SSH_MSG_KEX_ECDH_REPLY
      TSSHWireWriter w = BeginPayload(SSH_MSG_KEXDH_INIT);  // SSH_MSG_KEX_ECDH_INIT
      w.String(kex_->Curve25519Public);
      SendPayload(w);
      return;
    }
    case SSH_KEX_DH_GROUP1:
    case SSH_KEX_DH_GROUP14:
    case SSH_KEX_DH_GROUP14_SHA256:
    case SSH_KEX_DH_GROUP16_SHA512:
    case SSH_KEX_DH_GROUP18_SHA512: {
      const TSSHDHGroup& group = *FixedGroupOf(kex_->Method);
      kex_->DiffieHellman = std::make_unique<TSSHDiffieHellman>(group.P, group.G);
      kex_->Expected = SSH_MSG_KEXDH_REPLY;
      TSSHWireWriter w = BeginPayload(SSH_MSG_KEXDH_INIT);
      w.MPInt(kex_->DiffieHellman->E());
      SendPayload(w);
      return;
    }
    case SSH_KEX_DH_GEX_SHA1:
    case SSH_KEX_DH_GEX_SHA256: {
      kex_->Expected = SSH_MSG_KEXDH_REPLY;  // SSH_MSG_KEX_DH_GEX_GROUP
      TSSHWireWriter w = BeginPayload(SSH_MSG_KEX_DH_GEX_REQUEST);
      w.UINT32(kGexMinimumBits).UINT32(kGexPreferredBits).UINT32(kGexMaximumBits);
      SendPayload(w);
      return;
    }
    case SSH_KEX_RSA1024_SHA1:
    case SSH_KEX_RSA2048_SHA256:
      kex_->Expected = SSH_MSG_KEXDH_INIT;  // SSH_MSG_KEXRSA_PUBKEY: the server speaks first
      return;
    default:
      // The GSS-API prefixes have no mechanism here; a server naming one bare gets nowhere.
      kex_.reset();
      FatalError(SSH_ERROR_KEY_EXCHANGE_FAILED, SKeyExchangeFailed);
      return;
  }
}

void TKvSSHClient::HandleKeyExchangeMessage(std::uint8_t message, std::string_view payload) {
  if (!kex_ || kex_->Expected == 0 || kex_->Expected != message) {
    // A key-exchange number outside a running exchange, or out of its order.
    FatalError(SSH_ERROR_INVALID_MESSAGE_CODE, SInvalidPacket);
    return;
  }
  kex_->Expected = 0;
  const bool groupExchange = IsGroupExchange(kex_->Method);
  switch (message) {
    case SSH_MSG_KEXDH_REPLY:
      if (IsCurve25519(kex_->Method))
        HandleCurve25519Reply(payload);
      else if (groupExchange)
        HandleExchangeGroup(payload);
      else
        HandleDiffieHellmanReply(payload, false);
      return;
    case SSH_MSG_KEX_DH_GEX_REPLY:
      HandleDiffieHellmanReply(payload, true);
      return;
    case SSH_MSG_KEXDH_INIT:
      HandleRsaPublicKey(payload);
      return;
    case SSH_MSG_KEX_DH_GEX_INIT:
      HandleRsaDone(payload);
      return;
    default:
      FatalError(SSH_ERROR_INVALID_MESSAGE_CODE, SInvalidPacket);
      return;
  }
}

// SSH_MSG_KEX_DH_GEX_GROUP: p and g, then our e.
void TKvSSHClient::HandleExchangeGroup(std::string_view payload) {
  try {
    TSSHWireReader r(payload.substr(1));
    kex_->P = r.MPInt();
    kex_->G = r.MPInt();
  } catch (const EKvSSHError&) {
    FatalError(SSH_ERROR_INVALID_PACKET, SInvalidPacket);
    return;
  }
  // A group outside 1024..8192 bits or a generator outside 2..p-2 gives no safe secret.
  if (const TSSHKexOutcome o = CheckExchangeGroup(kex_->P, kex_->G); o != TSSHKexOutcome::kOk) {
    KeyExchangeFailed(o);
    return;
  }
  kex_->DiffieHellman = std::make_unique<TSSHDiffieHellman>(kex_->P, kex_->G);
  kex_->Expected = SSH_MSG_KEX_DH_GEX_REPLY;
  TSSHWireWriter w = BeginPayload(SSH_MSG_KEX_DH_GEX_INIT);
  w.MPInt(kex_->DiffieHellman->E());
  SendPayload(w);
}

// SSH_MSG_KEXDH_REPLY / SSH_MSG_KEX_DH_GEX_REPLY: K_S, f and the signature over H.
void TKvSSHClient::HandleDiffieHellmanReply(std::string_view payload, bool groupExchange) {
  ByteString f, signature;
  try {
    TSSHWireReader r(payload.substr(1));
    kex_->HostKeyBlob = r.String();
    f = r.MPInt();
    signature = r.String();
  } catch (const EKvSSHError&) {
    FatalError(SSH_ERROR_INVALID_PACKET, SInvalidPacket);
    return;
  }
  const std::string_view algorithm = HostKeyAlgorithmName(negotiated_);
  TSSHHostKeyBlob blob;
  if (const TSSHKexOutcome o = ReadHostKeyBlob(kex_->HostKeyBlob, algorithm, blob); o != TSSHKexOutcome::kOk) {
    KeyExchangeFailed(o);
    return;
  }
  // f outside 2..p-2 (p itself included) would make K 0 or ±1: refused for every group.
  if (const TSSHKexOutcome o = kex_->DiffieHellman->ComputeSecret(f, kex_->SecretMpint); o != TSSHKexOutcome::kOk) {
    KeyExchangeFailed(o);
    return;
  }
  const TSSHExchangeTexts texts{vc_, vs_, ic_, is_, kex_->HostKeyBlob};
  const TDigest::Kind hash = ExchangeHashOf(negotiated_);
  const ByteString& e = kex_->DiffieHellman->E();
  kex_->ExchangeHash = groupExchange ? GroupExchangeHash(hash, texts, kGexMinimumBits, kGexPreferredBits,
                                                         kGexMaximumBits, kex_->P, kex_->G, e, f, kex_->SecretMpint)
                                     : FixedGroupExchangeHash(hash, texts, e, f, kex_->SecretMpint);
  VerifyHostKeyAndFinish(blob, signature, !groupExchange);
}

// SSH_MSG_KEX_ECDH_REPLY (RFC 8731): K_S, Q_S and the signature over H.
void TKvSSHClient::HandleCurve25519Reply(std::string_view payload) {
  ByteString serverPublic, signature;
  try {
    TSSHWireReader r(payload.substr(1));
    kex_->HostKeyBlob = r.String();
    serverPublic = r.String();
    signature = r.String();
  } catch (const EKvSSHError&) {
    FatalError(SSH_ERROR_INVALID_PACKET, SInvalidPacket);
    return;
  }
  TSSHHostKeyBlob blob;
  if (const TSSHKexOutcome o = ReadHostKeyBlob(kex_->HostKeyBlob, HostKeyAlgorithmName(negotiated_), blob);
      o != TSSHKexOutcome::kOk) {
    KeyExchangeFailed(o);
    return;
  }
  // Q_S must be a 32-byte point; one of small order leaves an all-zero secret, refused.
  if (serverPublic.size() != curve25519::kX25519Size) {
    KeyExchangeFailed(TSSHKexOutcome::kInvalidPacket);
    return;
  }
  ByteString shared(32, '\0');
  const bool contributory = curve25519::X25519(
      std::span<const std::uint8_t, 32>(reinterpret_cast<const std::uint8_t*>(kex_->Curve25519Private.data()), 32),
      std::span<const std::uint8_t, 32>(reinterpret_cast<const std::uint8_t*>(serverPublic.data()), 32),
      std::span<std::uint8_t, 32>(reinterpret_cast<std::uint8_t*>(shared.data()), 32));
  if (!contributory) {
    KeyExchangeFailed(TSSHKexOutcome::kKeyExchangeFailed);
    return;
  }
  kex_->SecretMpint = WriteMPInt(shared);
  SecureWipe(shared);
  const TSSHExchangeTexts texts{vc_, vs_, ic_, is_, kex_->HostKeyBlob};
  kex_->ExchangeHash = Curve25519ExchangeHash(ExchangeHashOf(negotiated_), texts, kex_->Curve25519Public,
                                              serverPublic, kex_->SecretMpint);
  VerifyHostKeyAndFinish(blob, signature, false);
}

void TKvSSHClient::VerifyHostKeyAndFinish(const TSSHHostKeyBlob& blob, std::string_view signature,
                                          bool fixedGroupForms) {
  const std::string_view algorithm = HostKeyAlgorithmName(negotiated_);
  if (const TSSHKexOutcome o = BuildHostKey(kex_->HostKeyBlob, blob, kex_->HostKey); o != TSSHKexOutcome::kOk) {
    KeyExchangeFailed(o);
    return;
  }
  if (!HostKeyAccepted(kex_->HostKey)) {
    FatalError(SSH_ERROR_HOST_KEY_NOT_VERIFIABLE, SHostKeyNotVerifiable);
    return;
  }
  if (!kex_) return;  // the handler closed the session
  if (const TSSHKexOutcome o =
          VerifyExchangeSignature(kex_->HostKey, algorithm, kex_->ExchangeHash, signature, fixedGroupForms);
      o != TSSHKexOutcome::kOk) {
    KeyExchangeFailed(o);
    return;
  }
  FinishKeyExchange();
}

// SSH_MSG_KEXRSA_PUBKEY: K_S (checked at once) and the transient key K_T; we answer with
// our secret encrypted under K_T.
void TKvSSHClient::HandleRsaPublicKey(std::string_view payload) {
  try {
    TSSHWireReader r(payload.substr(1));
    kex_->HostKeyBlob = r.String();
    kex_->TransientKey = r.String();
  } catch (const EKvSSHError&) {
    FatalError(SSH_ERROR_INVALID_PACKET, SInvalidPacket);
    return;
  }
  if (const TSSHKexOutcome o =
          BuildRsaExchangeHostKey(kex_->HostKeyBlob, HostKeyAlgorithmName(negotiated_), kex_->HostKey);
      o != TSSHKexOutcome::kOk) {
    KeyExchangeFailed(o);
    return;
  }
  if (!HostKeyAccepted(kex_->HostKey)) {
    FatalError(SSH_ERROR_HOST_KEY_NOT_VERIFIABLE, SHostKeyNotVerifiable);
    return;
  }
  if (!kex_) return;  // the handler closed the session
  const TDigest::Kind hash = ExchangeHashOf(negotiated_);
  TSSHRsaExchangeSecret secret;
  if (const TSSHKexOutcome o = MakeRsaExchangeSecret(kex_->TransientKey, hash, secret); o != TSSHKexOutcome::kOk) {
    KeyExchangeFailed(o);
    return;
  }
  kex_->SecretMpint = std::move(secret.KMpint);
  kex_->EncryptedSecret = std::move(secret.EncryptedSecret);
  const TSSHExchangeTexts texts{vc_, vs_, ic_, is_, kex_->HostKeyBlob};
  kex_->ExchangeHash = RsaExchangeHash(hash, texts, kex_->TransientKey, kex_->EncryptedSecret, kex_->SecretMpint);
  kex_->Expected = SSH_MSG_KEX_DH_GEX_INIT;  // SSH_MSG_KEXRSA_DONE
  TSSHWireWriter w = BeginPayload(SSH_MSG_KEXDH_REPLY);  // SSH_MSG_KEXRSA_SECRET
  w.String(kex_->EncryptedSecret);
  SendPayload(w);
}

// SSH_MSG_KEXRSA_DONE: the server's signature over H.
void TKvSSHClient::HandleRsaDone(std::string_view payload) {
  ByteString signature;
  try {
    signature = ReadString(payload.substr(1));
  } catch (const EKvSSHError&) {
    FatalError(SSH_ERROR_INVALID_PACKET, SInvalidPacket);
    return;
  }
  if (const TSSHKexOutcome o = VerifyRsaExchangeSignature(kex_->HostKey, kex_->ExchangeHash, signature);
      o != TSSHKexOutcome::kOk) {
    KeyExchangeFailed(o);
    return;
  }
  FinishKeyExchange();
}

void TKvSSHClient::FinishKeyExchange() {
  kex_->Verified = true;
  TSSHDirectionKeys outgoing, incoming;
  if (!encryptionInForce_) {
    // First exchange: its H names the session; the keys wait for the server's NEWKEYS.
    if (sessionId_.empty()) sessionId_ = kex_->ExchangeHash;
    DeriveExchangeKeys(kex_->SecretMpint, kex_->ExchangeHash, outgoing, incoming);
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
  DeriveExchangeKeys(kex_->SecretMpint, kex_->ExchangeHash, outgoing, kex_->Incoming);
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

void TKvSSHClient::DeriveExchangeKeys(std::string_view kMpint, std::string_view h, TSSHDirectionKeys& outgoing,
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
  const TSSHKeyLengths lengths{length(SSHCipherIVLength(cipherOut)), length(SSHCipherIVLength(cipherIn)),
                               length(cipherOut.keyLength),          length(cipherIn.keyLength),
                               macKey(cipherOut, macOut),            macKey(cipherIn, macIn)};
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
  if (!kexTimerRunning_ || TickDiff(kexStartTick_, Ticks()) < kSSHKeyExchangeTimeLimitMs) return false;
  kexTimerRunning_ = false;
  FatalError(SSH_ERROR_KEY_EXCHANGE_FAILED, SKeyExchangeFailed);
  return true;
}

void TKvSSHClient::CountProtected(bool outgoing, std::size_t bytes) {
  if (outgoing) {
    outBytesSinceKeys_ += bytes;
    ++outPacketsSinceKeys_;
  } else {
    inBytesSinceKeys_ += bytes;
    ++inPacketsSinceKeys_;
  }
}

void TKvSSHClient::RekeyWhenDue() {
  if (!encryptionInForce_ || !outgoingProtected_ || keyExchangeInProgress_ || clientKexInitSent_ ||
      serverKexInitReceived_ || closing_ || state_ == TSSHSessionState::Closed)
    return;
  if (outBytesSinceKeys_ < rekeyByteLimit_ && inBytesSinceKeys_ < rekeyByteLimit_ &&
      outPacketsSinceKeys_ < kSSHRekeyPacketLimit && inPacketsSinceKeys_ < kSSHRekeyPacketLimit)
    return;
  renegotiationRequested_ = true;
  preferences_ = SessionPreferenceLists();
  SendClientKexInit(preferences_);
  clientKexInitSent_ = true;
}

void TKvSSHClient::ReleaseChannelBuffers() {
  TKvReadLock lock(SharedResource());
  Channels().ForEachListed([this](TKvSSHTunnelConnection& connection) {
    if (state_ == TSSHSessionState::Closed || !encryptionInForce_) return;  // the session ended meanwhile
    if (connection.CloseSent || connection.CloseReceived || connection.RemoteChannel < 0) return;
    connection.SendData(nullptr, 0);
  });
}

}  // namespace pelorin
