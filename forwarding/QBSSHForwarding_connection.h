#pragma once
// One forwarded connection: the thread that carries one local client's bytes to its channel
// and back, with its queues, window accounting and counters (the events hand it to callers).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Thread.h"
#include "forwarding/QBSSHForwarding.h"
#include "forwarding/QBSSHForwarding_WakeEvent.h"
#include "net/QBSocket.h"
#include "ssh/QBSSHCommon.h"

namespace pelorin {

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
