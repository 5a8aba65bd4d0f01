#pragma once
// The forwarding engine: TKvSSHLocalPortForwarding listens on local ports and carries every
// accepted client through its own SSH "direct-tcpip" channel.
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
//   QBSSHForwarding.cpp             component: properties, Open/Close, event marshalling
//   QBSSHForwarding_session.cpp     session thread and engine callbacks
//   QBSSHForwarding_listener.cpp    listener thread and rule states
//   QBSSHForwarding_connection.cpp  forwarded connection thread
//   QBSSHForwarding_intercept.cpp   data hooks
//   QBSSHForwarding_WakeEvent.h     the eventfd every worker wait also watches
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/Component.h"
#include "core/Error.h"
#include "core/MainThread.h"
#include "core/Thread.h"
#include "forwarding/QBSSHForwarding_WakeEvent.h"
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
class TKvSSHTunnelState;
class TKvSSHLocalTunnelState;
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

// ---- Session -------------------------------------------------------------------------------

class TKvSSHForwardingSession : public TKvThread {
 public:
  explicit TKvSSHForwardingSession(TKvSSHCustomForwarding& owner);
  ~TKvSSHForwardingSession() override;

  TKvSSHCustomForwarding& Owner() const { return owner_; }
  TKvSSHClient& Engine() { return *engine_; }
  TKvSocket& ServerSocket() { return socket_; }

  // Asks the thread to stop; every wait of the session ends at once.
  void RequestTermination();
  // Copies FlushCachedDataOnClose before a stop.
  void SetCloseFlush(bool value) { closeFlush_.store(value, std::memory_order_release); }

  // Number of live forwarded connections.
  int ConnectionCount() const;
  // Asks every live connection thread to stop at once (used when the component goes).
  // Asks every connection to stop; false (nothing asked) when the connection-list lock is
  // busy, e.g. held by a connection whose close event the main thread has yet to run.
  bool TryTerminateConnections();
  // A connection has window to return; the session thread passes it to the engine.
  void RequestWindowReturn() {
    if (!windowReturnPending_.exchange(true, std::memory_order_acq_rel)) windowWake_.Signal();
  }

  // Serialises engine calls after the handshake; packets the engine emits while it is held
  // are gathered and written when the outermost holder lets go.
  class TEngineLock {
   public:
    explicit TEngineLock(TKvSSHForwardingSession& session);
    // Takes the lock only if it is free; OwnsLock tells.
    TEngineLock(TKvSSHForwardingSession& session, std::try_to_lock_t);
    ~TEngineLock();
    bool OwnsLock() const { return owns_; }
    TEngineLock(const TEngineLock&) = delete;
    TEngineLock& operator=(const TEngineLock&) = delete;

   private:
    TKvSSHForwardingSession& session_;
    bool owns_ = true;
  };

 protected:
  void Execute() override;

  virtual void StartTunnel(TKvSSHForwardingTunnel&) {}
  virtual void StopTunnel(TKvSSHForwardingTunnel& tunnel);
  virtual void ReleaseTunnelState(TKvSSHTunnelState&) {}
  virtual void AfterCreate() {}
  virtual void BeforeDestroy() {}
  virtual void BeforeConnect() {}
  virtual void AfterConnect() {}
  virtual void BeforeDisconnect() {}
  virtual void AfterDisconnect() {}

  // Event deliveries (each skipped when its handler is not assigned).
  void DeliverError(int code);
  void DeliverTunnel(const TForwardingTunnelEvent& event, TKvSSHForwardingTunnel& tunnel);
  void DeliverConnection(const TQBSSHConnectionEvent& event, TKvSSHForwardedConnection& conn);
  void DeliverConnectionError(TKvSSHForwardedConnection& conn, int code);
  void DeliverNotify(const TForwardingNotifyEvent& event);

  bool Aborted() const { return abort_.load(std::memory_order_acquire); }
  void Abort();

  TKvSSHCustomForwarding& owner_;
  std::unique_ptr<TKvSSHTunnelList> tunnelList_;
  std::unique_ptr<TKvSSHClient> engine_;
  TKvSocket socket_;

  mutable std::mutex connectionListLock_;
  std::condition_variable connectionsGone_;
  std::vector<TKvSSHForwardedConnection*> connections_;

  std::mutex stateListLock_;
  std::vector<std::unique_ptr<TKvSSHTunnelState>> states_;

  std::atomic<bool> abort_{false};
  std::atomic<bool> listenError_{false};
  std::atomic<int> listenErrorCode_{0};
  std::atomic<bool> closeFlush_{true};
  std::recursive_mutex eventLock_;
  // Set (under the connection-list lock) when teardown begins: later clients are refused.
  bool closing_ = false;

  TWakeEvent wake_;        // listener reports during the start-up wait
  TWakeEvent stop_;        // termination or abort; never cleared
  TWakeEvent windowWake_;  // a connection has window to return
  std::atomic<bool> windowReturnPending_{false};

 private:
  friend class TKvSSHCustomForwarding;
  friend class TKvSSHForwardedConnection;
  friend class TKvSSHLPFListeningThread;
  friend class TKvSSHLocalPortForwardingSession;

  void AttachEngineEvents();
  void CopySettings();
  bool ConnectServer();
  void HandshakeLoop();
  void DataLoop();
  // Sends an alive probe when that needs no waiting (engine lock free, socket writable).
  void ProbeServer();
  // Feeds the engine what the server socket holds; false when nothing was there.
  bool FeedEngine();
  // Wakes connections waiting for channel window after the engine processed input.
  void WakeWindowWaiters();
  // Returns the window connections have handed over (data loop).
  void ReturnWindows();
  void WaitForConnectionsToEnd();

  // Engine transport.
  void EngineSend(const void* buffer, int size);
  int EngineReceive(void* buffer, int maxSize);
  void FlushOutput();
  bool InputPending() const { return inHead_ != inTail_ || socket_.BufferedBytes() > 0; }

  std::recursive_mutex engineLock_;
  int engineLockDepth_ = 0;
  std::vector<std::uint8_t> pendingOut_;  // engine output not yet written (engine lock)
  std::size_t pendingOutHead_ = 0;
  std::vector<std::uint8_t> input_;  // read-ahead of the server socket (session thread)
  std::size_t inHead_ = 0, inTail_ = 0;
  std::atomic<bool> socketConnected_{false};
  bool reachedOpen_ = false;
};

class TKvSSHLocalPortForwardingSession : public TKvSSHForwardingSession {
 public:
  explicit TKvSSHLocalPortForwardingSession(TKvSSHLocalPortForwarding& owner);
  ~TKvSSHLocalPortForwardingSession() override;

 protected:
  void StartTunnel(TKvSSHForwardingTunnel& tunnel) override;
  void ReleaseTunnelState(TKvSSHTunnelState& state) override;
  void BeforeDestroy() override;
  void AfterConnect() override;
  void BeforeDisconnect() override;

 private:
  friend class TKvSSHLPFListeningThread;
  friend class TKvSSHCustomForwarding;
  bool StartListener(TKvSSHLocalTunnelState& state);
  void StopListener(TKvSSHLocalTunnelState& state);
  // Listener callbacks.
  void ListenerAccepted(TKvSSHLPFListeningThread& listener, std::unique_ptr<TKvSocket> client);
  void ListenerListening(TKvSSHLPFListeningThread& listener);
  void ListenerFailed(int code);
  // Engine tunnel events.
  void TunnelOpened(TKvSSHTunnelConnection& channel);
  void TunnelClosed(TKvSSHTunnelConnection& channel);
  void TunnelError(int code, void* data);

  TKvSSHLocalPortForwarding& local_;
};

// ---- Rule state and listener ---------------------------------------------------------------

class TKvSSHTunnelState {
 public:
  virtual ~TKvSSHTunnelState() = default;
  virtual void CopyFrom(TKvSSHForwardingTunnel& rule);
  bool Matches(const TKvSSHForwardingTunnel& rule) const;

  std::atomic<bool> Opened{false};
  std::string ForwardedHost;
  int ForwardedPort = 0;
  std::string DestHost;
  int DestPort = 0;
  bool DestUseIPv6 = false;
  bool ForwardedUseIPv6 = false;
  TKvSSHForwardingTunnel* Rule = nullptr;
};

class TKvSSHLocalTunnelState : public TKvSSHTunnelState {
 public:
  void CopyFrom(TKvSSHForwardingTunnel& rule) override;

  TKvLocalPortForwardSSHTunnel EngineTunnel;
  // The rule's listener; guarded by ListenerLock, cleared by the listener as it ends.
  TKvSSHLPFListeningThread* Listener = nullptr;
  std::atomic<bool> ListenerUp{false};
  std::mutex ListenerLock;
  std::condition_variable ListenerGone;
};

class TKvSSHLPFListeningThread : public TKvThread {
 public:
  TKvSSHLPFListeningThread(TKvSSHLocalPortForwardingSession& session,
                           TKvSSHLocalTunnelState& state);

  bool Listening() const { return listening_.load(std::memory_order_acquire); }
  int BoundPort() const { return boundPort_; }
  bool ListenerUseIPv6() const { return listenerUseIPv6_; }
  TKvSSHLocalTunnelState& State() const { return state_; }
  // Terminate and wake; only while the state still records this listener (under its lock).
  void RequestTermination();

 protected:
  void Execute() override;

 private:
  void AcceptLoop();

  TKvSocket socket_;
  TKvSSHLocalPortForwardingSession& session_;
  TKvSSHLocalTunnelState& state_;
  std::string host_;
  int port_ = 0;
  bool useIPv6_ = false;
  std::atomic<bool> listening_{false};
  int boundPort_ = 0;
  bool listenerUseIPv6_ = false;
  TWakeEvent wake_;
};

// ---- Forwarded connection ------------------------------------------------------------------

class TKvSSHForwardedConnection : public TKvThread {
 public:
  static constexpr std::size_t kWorkBufferSize = 128000;
  static constexpr std::size_t kToChannelLimit = 262144;

  TKvSSHForwardedConnection(TKvSSHForwardingSession& session, TKvSSHForwardingTunnel* tunnel);
  ~TKvSSHForwardedConnection() override;

  // --- Read by the user interface while OnConnectionChange is delivered ---
  TKvSocket* Socket() const { return socket_.get(); }
  TKvSSHTunnelConnection* Channel() const;
  TKvSSHForwardingSession& Session() const { return session_; }
  TKvSSHForwardingTunnel* Tunnel() const { return tunnel_; }
  std::string ForwardedHost;
  int ForwardedPort = 0;
  std::string DestHost;
  int DestPort = 0;
  int BoundPort = 0;
  bool ListenerUseIPv6 = false;
  TQBSSHForwardedConnectionState SocketState() const {
    return socketState_.load(std::memory_order_acquire);
  }
  TQBSSHForwardedConnectionState ChannelState() const {
    return channelState_.load(std::memory_order_acquire);
  }
  std::int64_t SocketBytesReceived() const {
    return socketBytesReceived_.load(std::memory_order_relaxed);
  }
  std::int64_t SocketBytesSent() const { return socketBytesSent_.load(std::memory_order_relaxed); }
  std::int64_t ChannelBytesReceived() const {
    return channelBytesReceived_.load(std::memory_order_relaxed);
  }
  std::int64_t ChannelBytesSent() const {
    return channelBytesSent_.load(std::memory_order_relaxed);
  }
  // Bytes waiting for the local client (to-socket queue plus the unsent staging); the
  // window the connection returns keeps this near one channel window at most.
  std::size_t PendingToSocket() const;
  // High-water mark of PendingToSocket over the connection's life.
  std::size_t PeakPendingToSocket() const {
    return peakPendingToSocket_.load(std::memory_order_relaxed);
  }

  bool AutoAdjustPriority = true;
  int KeepAlivePeriod = 0;

  // --- Called by the session ---
  void AttachSocket(std::unique_ptr<TKvSocket> socket);
  void BindChannel(TKvSSHTunnelConnection& channel);
  void MarkChannelClosed();
  void RequestClose(bool flush);
  void RequestTermination();
  void Wake() { wake_.Signal(); }

  // --- Queues (also used by the Intercept) ---
  void QueueForSocket(const void* buffer, std::size_t size);
  void QueueForChannel(const void* buffer, std::size_t size);

 protected:
  void Execute() override;

 private:
  friend class TKvSSHForwardingSession;
  friend class TKvSSHLocalPortForwardingSession;

  void ChannelData(const void* buffer, int size);  // engine, session thread
  TKvSSHTunnelConnection* LockedChannel() const;   // engine lock held
  std::size_t TakeForSocket(std::uint8_t* buffer, std::size_t max);
  std::size_t TakeForChannel(std::uint8_t* buffer, std::size_t max);

  bool ReadSocket();
  bool WriteSocket();
  bool WriteChannel();
  bool StepStates();
  // graceful: FIN after everything written, closed once the client closes too.
  void CloseSocketHalf(TQBSSHForwardedConnectionState next, bool graceful = false);
  bool DrainClosingSocket();
  void ReturnConsumedWindow(bool force);
  void HandOverWindow();  // session thread, engine lock held
  void Wait(bool busy, int timeoutMs);
  void Finish();

  TKvSSHForwardingSession& session_;
  TKvSSHForwardingTunnel* tunnel_;
  std::unique_ptr<TKvSocket> socket_;
  TKvSSHTunnelConnection* channel_ = nullptr;  // connection lock
  mutable std::mutex connectionLock_;
  bool closeRequested_ = false;  // connection lock
  bool flushOnClose_ = true;     // connection lock

  std::atomic<TQBSSHForwardedConnectionState> socketState_{csEstablishing};
  std::atomic<TQBSSHForwardedConnectionState> channelState_{csEstablishing};
  std::atomic<std::int64_t> socketBytesReceived_{0}, socketBytesSent_{0};
  std::atomic<std::int64_t> channelBytesReceived_{0}, channelBytesSent_{0};

  // To-socket queue (queue lock): ring of bytes from the channel.
  mutable std::mutex queueLock_;
  std::vector<std::uint8_t> toSocket_;
  std::size_t toSocketHead_ = 0;
  std::atomic<bool> toSocketEmpty_{true};
  std::atomic<std::size_t> peakPendingToSocket_{0};
  // Window owed to the server: channel bytes received and not yet returned (queue lock).
  std::uint64_t windowOwed_ = 0;
  std::uint64_t windowConsumed_ = 0;  // consumed by the client, not yet returned (own thread)
  std::atomic<std::uint64_t> windowReady_{0};  // for the session to return to the engine

  // To-channel queue: own thread only.
  std::vector<std::uint8_t> toChannel_;
  std::size_t toChannelFill_ = 0;

  // Work buffers (own thread).
  std::vector<std::uint8_t> readBuffer_;
  std::vector<std::uint8_t> staging_;
  std::size_t stagingPos_ = 0, stagingLen_ = 0;
  std::atomic<std::size_t> stagingPending_{0};

  std::atomic<bool> wantsWindow_{false};
  bool clientEof_ = false;     // the client finished sending (it may still read)
  bool eofRequested_ = false;  // the channel sends EOF once its queue has drained
  bool socketReadable_ = false;
  bool socketWritable_ = true;
  TWakeEvent wake_;
};

}  // namespace pelorin
