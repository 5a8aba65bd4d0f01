#pragma once
// The forwarding engine's session thread: connects the server socket, runs the handshake,
// feeds the engine and tears everything down; the local-port kind opens the rules' listeners
// and a channel for every accepted client. The engine lock serialises engine calls.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/Thread.h"
#include "forwarding/QBSSHForwarding.h"
#include "forwarding/QBSSHForwarding_WakeEvent.h"
#include "net/QBSocket.h"
#include "ssh/QBSSHClient.h"
#include "ssh/QBSSHCommon.h"

namespace pelorin {

class TKvSSHTunnelState;
class TKvSSHLocalTunnelState;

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

}  // namespace pelorin
