#pragma once
// TKvSSHClient: the SSH-2 client protocol engine. It owns no socket: every outgoing byte
// string goes to the owner's OnSend, and DataAvailable pulls exactly the bytes the current
// unit still needs through OnReceive, so the engine can be driven entirely in memory.
//
// The engine is split by stage, each part in its stage's folder under ssh/:
//   QBSSHClient.cpp            surface, Open/Close, receive path, dispatch, fatal errors
//   transport/
//     QBSSHClient_identification.cpp  identification lines and compatibility flags
//     QBSSHClient_packets.cpp         sending packets, new keys, re-key accounting
//     SSHPacketReader                 received bytes to verified payloads
//     SSHPacketDirection, SSHRekeyCounters, SSHCompressionStreams
//                                     per-direction keys, traffic under keys, zlib streams
//     QBSSHClient_negotiation.cpp     preference lists, KEXINIT, algorithm choice
//   kex/QBSSHClient_kex.cpp    key exchange messages and NEWKEYS (one unit per method)
//   keys/QBSSHClient_hostkey.cpp   the server's host key and the owner's decision
//   auth/QBSSHClient_auth.cpp      service request and user authentication
//   connection/QBSSHClient_channels.cpp  channels and flow control
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ByteString.h"
#include "ssh/QBSSHCommon.h"
#include "ssh/auth/SSHAuthenticationState.h"
#include "ssh/transport/SSHCompressionStreams.h"
#include "ssh/transport/SSHPacketDirection.h"
#include "ssh/transport/SSHPacketReader.h"
#include "ssh/transport/SSHRekeyCounters.h"
#include "ssh/wire/SSHWireWriter.h"

namespace pelorin {

struct TSSHKeyExchangeState;
enum class TSSHKexOutcome;

enum TQBSSHAuthOrder { aoDefault, aoKbdIntLast, aoCustom };
enum TQBSSHCertAuthMode { camAuto, camStandard, camTectia };

// Stages of one session.
enum class TSSHSessionState {
  Closed,
  AwaitingServerVersion,
  KeyExchange,
  Authenticating,
  Established
};

// Server software quirks derived from the identification line.
struct TSSHCompatibility {
  bool SecureShellServer = false;
  bool WeOnlyDoServer = false;
  bool FreSSHServer = false;
  bool SecureShellToolkitServer = false;
  bool OpenSSHServer = false;
  bool GlobalScapeServer = false;
  bool MikrotikServer = false;
  bool WSFTPServer = false;
  bool ModSftpServer = false;
};

// Algorithms chosen by the last negotiation (indexes into the tables of QBSSHConstants).
struct TSSHNegotiatedAlgorithms {
  int Kex = 0;
  int HostKey = -1;
  int CipherOut = SSH_CIPHER_NONE, CipherIn = SSH_CIPHER_NONE;
  int MacOut = SSH_MAC_NONE, MacIn = SSH_MAC_NONE;
  int CompressionOut = SSH_CMP_NONE, CompressionIn = SSH_CMP_NONE;
  bool KexHashSHA256 = false;
  bool KexHashSHA512 = false;
};

// Client preference lists, most preferred first.
struct TSSHPreferenceLists {
  std::vector<int> Kex, HostKey, Cipher, Mac, Compression;
};

// Key material of one direction, from the key exchange.
struct TSSHDirectionKeys {
  ByteString Key, IV, MacKey;
};

using TSSHPrivateKeyNeededEvent =
    std::function<void(TKvSSHClass& sender, TKvSSHKey& key, bool& skip)>;
using TSSHCommandExecutionEvent =
    std::function<void(TKvSSHClass& sender, const std::string& command, int commandIdx)>;
using TSSHPasswordChangeEvent = std::function<void(TKvSSHClass& sender, const std::string& prompt,
                                                   std::string& newPassword, bool& cancel)>;

class TKvSSHClient;

// The client's channel object.
class TKvSSHClientTunnelConnection : public TKvSSHTunnelConnection {
 public:
  int ExtendedDataType = 0;

  // Queues and sends data within the peer's window; Size 0 only flushes the queue.
  void SendData(const void* buffer, int size) override;
  bool CanSend() override;
  bool HasBufferedData() override;
  // With ManualWindowReturn: `consumedBytes` of delivered data have been consumed, so the
  // server may send that much again. Serialised like SendData (the engine's lock, or the
  // caller's own lock when the engine's is off).
  void ReturnWindow(std::uint32_t consumedBytes);
};

class TKvSSHClient : public TKvSSHClass {
  friend class TKvSSHClientTunnelConnection;  // its SendData checks the limits and re-keys

 public:
  TKvSSHClient();
  ~TKvSSHClient() override;

  // Published properties (TKvSSHClass declares the first group).
  TQBSSHAuthOrder SSHAuthOrder = aoDefault;
  std::string ClientUserName;
  std::string ClientHostName;
  int DefaultWindowSize = 2048000;
  int MinWindowSize = 2048;
  int MaxSSHPacketSize = 262144;
  std::string UserName;
  std::string Password;
  TQBSSHCertAuthMode CertAuthMode = camAuto;
  bool AutoAdjustCiphers = true;
  bool RequestPasswordChange = false;
  int AuthAttempts = 1;
  TSSHPrivateKeyNeededEvent OnPrivateKeyNeeded;
  TSSHCommandExecutionEvent OnSendCommandRequest;
  TSSHPasswordChangeEvent OnPasswordChangeRequest;
  // aoCustom priorities by method bit position (entries 1..4: publickey, password,
  // hostbased, keyboard-interactive); a priority below 0 never qualifies.
  std::array<int, 5> AuthPriorities{};

  // The engine's reader/writer lock on or off.
  bool ThreadSafe() const { return SharedResource().Enabled(); }
  void SetThreadSafe(bool value) { SharedResource().SetEnabled(value); }

  // Starts a session on a transport the owner has connected; sends nothing.
  void Open();
  // One read step of the receive path.
  void DataAvailable();
  // Ends the session ("Connection closed"); unless forced, SSH_MSG_DISCONNECT is sent first.
  void Close(bool forced) override;
  void RenegotiateCiphers() override;

  // Read-only session state.
  TSSHSessionState SessionState() const { return state_; }
  const std::string& ServerSoftwareName() const { return serverSoftwareName_; }
  const std::string& ServerCloseReason() const { return serverCloseReason_; }
  const std::string& ServerErrorText() const { return serverErrorText_; }
  TSSHVersion SelectedVersion() const { return selectedVersion_; }
  const TSSHCompatibility& Compatibility() const { return compat_; }
  const ByteString& ClientVersionString() const { return vc_; }  // V_C
  const ByteString& ServerVersionString() const { return vs_; }  // V_S
  const ByteString& ClientKexInit() const { return ic_; }        // I_C
  const ByteString& ServerKexInit() const { return is_; }        // I_S
  const ByteString& ClientCookie() const { return clientCookie_; }
  const ByteString& ServerCookie() const { return serverCookie_; }
  const TSSHNegotiatedAlgorithms& Negotiated() const { return negotiated_; }
  const TSSHPreferenceLists& PreferenceLists() const { return preferences_; }
  std::uint32_t OutgoingSequence() const { return out_.sequence; }
  std::uint32_t IncomingSequence() const { return in_.sequence; }
  bool EncryptionInForce() const { return encryptionInForce_; }
  // H of the session's first key exchange (empty before it); later exchanges keep it.
  const ByteString& SessionIdentifier() const { return sessionId_; }
  // The strict key exchange is in force for this session.
  bool StrictKeyExchange() const { return strictKex_; }
  // The signature algorithms the server named in its EXT_INFO ("server-sig-algs"), or empty.
  const std::string& ServerSignatureAlgorithms() const { return serverSigAlgs_; }
  // The server accepted the "ssh-userauth" service (user authentication has begun).
  bool ServiceAccepted() const { return serviceAccepted_; }
  bool CompressionActive() const { return compression_.Active(); }
  // Maximum packet size announced for "session" channels.
  int AnnouncedChannelPacketLimit() const;

  // Rebuilds the preference lists from the enable flags, priorities and provider support.
  void BuildPreferenceLists();

  // Channel operations.
  void CloseTunnelConnection(TKvSSHTunnelConnection& connection, bool flushCachedData) override;
  void OpenTunnelConnection(TKvCustomSSHTunnel& tunnel, void* data,
                            const TKvCustomSSHTunnelParams* params) override;
  void CancelTunnel(TKvCustomSSHTunnel& tunnel) override;
  void SendTunnelData(int remoteChannel, const void* buffer, int size) override;
  void SendSignal(int remoteChannel, const std::string& name) override;
  void SendEOF(int remoteChannel) override;
  // Takes back `consumedBytes` of a manually returned channel window and grants the server
  // more room once it is worth a message; the receive window plus what the consumer still
  // holds stays within DefaultWindowSize. The caller holds the engine's lock.
  void ReturnChannelWindow(TKvSSHClientTunnelConnection& connection, std::uint32_t consumedBytes);
  // CHANNEL_REQUEST "keepalive@openssh.com" on `connection`, or with null on the first
  // confirmed channel; only while Active.
  void SendKeepAlive(TKvSSHTunnelConnection* connection);
  // GLOBAL_REQUEST "keepalive@openssh.com" that wants a reply, only while Active: a live
  // server answers it (RFC 4254 section 4), so its silence tells the owner the peer is gone.
  void SendAliveProbe();
  // Alive probes sent and the replies (REQUEST_SUCCESS or REQUEST_FAILURE) that came back.
  std::uint64_t AliveProbesSent() const { return aliveProbesSent_; }
  std::uint64_t AliveProbeReplies() const { return aliveProbeReplies_; }

  // Texts of the last keyboard-interactive request.
  const std::string& KeyboardInteractiveName() const { return auth_.KeyboardInteractiveName; }
  const std::string& KeyboardInteractiveInstruction() const {
    return auth_.KeyboardInteractiveInstruction;
  }

 protected:
  // ---- Packet layer, for the key exchange, authentication and channel stages ----
  // Starts a message in the outgoing packet buffer (the message number is written).
  TSSHWireWriter BeginPayload(std::uint8_t message);
  // Frames, compresses, MACs, encrypts and emits the message built with BeginPayload.
  void SendPayload(const TSSHWireWriter& payload);
  // Installs new ciphers and MAC keys for both directions for the negotiated algorithms;
  // starts "zlib" compression and sets the block sizes. Raises EKvSSHError
  // "Unsupported cipher" when a primitive is missing.
  void InstallKeys(const TSSHDirectionKeys& outgoing, const TSSHDirectionKeys& incoming);
  // One direction's cipher, MAC and compression for the negotiated algorithms; its
  // compression stream starts over ("zlib", and "zlib@openssh.com" once running). A
  // re-exchange switches our sending side right after our NEWKEYS and the receiving side at
  // the server's. Raises like InstallKeys.
  void InstallDirectionKeys(bool outgoing, const TSSHDirectionKeys& keys);
  void SetEncryptionInForce() { encryptionInForce_ = outgoingProtected_ = true; }
  // Ends active streams and starts a new deflate and inflate stream (compression-active).
  void StartCompression();
  void EndCompression();
  // Starts "zlib@openssh.com" compression when it was negotiated (after authentication).
  void StartDelayedCompression();

  // The fatal error procedure: OnError(code), channels closed, DISCONNECT (reason 11, the
  // message), tear-down. Nothing happens while a close is running.
  void FatalError(int code, std::string_view message);
  // Sends SSH_MSG_DISCONNECT (reason 11).
  void SendDisconnect(std::string_view description);
  // Sends, in order, the messages SendPayload held back while our KEXINIT was out (RFC 4253
  // section 7.1 allows only transport and key-exchange messages until our NEWKEYS).
  void SendHeldPayloads();

  void DoCloseConnection() override;

  // After new keys are in force: every open channel sends what it queued while the key
  // exchange held its data back (its SendData with no bytes flushes the queue).
  void ReleaseChannelBuffers();

  bool ClientKexInitSent() const { return clientKexInitSent_; }
  std::uint8_t LastMessageSent() const { return lastMessageSent_; }

  // The millisecond tick the key exchange time limit is measured with.
  virtual std::uint32_t Ticks() const;
  // Bytes after which either direction gets new keys (kSSHRekeyByteLimit; lower in tests).
  void SetRekeyByteLimit(std::uint64_t bytes) { rekeyCounters_.SetByteLimit(bytes); }

 private:
  // Which messages the server may send depends on how far the session has come. Each stage
  // registers its routes in its own file (the message numbers it takes, from which session
  // stage on, and the handler); the engine composes them once into one handler per message
  // number for each session stage.
  using TMessageHandler = void (TKvSSHClient::*)(std::uint8_t message, std::string_view payload);
  enum class TRouteOpen : std::uint8_t {
    Always,          // from the first packet
    Encrypted,       // from the server's first NEWKEYS
    Authenticating,  // encrypted and not yet authenticated
    Authenticated,   // authenticated (Active)
  };
  struct TMessageRoute {
    std::uint8_t first, last;
    TRouteOpen open;
    TMessageHandler handler;
  };
  static std::span<const TMessageRoute> TransportRoutes();       // QBSSHClient.cpp
  static std::span<const TMessageRoute> KeyExchangeRoutes();     // kex/QBSSHClient_kex.cpp
  static std::span<const TMessageRoute> AuthenticationRoutes();  // auth/QBSSHClient_auth.cpp
  static std::span<const TMessageRoute> ConnectionRoutes();  // connection/QBSSHClient_channels.cpp
  // The handler of `message` in the current session stage, or null when the stage takes none.
  TMessageHandler RouteOf(std::uint8_t message) const;

  // Key exchange time limit and automatic re-exchange (kex/QBSSHClient_kex.cpp).
  void StartKeyExchangeTimer();
  // True (and the session ended with error 103) when the running exchange is overdue.
  bool KeyExchangeOverdue();
  // Starts a re-exchange of our own when a direction has carried enough under its keys.
  void RekeyWhenDue();

  // Receive path (QBSSHClient.cpp).
  bool ReadStep();
  void ProcessIdentificationInput();
  void Dispatch(std::string_view payload);
  void HandleDisconnect(std::uint8_t message, std::string_view payload);
  void HandleDebug(std::uint8_t message, std::string_view payload);
  void IgnoreMessage(std::uint8_t message, std::string_view payload);
  void CloseSession(std::string_view description, bool sendDisconnect);
  void CloseAllChannels();

  // Identification (transport/QBSSHClient_identification.cpp).
  struct TFoundLine {
    std::size_t start, end, next;  // line [start, end), following bytes from `next`
    bool crlf;
  };
  static bool FindIdentificationLine(std::string_view input, TFoundLine& found);
  int ParseIdentificationLine(std::string_view line);  // 0 or error 1/2
  void ApplyCompatibility();
  void SendIdentificationLine(bool crlf);

  // Packets (transport/QBSSHClient_packets.cpp).
  // The packet reader completed a unit: a failure ends the session, a payload is dispatched.
  void PacketUnitComplete();

  // Negotiation (transport/QBSSHClient_negotiation.cpp).
  void HandleKexInit(std::uint8_t message, std::string_view payload);
  void SendClientKexInit(const TSSHPreferenceLists& lists);
  // A copy of the algorithm tables: what one session offers may be narrowed for its server
  // without touching the caller's settings.
  struct TAlgorithmTables {
    std::array<TSSHAlgorithmSetting, kSSHKexCount> Kex;
    std::array<TSSHAlgorithmSetting, kSSHPublicKeyCount> HostKey;
    std::array<TSSHAlgorithmSetting, kSSHCipherCount> Cipher;
    std::array<TSSHAlgorithmSetting, kSSHMacCount> Mac;
    std::array<TSSHAlgorithmSetting, kSSHCompressionCount> Compression;
  };
  TSSHPreferenceLists PreferenceListsFor(const TAlgorithmTables& tables) const;
  // The lists this session offers: the tables, narrowed for old servers when AutoAdjustCiphers.
  TSSHPreferenceLists SessionPreferenceLists() const;
  bool ApplyServerRestrictions(TAlgorithmTables& tables) const;
  bool ProviderSupports(int algorithm) const;

  // Key exchange (kex/QBSSHClient_kex.cpp): the negotiated method's object does the exchange.
  void StartKeyExchange();
  void HandleKeyExchangeMessage(std::uint8_t message, std::string_view payload);
  // After a step of the method: its failure as the session's, else its message sent, the
  // host key put to the owner when the method waits for that, the keys once it is complete.
  void ContinueKeyExchange(TSSHKexOutcome outcome, ByteString& reply);
  // Sends a whole message (number first) a method built; nothing for an empty one.
  void SendKexMessage(std::string_view message);
  void HandleNewKeys(std::uint8_t message, std::string_view payload);
  void HandleExtInfo(std::uint8_t message, std::string_view payload);
  // Session identifier, our NEWKEYS, and for the first exchange the keys' installation.
  void FinishKeyExchange();
  // The six keys from K and H for the negotiated ciphers and MACs.
  void DeriveExchangeKeys(std::string_view kMpint, std::string_view h, TSSHDirectionKeys& outgoing,
                          TSSHDirectionKeys& incoming) const;
  // A failed step of the exchange as its fatal error (6, 103 or 109).
  void KeyExchangeFailed(TSSHKexOutcome outcome);

  // Host key (keys/QBSSHClient_hostkey.cpp): the last server host key is set and the owner's
  // decision taken; may raise the missing-handler exception.
  bool HostKeyAccepted(TKvSSHKey& key);

  // Authentication (auth/QBSSHClient_auth.cpp).
  void HandleServiceAccept(std::uint8_t message, std::string_view payload);
  // Sends a USERAUTH_REQUEST built with BeginUserAuthRequest and remembers which kind of
  // request is outstanding (the replies it allows).
  void SendUserAuthRequest(const TSSHWireWriter& request, TSSHAuthRequest kind);
  void HandleUserAuthMessage(std::uint8_t message, std::string_view payload);
  TSSHWireWriter BeginUserAuthRequest(std::string_view method);
  void HandleUserAuthFailure(std::string_view payload);
  void HandleUserAuthSuccess();
  void ChooseNextMethod();
  void SendPasswordChange(std::string_view newPassword);
  void HandlePasswordChangeRequest(std::string_view payload);
  void HandleInfoRequest(std::string_view payload);
  void OfferPublicKey(int index);
  void HandlePublicKeyOk();
  void OfferHostbasedKey(int index);
  // The signature blob for `data` with the server-specific RSA formatting; empty when
  // signing fails.
  ByteString ClientSignature(const TKvSSHKey& key, std::string_view data, bool secondPass,
                             std::string_view algorithm);

  // Channels (connection/QBSSHClient_channels.cpp).
  void HandleConnectionMessage(std::uint8_t message, std::string_view payload);
  TKvSSHTunnelConnection* FindChannel(std::uint32_t localChannel) const;
  // A message whose only field is the recipient channel (EOF, CLOSE, FAILURE).
  void SendChannelMessage(std::uint8_t message, int remoteChannel);
  void HandleChannelData(std::uint8_t message, std::string_view payload);
  void HandleChannelOpenConfirmation(std::string_view payload);
  void HandleChannelOpenFailure(std::string_view payload);
  void HandleWindowAdjust(std::string_view payload);
  // Adds up to `bytes` to the channel's receive window and tells the server.
  void GrantWindow(TKvSSHTunnelConnection& connection, std::int64_t bytes);
  void HandleChannelEOF(std::string_view payload);
  void HandleChannelClose(std::string_view payload);
  void HandleChannelRequest(std::string_view payload);
  void HandleServerChannelOpen(std::string_view payload);

  // Session.
  TSSHSessionState state_ = TSSHSessionState::Closed;
  TSSHVersion selectedVersion_ = qbSSH2;
  bool closing_ = false;
  std::string serverSoftwareName_;
  std::string serverCloseReason_;
  std::string serverErrorText_;
  TSSHCompatibility compat_;
  int channelCounterStart_ = 0;  // channel numbers restart after it

  // Input: identification lines, then binary packets.
  TSSHPacketReader reader_;

  // Transport.
  TSSHPacketDirection out_, in_;
  bool encryptionInForce_ = false;      // incoming: from the server's first NEWKEYS
  bool outgoingProtected_ = false;      // outgoing: from our first NEWKEYS
  bool serverKexInitReceived_ = false;  // from the server's KEXINIT to its NEWKEYS
  bool strictKex_ = false;              // both sides asked for the strict key exchange
  std::string serverSigAlgs_;           // "server-sig-algs" of the server's EXT_INFO
  bool keysPending_ = false;            // keys installed, waiting for the server's NEWKEYS
  TSSHCompressionStreams compression_;
  std::uint8_t lastMessageSent_ = 0;

  // Negotiation and exchange strings.
  ByteString vc_, vs_, ic_, is_, clientCookie_, serverCookie_;
  TSSHNegotiatedAlgorithms negotiated_;
  TSSHPreferenceLists preferences_;
  bool clientKexInitSent_ = false;
  bool renegotiationRequested_ = false;
  bool authenticationDone_ = false;
  bool serviceAccepted_ = false;

  // Key exchange.
  std::unique_ptr<TSSHKeyExchangeState> kex_;  // null between exchanges
  std::vector<ByteString> heldPayloads_;       // service, auth and channel messages sent meanwhile
  std::size_t heldBytes_ = 0;
  bool kexTimerRunning_ = false;
  std::uint32_t kexStartTick_ = 0;
  TSSHRekeyCounters rekeyCounters_;  // traffic under the current keys of each direction
  ByteString sessionId_;

  // User authentication.
  TSSHAuthenticationState auth_;

  // Global requests of ours that want a reply: only alive probes.
  std::uint64_t aliveProbesSent_ = 0, aliveProbeReplies_ = 0;
};

}  // namespace pelorin
