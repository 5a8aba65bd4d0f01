#pragma once
// A rule's state inside a session (a copy of the rule taken when it opens) and the listener
// thread that accepts the rule's local clients.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "core/Thread.h"
#include "forwarding/QBSSHForwarding.h"
#include "forwarding/QBSSHForwarding_WakeEvent.h"
#include "net/QBSocket.h"
#include "ssh/QBSSHCommon.h"

namespace pelorin {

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

}  // namespace pelorin
