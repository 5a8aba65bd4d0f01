#pragma once
// The forwarding engine: TKvSSHLocalPortForwarding listens on local ports and carries every
// accepted client through its own SSH "direct-tcpip" channel. This header is the component's
// surface (the component, its rules, events, types and data hooks); the worker threads behind
// it have headers of their own.
//
// Threads: Open starts one session thread (connect, handshake, engine input, teardown); the
// session starts one listener thread per enabled rule; every accepted client gets one
// forwarded-connection thread. Every worker blocks in one poll over its sockets and a wake
// event, so it sleeps while idle and acts at once on data, room, state changes and stop
// requests. Events are marshalled onto the main thread through an IMainThreadDispatcher
// when SynchronizeGUI is set (all but OnAccept and OnConnectionWork).
//
// Locks, in the order they may be taken: session connection-list lock, then engine lock,
// then connection lock / queue lock, then event lock, then the component's delivery or
// mailbox lock. No thread takes the engine lock while it holds the event lock.
//
// The module is split into files sharing this prefix:
//   QBSSHForwarding.h / .cpp               component: properties, Open/Close, event marshalling
//   QBSSHForwarding_session.h / .cpp       session thread and engine callbacks
//   QBSSHForwarding_listener.h / .cpp      listener thread and rule states
//   QBSSHForwarding_connection.h / .cpp    forwarded connection thread, handed to the events
//   QBSSHForwarding_intercept.cpp          data hooks
//   QBSSHForwarding_WakeEvent.h            the eventfd every worker wait also watches
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/Component.h"
#include "core/Error.h"
#include "core/MainThread.h"
#include "net/QBSocket.h"
#include "ssh/QBSSHClient.h"
#include "ssh/QBSSHCommon.h"

namespace pelorin {

class TKvSSHCustomForwarding;
class TKvSSHLocalPortForwarding;
class TKvSSHForwardingTunnel;
class TKvSSHForwardingSession;
class TKvSSHLocalPortForwardingSession;
class TKvSSHLPFListeningThread;
class TKvSSHForwardedConnection;
class TKvSSHForwardingIntercept;
// Module error codes passed to OnError.
inline constexpr int SSH_FORWARDING_ERROR_CONNECT = 24577;  // server socket could not be connected
inline constexpr int SSH_FORWARDING_ERROR_LISTEN = 24578;   // a listener could not bind or listen
// The server answered none of KeepAliveCountMax alive probes in a row: taken as gone.
inline constexpr int SSH_FORWARDING_ERROR_SERVER_SILENT = 24579;

class EKvSSHForwardingError : public EHalvorkitError {
 public:
  using EHalvorkitError::EHalvorkitError;
};

enum TQBSSHForwardedConnectionState : std::uint8_t {
  csEstablishing = 0,
  csActive = 1,
  csClosing = 2,
  csClosed = 3
};
// "Establishing", "Active", "Closing", "Closed".
std::string_view ForwardedConnectionStateText(TQBSSHForwardedConnectionState state);

enum TQBSSHForwardingPriority { sfpLow, sfpNormal, sfpHigh };

// ---- Events --------------------------------------------------------------------------------

using TForwardingNotifyEvent = std::function<void(TKvSSHCustomForwarding& sender)>;
using TForwardingErrorEvent = std::function<void(TKvSSHCustomForwarding& sender, int errorCode)>;
using TForwardingKeyValidateEvent =
    std::function<void(TKvSSHCustomForwarding& sender, TKvSSHKey& serverKey, bool& validate)>;
using TForwardingAuthenticationStartEvent =
    std::function<void(TKvSSHCustomForwarding& sender, int supportedAuths)>;
using TForwardingAuthenticationAttemptEvent =
    std::function<void(TKvSSHCustomForwarding& sender, int authType, TKvSSHKey* authParam)>;
using TForwardingAuthenticationKeyboardEvent =
    std::function<void(TKvSSHCustomForwarding& sender, const std::vector<std::string>& prompts,
                       const std::vector<bool>& echo, std::vector<std::string>& responses)>;
using TForwardingAuthenticationFailedEvent =
    std::function<void(TKvSSHCustomForwarding& sender, int authenticationType)>;
using TForwardingPasswordChangeEvent =
    std::function<void(TKvSSHCustomForwarding& sender, const std::string& prompt,
                       std::string& newPassword, bool& cancel)>;
using TForwardingPrivateKeyNeededEvent =
    std::function<void(TKvSSHCustomForwarding& sender, TKvSSHKey& key, bool& skip)>;
using TForwardingBannerEvent = std::function<void(
    TKvSSHCustomForwarding& sender, const std::string& text, const std::string& language)>;
using TForwardingDebugDataEvent =
    std::function<void(TKvSSHCustomForwarding& sender, const void* buffer, int size)>;
using TForwardingTunnelEvent =
    std::function<void(TKvSSHCustomForwarding& sender, TKvSSHForwardingTunnel& tunnel)>;
using TForwardingAcceptEvent =
    std::function<void(TKvSSHCustomForwarding& sender, TKvSocket& socket, bool& reject)>;
using TQBSSHConnectionEvent =
    std::function<void(TKvSSHCustomForwarding& sender, TKvSSHForwardedConnection& conn)>;
using TQBSSHConnectionErrorEvent = std::function<void(
    TKvSSHCustomForwarding& sender, TKvSSHForwardedConnection& conn, int errorCode)>;
// OnConnectionWork: the sender is the session, the call is never marshalled.
using TQBSSHConnectionWorkEvent =
    std::function<void(TKvSSHForwardingSession& sender, TKvSSHForwardedConnection& conn)>;

// ---- Forwarding rule -----------------------------------------------------------------------

class TKvSSHForwardingTunnel {
 public:
  explicit TKvSSHForwardingTunnel(TKvSSHCustomForwarding* owner) : owner_(owner) {}
  TKvSSHForwardingTunnel(const TKvSSHForwardingTunnel&) = delete;
  TKvSSHForwardingTunnel& operator=(const TKvSSHForwardingTunnel&) = delete;

  TKvSSHCustomForwarding* Owner() const { return owner_; }

  std::string ForwardedHost;  // listen address; empty: all interfaces
  int ForwardedPort = 0;      // listen port; 0: any free port
  std::string DestHost;       // resolved by the server
  int DestPort = 0;
  bool DestUseIPv6 = false;  // outward connections of other forwarding kinds only
  bool ForwardedUseIPv6 = false;
  bool Enabled = true;  // only enabled rules are opened by a session

  // Set by the rule's listener while it runs.
  bool ListenerUseIPv6() const { return listenerUseIPv6_.load(std::memory_order_acquire); }
  int BoundPort() const;
  bool Listening() const;

 private:
  friend class TKvSSHLocalPortForwardingSession;
  friend class TKvSSHLPFListeningThread;
  void SetListening(bool listening, int boundPort);

  TKvSSHCustomForwarding* owner_;
  std::atomic<bool> listenerUseIPv6_{false};
  mutable std::mutex lock_;  // listening flag and bound port
  int boundPort_ = 0;
  bool listening_ = false;
};

// ---- Data hooks ----------------------------------------------------------------------------

// With an Intercept set, the engine calls these hooks instead of queuing bytes directly;
// the defaults queue them unchanged.
class TKvSSHForwardingIntercept : public TComponent {
 public:
  // Listener thread. Reject starts False.
  virtual void CheckAccept(TKvSocket& socket, bool& reject);
  // Session thread, engine lock held.
  virtual void ChannelOpened(TKvSSHForwardedConnection& conn);
  // Session thread, engine lock held: bytes the server sent on the channel.
  virtual void ChannelDataReceived(TKvSSHForwardedConnection& conn, const void* buffer, int size);
  virtual void ChannelClosed(TKvSSHForwardedConnection& conn);
  // Connection thread: bytes the local client sent.
  virtual void SocketDataReceived(TKvSSHForwardedConnection& conn, const void* buffer, int size);
  virtual void OutwardSocketConnected(TKvSSHForwardedConnection& conn);
  virtual void SocketClosed(TKvSSHForwardedConnection& conn);

  // Queue bytes for the channel (connection thread only) or for the local socket.
  void SendToChannel(TKvSSHForwardedConnection& conn, const void* buffer, int size);
  void SendToSocket(TKvSSHForwardedConnection& conn, const void* buffer, int size);
};

// ---- Component -----------------------------------------------------------------------------

class TKvSSHCustomForwarding : public TComponent {
 public:
  TKvSSHCustomForwarding();
  ~TKvSSHCustomForwarding() override;

  // --- Operations ---
  // Starts a session and returns at once.
  void Open();
  // Stops the running session and waits until its thread has cleared the session reference.
  void Close();
  bool Active() const;

  // --- Rules ---
  int TunnelCount() const { return static_cast<int>(tunnels_.size()); }
  TKvSSHForwardingTunnel& Tunnels(int index) const {
    return *tunnels_.at(static_cast<std::size_t>(index));
  }
  // Appends a rule (rule 0 is made on first use of the ForwardedHost/Port, DestHost/Port
  // properties).
  TKvSSHForwardingTunnel& AddTunnel();
  void RemoveTunnel(int index);
  void ClearTunnels();

  // --- Settings read when Open creates the session ---
  std::string Address;
  int Port = 22;
  bool UseIPv6 = false;
  int SessionTimeout = 0;
  // Idle keep-alive of every forwarded connection, in ms (0: off). While it is on, the session
  // also watches the server: after each period in which nothing arrived from it, a global
  // "keepalive@openssh.com" request that wants a reply is sent; when KeepAliveCountMax such
  // probes in a row went unanswered (about KeepAliveCountMax + 1 silent periods), OnError
  // 24579 and the session ends. 0 turns the watch off.
  int KeepAlivePeriod = 0;
  int KeepAliveCountMax = 3;
  std::string ClientHostname;
  std::string ClientUsername;
  int AuthenticationTypes = SSH_AUTH_PASSWORD;
  bool RequestPasswordChange = false;
  TSSHVersions Versions{qbSSH2};
  std::string SoftwareName = "Halvorkit.7";
  int CompressionLevel = 0;
  bool ForceCompression = false;
  bool AutoAdjustCiphers = false;
  bool UseUTF8 = false;
  bool CloseIfNoActiveTunnels = true;
  bool FlushCachedDataOnClose = true;
  TQBSSHForwardingPriority Priority = sfpNormal;  // kept for callers; the waits make it moot
  bool AutoAdjustPriority = true;                 // kept for callers; idle threads sleep anyway
  bool SynchronizeGUI = true;

  int SocketTimeout() const { return socketTimeout_; }
  void SetSocketTimeout(int value);

  // SOCKS / HTTP CONNECT proxy of the server socket; each switch clears the other.
  bool UseSocks() const { return useSocks_; }
  void SetUseSocks(bool value);
  std::string SocksServer;
  int SocksPort = 0;
  TKvSocksVersion SocksVersion = kvSocks4;
  TKvSocksAuthentication SocksAuthentication = saNoAuthentication;
  std::string SocksUserCode;
  std::string SocksPassword;
  bool SocksResolveAddress = false;
  bool SocksUseIPv6 = false;
  bool UseWebTunneling() const { return useWebTunneling_; }
  void SetUseWebTunneling(bool value);
  std::string WebTunnelAddress;
  int WebTunnelPort = 0;
  TKvWebTunnelAuthentication WebTunnelAuthentication = wtaNoAuthentication;
  std::string WebTunnelUserId;
  std::string WebTunnelPassword;

  // Algorithm tables copied into the engine at session creation (every entry on; the classic
  // entries at priority 0, the appended stronger ones ranked ahead of them).
  std::array<TSSHAlgorithmSetting, kSSHCipherCount> EncryptionAlgorithms;
  std::array<TSSHAlgorithmSetting, kSSHCompressionCount> CompressionAlgorithms;
  std::array<TSSHAlgorithmSetting, kSSHKexCount> KexAlgorithms;  // index 0 unused
  std::array<TSSHAlgorithmSetting, kSSHMacCount> MACAlgorithms;
  std::array<TSSHAlgorithmSetting, kSSHPublicKeyCount> PublicKeyAlgorithms;
  // Authentication-method priorities by the bit number of the method flag.
  int AuthenticationPriority(int methodFlag) const;
  void SetAuthenticationPriority(int methodFlag, int priority);

  // --- Live settings (also passed to a running session) ---
  const std::string& Username() const { return username_; }
  void SetUsername(const std::string& value);
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& value);
  int AuthAttempts() const { return authAttempts_; }
  void SetAuthAttempts(int value);
  TQBSSHAuthOrder SSHAuthOrder() const { return authOrder_; }
  void SetSSHAuthOrder(TQBSSHAuthOrder value);
  TKvSSHCustomKeyStorage* KeyStorage() const { return keyStorage_; }
  void SetKeyStorage(TKvSSHCustomKeyStorage* value);
  TKvSSHCustomKeyStorage* TrustedKeys() const { return trustedKeys_; }
  void SetTrustedKeys(TKvSSHCustomKeyStorage* value);
  TKvCustomCryptoProviderManager* CryptoProviderManager() const { return cryptoProviderManager_; }
  void SetCryptoProviderManager(TKvCustomCryptoProviderManager* value);
  TKvSSHForwardingIntercept* Intercept() const { return intercept_; }
  void SetIntercept(TKvSSHForwardingIntercept* value);
  // While a session runs these read the engine's current values.
  int DefaultWindowSize() const;
  void SetDefaultWindowSize(int value);
  int MinWindowSize() const;
  void SetMinWindowSize(int value);
  int MaxSSHPacketSize() const;
  void SetMaxSSHPacketSize(int value);
  int IncomingSpeedLimit() const { return incomingSpeedLimit_; }
  void SetIncomingSpeedLimit(int value);
  int OutgoingSpeedLimit() const { return outgoingSpeedLimit_; }
  void SetOutgoingSpeedLimit(int value);

  // --- Rule 0 ---
  std::string ForwardedHost();
  void SetForwardedHost(const std::string& value);
  int ForwardedPort();
  void SetForwardedPort(int value);
  std::string DestHost();
  void SetDestHost(const std::string& value);
  int DestPort();
  void SetDestPort(int value);

  // --- Results of the last session ---
  // Cleared by Open; a copy of the server's host key once the handshake has ended.
  TKvSSHKey& ServerKey() { return *serverKey_; }
  std::string ServerSoftwareName() const;
  TSSHVersion SelectedVersion() const { return selectedVersion_; }
  const TSSHNegotiatedAlgorithms& NegotiatedAlgorithms() const { return negotiated_; }

  // --- Event marshalling ---
  // The main thread's "run this and wait" facility; null delivers on the raising thread.
  IMainThreadDispatcher* MainThreadDispatcher() const { return dispatcher_; }
  void SetMainThreadDispatcher(IMainThreadDispatcher* value) { dispatcher_ = value; }

  // --- Events ---
  TForwardingKeyValidateEvent OnKeyValidate;
  TForwardingAuthenticationStartEvent OnAuthenticationStart;
  TForwardingAuthenticationAttemptEvent OnAuthenticationAttempt;
  TForwardingAuthenticationKeyboardEvent OnAuthenticationKeyboard;
  TForwardingAuthenticationFailedEvent OnAuthenticationFailed;
  TForwardingNotifyEvent OnAuthenticationSuccess;
  TForwardingPasswordChangeEvent OnPasswordChangeRequest;
  TForwardingPrivateKeyNeededEvent OnPrivateKeyNeeded;
  TForwardingBannerEvent OnBanner;
  TForwardingNotifyEvent OnCiphersNegotiated;
  TForwardingDebugDataEvent OnDebugData;
  TForwardingErrorEvent OnError;
  TForwardingNotifyEvent OnOpen;
  TForwardingNotifyEvent OnClose;
  TForwardingTunnelEvent OnTunnelOpen;
  TForwardingTunnelEvent OnTunnelClose;
  TQBSSHConnectionEvent OnConnectionOpen;
  TQBSSHConnectionEvent OnConnectionChange;
  TQBSSHConnectionWorkEvent OnConnectionWork;
  TQBSSHConnectionErrorEvent OnConnectionError;
  TQBSSHConnectionEvent OnConnectionClose;

 protected:
  // The session object for Open (suspended); the base makes none.
  virtual TKvSSHForwardingSession* CreateSession() { return nullptr; }
  // Last step of construction.
  virtual void InitializeDefaults() {}
  void Notification(TComponent* component, TOperation operation) override;
  // Rule 0, created on first use.
  TKvSSHForwardingTunnel& FirstTunnel();
  // Close, then wait until every session object of this component has gone (their
  // lingering connections are told to stop). Called by the destructors.
  void Shutdown();

 private:
  friend class TKvSSHForwardingSession;
  friend class TKvSSHLocalPortForwardingSession;
  friend class TKvSSHLPFListeningThread;
  friend class TKvSSHForwardedConnection;
  template <typename Apply>
  friend void ApplyLive(const TKvSSHCustomForwarding& component, Apply apply);

  // Runs a handler call on the main thread (or directly), with the mailbox hand-over while
  // the main thread is blocked inside Open, Close or RemoveTunnel.
  void Deliver(const std::function<void()>& call);
  void EnterBlockingCall();
  void LeaveBlockingCall();
  // Runs the mailbox call, if any (main thread, inside the bracket).
  void ServiceMailbox();
  // Blocks the calling (main) thread until `done` holds, servicing the mailbox meanwhile.
  void WaitServicing(const std::function<bool()>& done);
  // Wakes WaitServicing (the session reference changed, a call arrived).
  void NotifyWaiters();

  // Session bookkeeping (called by the session thread).
  void SessionEnded(TKvSSHForwardingSession* session);      // clears the reference
  void SessionDestroyed(TKvSSHForwardingSession* session);  // its last use of the component
  TKvSSHForwardingSession* CurrentSession() const;
  void StoreHandshakeResults(TKvSSHClient& engine, bool negotiated);
  void SetServerSoftwareName(const std::string& name);

  std::vector<std::unique_ptr<TKvSSHForwardingTunnel>> tunnels_;
  std::unique_ptr<TKvSSHKey> serverKey_;
  std::string serverSoftwareName_;
  mutable std::mutex resultsLock_;  // serverSoftwareName_
  TSSHVersion selectedVersion_ = qbSSH2;
  TSSHNegotiatedAlgorithms negotiated_;
  std::array<int, 5> authPriorities_{};

  int socketTimeout_ = 0;
  bool useSocks_ = false;
  bool useWebTunneling_ = false;
  std::string username_, password_;
  int authAttempts_ = 1;
  TQBSSHAuthOrder authOrder_ = aoDefault;
  TKvSSHCustomKeyStorage* keyStorage_ = nullptr;
  TKvSSHCustomKeyStorage* trustedKeys_ = nullptr;
  TKvCustomCryptoProviderManager* cryptoProviderManager_ = nullptr;
  TKvSSHForwardingIntercept* intercept_ = nullptr;
  int defaultWindowSize_ = 2048000;
  int minWindowSize_ = 2048;
  int maxSSHPacketSize_ = 262144;
  int incomingSpeedLimit_ = 0;
  int outgoingSpeedLimit_ = 0;

  IMainThreadDispatcher* dispatcher_ = nullptr;

  // Session reference and the count of session objects not yet destroyed.
  // The running session (cleared as it ends) and every session object not yet destroyed.
  // A session in sessions_ stays alive while sessionLock_ is held. Waits test the atomics
  // only, so no wait condition takes sessionLock_ under the mailbox lock.
  mutable std::mutex sessionLock_;
  std::atomic<TKvSSHForwardingSession*> session_{nullptr};
  std::vector<TKvSSHForwardingSession*> sessions_;
  std::atomic<int> liveSessions_{0};

  // Delivery lock: blocked main thread and the delivery in progress.
  std::mutex deliveryLock_;
  bool mainBlocked_ = false;
  int blockedDepth_ = 0;
  int mailboxDeliveries_ = 0;     // workers handing a call to the blocked main thread
  int dispatcherDeliveries_ = 0;  // workers waiting in the dispatcher
  // Mailbox lock: the one-slot mailbox; waitCv_ wakes the blocked main thread.
  struct TMailboxCall {
    const std::function<void()>* call;
    bool done = false;
  };
  std::mutex mailboxLock_;
  TMailboxCall* mailbox_ = nullptr;
  std::condition_variable mailboxCv_;
  std::condition_variable waitCv_;
};

class TKvSSHLocalPortForwarding : public TKvSSHCustomForwarding {
 public:
  TKvSSHLocalPortForwarding();
  ~TKvSSHLocalPortForwarding() override;

  bool ForwardedUseIPv6();
  void SetForwardedUseIPv6(bool value);
  // Sends the accepted client's address and port as the channel's originator.
  bool ReportRealClientLocationToServer = false;
  // Listener thread, never marshalled.
  TForwardingAcceptEvent OnAccept;

 protected:
  TKvSSHForwardingSession* CreateSession() override;
  void InitializeDefaults() override { ReportRealClientLocationToServer = false; }
};

}  // namespace pelorin
