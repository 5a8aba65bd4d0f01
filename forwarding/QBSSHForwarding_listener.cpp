// Rule states, the listener thread of each rule and the local-forwarding session around
// them: bringing listeners up, turning accepted clients into forwarded connections with
// their channels, and taking rules down.
#include <algorithm>

#include "core/Tick.h"
#include "forwarding/QBSSHForwarding.h"
#include "forwarding/QBSSHForwarding_connection.h"
#include "forwarding/QBSSHForwarding_listener.h"
#include "forwarding/QBSSHForwarding_session.h"

namespace pelorin {

namespace {
// Text of the error thrown when Bind or Listen fails; the catch in Execute reports only
// SSH_FORWARDING_ERROR_LISTEN to the session, not this text.
constexpr const char* SBindFailed = "Failed to bind server socket";
}  // namespace

// ---- Rule states ---------------------------------------------------------------------------

void TKvSSHTunnelState::CopyFrom(TKvSSHForwardingTunnel& rule) {
  // Keeps a pointer to the rule rather than a copy. Later code reads Rule for events and
  // SetListening, and checks it for null first.
  Rule = &rule;
  ForwardedHost = rule.ForwardedHost;
  ForwardedPort = rule.ForwardedPort;
  DestHost = rule.DestHost;
  DestPort = rule.DestPort;
  DestUseIPv6 = rule.DestUseIPv6;
  ForwardedUseIPv6 = rule.ForwardedUseIPv6;
}

// Only the forwarded and destination endpoints are compared; the two IPv6 flags copied by CopyFrom
// take no part in a match.
bool TKvSSHTunnelState::Matches(const TKvSSHForwardingTunnel& rule) const {
  return ForwardedHost == rule.ForwardedHost && ForwardedPort == rule.ForwardedPort &&
         DestHost == rule.DestHost && DestPort == rule.DestPort;
}

void TKvSSHLocalTunnelState::CopyFrom(TKvSSHForwardingTunnel& rule) {
  TKvSSHTunnelState::CopyFrom(rule);
  // The engine tunnel gets the rule's forwarded endpoint as Port/Host and its destination as
  // ToHost/ToPort, copied from the fields just filled in by the base CopyFrom.
  EngineTunnel.Port = ForwardedPort;
  EngineTunnel.Host = ForwardedHost;
  EngineTunnel.ToHost = DestHost;
  EngineTunnel.ToPort = DestPort;
}

// ---- Listener thread -----------------------------------------------------------------------

TKvSSHLPFListeningThread::TKvSSHLPFListeningThread(TKvSSHLocalPortForwardingSession& session,
                                                   TKvSSHLocalTunnelState& state)
    : session_(session),
      state_(state),
      host_(state.ForwardedHost),
      port_(state.ForwardedPort),
      useIPv6_(state.ForwardedUseIPv6) {}

// Terminate alone would not stop a thread blocked in AcceptLoop's Poll, which has no timeout; the
// wake signal makes Poll return so the loop sees Terminated.
void TKvSSHLPFListeningThread::RequestTermination() {
  Terminate();
  wake_.Signal();
}

void TKvSSHLPFListeningThread::Execute() {
  // up turns true only after bind, listen and the port lookup all succeed. On any throw the
  // session hears ListenerFailed instead, and no accept loop runs.
  bool up = false;
  try {
    socket_.SetListenAddress(host_);
    socket_.SetListenPort(port_);
    socket_.SetUseIPv6(useIPv6_);
    if (socket_.Bind() != 0 || socket_.Listen() != 0) throw EKvSSHForwardingError(SBindFailed);
    // The socket's backlog of 5 drops clients when a browser opens many connections at once;
    // listen() again with the system's limit (allowed on a listening socket).
    ::listen(socket_.Handle(), SOMAXCONN);
    // With port 0 the system picks a free port; for example, a rule on port 0 that gets 54321
    // reports BoundPort 54321 to the rule and to each connection.
    boundPort_ = port_ != 0 ? port_ : socket_.LocalPort();
    listenerUseIPv6_ = socket_.IsIPv6();
    up = true;
  } catch (...) {
    session_.ListenerFailed(SSH_FORWARDING_ERROR_LISTEN);
    Terminate();
  }
  if (up) {
    // ListenerListening sets the state's ListenerUp and signals the session's wake event, which
    // ends the wait in StartListener.
    session_.ListenerListening(*this);
    listening_.store(true, std::memory_order_release);
    try {
      AcceptLoop();
    } catch (...) {
      // The listener ends; its rule reports the close below.
    }
    socket_.Close(true);
  }
  // exchange clears Opened, so OnTunnelClose fires at most once per opening. A listener that
  // failed before StartTunnel set Opened finds false and reports nothing.
  if (state_.Opened.exchange(false)) {
    if (state_.Rule != nullptr) {
      session_.DeliverTunnel(session_.owner_.OnTunnelClose, *state_.Rule);
      state_.Rule->SetListening(false, 0);
    }
  }
  // Last touch of the state: the session frees it once it sees the reference cleared.
  std::lock_guard lock(state_.ListenerLock);
  // Cleared under ListenerLock so both StopListener's condition wait and its gone check see it.
  // After the unlock the session may free the state, so nothing below touches state_.
  state_.Listener = nullptr;
  state_.ListenerGone.notify_all();
  // Also wakes WaitServicing on the main thread, which checks the gone predicate instead of
  // waiting on ListenerGone.
  session_.owner_.NotifyWaiters();
}

void TKvSSHLPFListeningThread::AcceptLoop() {
  auto& owner = static_cast<TKvSSHLocalPortForwarding&>(session_.owner_);
  while (!Terminated()) {
    // Slot 0 is the listening socket and slot 1 the wake event. The -1 timeout means only a
    // client, a socket error or RequestTermination's signal returns.
    pollfd fds[2] = {{socket_.Handle(), POLLIN, 0}, {wake_.Fd(), POLLIN, 0}};
    if (sockets::Poll(fds, 2, -1) < 0) return;
    if (Terminated()) return;
    // A wake from the event alone loops back to check Terminated. POLLERR or POLLHUP still try
    // Accept, which may return null and is skipped.
    if (!(fds[0].revents & (POLLIN | POLLERR | POLLHUP))) continue;
    std::unique_ptr<TKvSocket> client = socket_.Accept(1);  // non-blocking clients
    if (!client) continue;
    // The intercept is asked first, then OnAccept only if the intercept did not reject, so either
    // one can refuse the client.
    bool reject = false;
    if (TKvSSHForwardingIntercept* intercept = owner.Intercept())
      intercept->CheckAccept(*client, reject);
    if (!reject && owner.OnAccept) owner.OnAccept(owner, *client, reject);
    if (reject) {
      try {
        // Errors from closing a rejected client are swallowed, so one bad client does not end the
        // accept loop.
        client->Close(true);
      } catch (...) {
      }
      continue;
    }
    session_.ListenerAccepted(*this, std::move(client));
  }
}

// ---- Local-forwarding session --------------------------------------------------------------

TKvSSHLocalPortForwardingSession::TKvSSHLocalPortForwardingSession(TKvSSHLocalPortForwarding& owner)
    : TKvSSHForwardingSession(owner), local_(owner) {}

TKvSSHLocalPortForwardingSession::~TKvSSHLocalPortForwardingSession() = default;

void TKvSSHLocalPortForwardingSession::AfterConnect() {
  // Only enabled rules start. Each StartTunnel waits for its listener, so the rules come up one
  // after another.
  for (int i = 0; i < owner_.TunnelCount(); ++i) {
    TKvSSHForwardingTunnel& rule = owner_.Tunnels(i);
    if (rule.Enabled) StartTunnel(rule);
  }
}

void TKvSSHLocalPortForwardingSession::StartTunnel(TKvSSHForwardingTunnel& rule) {
  auto owned = std::make_unique<TKvSSHLocalTunnelState>();
  TKvSSHLocalTunnelState& state = *owned;
  state.CopyFrom(rule);
  // These engine callbacks capture this session and route channel open, close and error events to
  // TunnelOpened, TunnelClosed and TunnelError.
  state.EngineTunnel.OnOpen = [this](TKvCustomSSHTunnel&, TKvSSHTunnelConnection& channel) {
    TunnelOpened(channel);
  };
  state.EngineTunnel.OnClose = [this](TKvCustomSSHTunnel&, TKvSSHTunnelConnection& channel) {
    TunnelClosed(channel);
  };
  state.EngineTunnel.OnError = [this](TKvCustomSSHTunnel&, int code, void* data) {
    TunnelError(code, data);
  };
  {
    TEngineLock lock(*this);
    state.EngineTunnel.SetTunnelList(tunnelList_.get());
  }
  {
    std::lock_guard lock(stateListLock_);
    // The state joins states_ before its listener starts, so BeforeDisconnect finds and releases
    // it even when listening fails.
    states_.push_back(std::move(owned));
  }
  // On failure the state stays listed. The listener's own error code is reported, or the generic
  // listen error if it left none, and both flags are reset for the next rule.
  if (StartListener(state)) {
    state.Opened.store(true);
    DeliverTunnel(owner_.OnTunnelOpen, rule);
  } else {
    DeliverError(listenErrorCode_.load() != 0 ? listenErrorCode_.load()
                                              : SSH_FORWARDING_ERROR_LISTEN);
    listenError_.store(false);
    listenErrorCode_.store(0);
  }
}

bool TKvSSHLocalPortForwardingSession::StartListener(TKvSSHLocalTunnelState& state) {
  {
    std::lock_guard lock(state.ListenerLock);
    // A second call for the same state reports success without starting another thread.
    if (state.Listener != nullptr) return true;  // never two listeners
  }
  listenError_.store(false);
  // The session never deletes the thread; it learns that the thread has ended only when
  // state.Listener becomes null.
  auto* listener = new TKvSSHLPFListeningThread(*this, state);  // frees itself when it ends
  listener->SetFreeOnTerminate(true);
  {
    std::lock_guard lock(state.ListenerLock);
    state.Listener = listener;
  }
  listener->Start();
  const int timeout = owner_.SocketTimeout();
  const std::uint32_t start = GetTickCount();
  // The loop waits until the listener is up, reports failure, or the session aborts.
  // ListenerListening and ListenerFailed signal wake_, and stop_ ends the wait on abort.
  while (!state.ListenerUp.load() && !listenError_.load() && !Aborted()) {
    int wait = -1;
    if (timeout > 0) {
      const std::uint32_t elapsed = TickDiff(start, GetTickCount());
      // A timeout of 0 or less waits with no limit (-1). Otherwise, with timeout 5000 and elapsed
      // 1200, the wait is 3801 ms; the +1 keeps a remaining 0 from becoming a zero-length poll.
      if (elapsed > static_cast<std::uint32_t>(timeout)) {
        // The listener is stopped and waited for before failure is reported.
        StopListener(state);
        listenError_.store(true);  // a listener that never came up failed to listen
        break;
      }
      wait = static_cast<int>(static_cast<std::uint32_t>(timeout) - elapsed) + 1;
    }
    pollfd fds[2] = {{wake_.Fd(), POLLIN, 0}, {stop_.Fd(), POLLIN, 0}};
    sockets::Poll(fds, 2, wait);
    if (fds[0].revents & POLLIN) wake_.Clear();
  }
  if (listenError_.load()) {
    listenError_.store(false);
    return false;
  }
  // After an abort with no error this returns ListenerUp, which is false if the listener never
  // came up.
  return state.ListenerUp.load();
}

void TKvSSHLocalPortForwardingSession::ListenerListening(TKvSSHLPFListeningThread& listener) {
  TKvSSHLocalTunnelState& state = listener.State();
  if (state.Rule != nullptr) {
    // The rule learns the real bound port, which differs from ForwardedPort when that was 0.
    state.Rule->SetListening(true, listener.BoundPort());
    state.Rule->listenerUseIPv6_.store(listener.ListenerUseIPv6());
  }
  state.ListenerUp.store(true);
  wake_.Signal();
}

void TKvSSHLocalPortForwardingSession::ListenerFailed(int code) {
  listenErrorCode_.store(code);
  listenError_.store(true);
  wake_.Signal();
}

void TKvSSHLocalPortForwardingSession::StopListener(TKvSSHLocalTunnelState& state) {
  {
    std::lock_guard lock(state.ListenerLock);
    if (state.Listener == nullptr) return;
    // RequestTermination runs under the lock, so the listener cannot clear Listener and free
    // itself between the null check and the call.
    state.Listener->RequestTermination();
  }
  auto gone = [&state] {
    std::lock_guard lock(state.ListenerLock);
    return state.Listener == nullptr;
  };
  IMainThreadDispatcher* dispatcher = owner_.MainThreadDispatcher();
  // On the main thread with GUI sync, a plain condition wait could block the OnTunnelClose
  // delivery the listener is waiting on. WaitServicing services deliveries while it checks gone.
  if (owner_.SynchronizeGUI && dispatcher != nullptr && dispatcher->IsMainThread()) {
    owner_.WaitServicing(gone);  // the listener may be delivering OnTunnelClose to us
  } else {
    std::unique_lock lock(state.ListenerLock);
    state.ListenerGone.wait(lock, [&state] { return state.Listener == nullptr; });
  }
}

void TKvSSHLocalPortForwardingSession::ListenerAccepted(TKvSSHLPFListeningThread& listener,
                                                        std::unique_ptr<TKvSocket> client) {
  TKvSSHLocalTunnelState& state = listener.State();
  // The client's address and port are read before AttachSocket, because client is empty after the
  // move.
  auto* conn = new TKvSSHForwardedConnection(*this, state.Rule);  // frees itself when it ends
  conn->SetFreeOnTerminate(true);
  conn->AutoAdjustPriority = owner_.AutoAdjustPriority;
  conn->KeepAlivePeriod = owner_.KeepAlivePeriod;
  const std::string clientAddress = client->Address();
  const int clientPort = client->Port();
  conn->AttachSocket(std::move(client));
  conn->ForwardedHost = state.ForwardedHost;
  conn->ForwardedPort = state.ForwardedPort;
  conn->DestHost = state.DestHost;
  conn->DestPort = state.DestPort;
  conn->BoundPort = listener.BoundPort();
  conn->ListenerUseIPv6 = listener.ListenerUseIPv6();
  {
    std::lock_guard lock(connectionListLock_);
    // closing_ is read under the same lock BeforeDisconnect sets it under. A new connection is
    // either listed and asked to close, or deleted here before its thread has started.
    if (closing_) {
      // Teardown has begun: the client is closed at once, without events.
      delete conn;
      return;
    }
    connections_.push_back(conn);
    // OnConnectionOpen is delivered while connectionListLock_ is held.
    DeliverConnection(owner_.OnConnectionOpen, *conn);
  }
  // The channel is asked for before the thread runs, so the thread can never end (and free
  // itself) while the open request still names it.
  {
    TEngineLock lock(*this);
    // With ReportRealClientLocationToServer the open request also carries the client's address and
    // port. The conn pointer passed here is what TunnelOpened and TunnelClosed read back from
    // channel.Data.
    if (local_.ReportRealClientLocationToServer)
      state.EngineTunnel.Open(conn, clientAddress, clientPort);
    else
      state.EngineTunnel.Open(conn);
  }
  conn->Start();
}

void TKvSSHLocalPortForwardingSession::TunnelOpened(TKvSSHTunnelConnection& channel) {
  auto* conn = static_cast<TKvSSHForwardedConnection*>(channel.Data);
  if (conn == nullptr) {
    channel.Close(false);  // its client has gone meanwhile
    return;
  }
  auto* clientChannel = dynamic_cast<TKvSSHClientTunnelConnection*>(&channel);
  if (clientChannel != nullptr) {
    // The window is returned as the local client takes the bytes; start with a full one.
    clientChannel->ManualWindowReturn = true;
    clientChannel->ReturnWindow(0);
  }
  conn->BindChannel(channel);
  if (TKvSSHForwardingIntercept* intercept = owner_.Intercept()) intercept->ChannelOpened(*conn);
}

void TKvSSHLocalPortForwardingSession::TunnelClosed(TKvSSHTunnelConnection& channel) {
  auto* conn = static_cast<TKvSSHForwardedConnection*>(channel.Data);
  if (conn == nullptr) return;
  // Data is cleared first, so a later close or open event for this channel finds null and leaves
  // the connection alone.
  channel.Data = nullptr;
  conn->MarkChannelClosed();
}

void TKvSSHLocalPortForwardingSession::TunnelError(int code, void* data) {
  auto* conn = static_cast<TKvSSHForwardedConnection*>(data);
  if (conn == nullptr) return;
  // The error reaches the user before the connection marks its channel closed.
  DeliverConnectionError(*conn, code);
  conn->MarkChannelClosed();
}

void TKvSSHLocalPortForwardingSession::BeforeDisconnect() {
  {
    std::lock_guard lock(connectionListLock_);
    closing_ = true;
    // The flush setting is read once, so every listed connection gets the same choice.
    const bool flush = closeFlush_.load();
    for (TKvSSHForwardedConnection* conn : connections_) conn->RequestClose(flush);
  }
  std::vector<std::unique_ptr<TKvSSHTunnelState>> states;
  {
    std::lock_guard lock(stateListLock_);
    // States are swapped out under stateListLock_ and released without holding it, since
    // StopListener can wait for listener threads to end.
    states.swap(states_);
  }
  for (auto& state : states) {
    // The listener is stopped and the channels are closed before the state is destroyed under the
    // engine lock.
    ReleaseTunnelState(*state);
    TEngineLock lock(*this);  // its engine tunnel destroys its channels
    state.reset();
  }
}

void TKvSSHLocalPortForwardingSession::ReleaseTunnelState(TKvSSHTunnelState& base) {
  auto& state = static_cast<TKvSSHLocalTunnelState&>(base);
  StopListener(state);
  TEngineLock lock(*this);
  std::vector<TKvSSHTunnelConnection*> channels;
  // The channels are collected first, so closing them cannot disturb the loop over the engine
  // tunnel's list.
  for (int i = 0; i < state.EngineTunnel.ConnectionCount(); ++i)
    channels.push_back(state.EngineTunnel.Connections(i));
  for (TKvSSHTunnelConnection* channel : channels) channel->Close(false);
}

void TKvSSHLocalPortForwardingSession::BeforeDestroy() {
  // Any states still listed are destroyed here without stopping their listeners or taking the
  // engine lock, unlike in BeforeDisconnect.
  std::lock_guard lock(stateListLock_);
  states_.clear();
}

}  // namespace pelorin
