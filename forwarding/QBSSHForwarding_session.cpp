// The session thread: connects the server socket, drives the engine through the handshake
// and the data loop, and tears everything down in a fixed order. Engine output is gathered
// while the engine lock is held and written when it is let go; engine input is read ahead
// in large pieces. Every wait is a poll that a stop request ends at once.
#include <algorithm>
#include <cstring>

#ifndef _WIN32
#include <netinet/tcp.h>
#endif

#include "core/Tick.h"
#include "forwarding/QBSSHForwarding.h"
#include "forwarding/QBSSHForwarding_connection.h"
#include "forwarding/QBSSHForwarding_listener.h"
#include "forwarding/QBSSHForwarding_session.h"
#include "ssh/keys/QBSSHKeyStorage.h"

namespace pelorin {

namespace {

// Size of the read-ahead buffer input_. EngineReceive fills it from the server socket in one read
// and then hands it to the engine in whatever pieces the engine asks for.
constexpr std::size_t kInputSize = 256 * 1024;
// Flush threshold. It counts unwritten engine output only. EngineSend writes early once this much
// has gathered instead of waiting for the outermost engine-lock holder to let go.
constexpr std::size_t kOutputBatch = 256 * 1024;
// Message of the exception Execute throws when the handshake does not end with an active engine.
// Execute's own catch swallows it, so it reaches no handler.
constexpr const char* SConnectionFailed = "SSH connection failed";

// poll() on a few descriptors; -1 timeout waits without limit. EINTR reads as "nothing".
int PollFds(pollfd* fds, TPollCount count, int timeoutMs) {
  // Callers treat any result of zero or less as "nothing ready" and go round their loop again,
  // re-checking stop and abort flags there.
  return sockets::Poll(fds, count, timeoutMs);
}

}  // namespace

// ---- Engine lock ---------------------------------------------------------------------------

TKvSSHForwardingSession::TEngineLock::TEngineLock(TKvSSHForwardingSession& session)
    : session_(session) {
  // The mutex is recursive, so the same thread may nest holders. The depth counts them so that
  // only the outermost release flushes output.
  session_.engineLock_.lock();
  ++session_.engineLockDepth_;
}

// The depth is raised only when the lock was actually taken. A holder that failed owns nothing,
// and its destructor neither flushes nor unlocks.
TKvSSHForwardingSession::TEngineLock::TEngineLock(TKvSSHForwardingSession& session,
                                                  std::try_to_lock_t)
    : session_(session), owns_(session.engineLock_.try_lock()) {
  if (owns_) ++session_.engineLockDepth_;
}

// Nothing to undo for a try-lock that failed.
TKvSSHForwardingSession::TEngineLock::~TEngineLock() {
  if (!owns_) return;
  // Output is flushed before unlocking, so no other thread can add engine packets ahead of bytes
  // already gathered. Example: depth 2 to 1 does nothing; depth 1 to 0 writes pendingOut_.
  if (--session_.engineLockDepth_ == 0) session_.FlushOutput();
  session_.engineLock_.unlock();
}

// ---- Construction --------------------------------------------------------------------------

TKvSSHForwardingSession::TKvSSHForwardingSession(TKvSSHCustomForwarding& owner)
    : owner_(owner),
      tunnelList_(std::make_unique<TKvSSHTunnelList>()),
      engine_(std::make_unique<TKvSSHClient>()),
      input_(kInputSize) {
  // The engine gets its tunnel list before any events are attached or settings copied.
  engine_->SetTunnelList(tunnelList_.get());
  AttachEngineEvents();
  // The session serialises every engine call itself.
  engine_->CloseIfNoActiveTunnels = false;
  engine_->SetThreadSafe(false);
  // The speed limits choose the transport path: with a limit, FlushOutput and EngineReceive go
  // through TKvSocket's Send and Receive; without one, they use the raw SendNow and ReceiveNow
  // calls.
  socket_.SetIncomingSpeedLimit(owner.IncomingSpeedLimit());
  socket_.SetOutgoingSpeedLimit(owner.OutgoingSpeedLimit());
  // Reserved at twice the flush threshold up front, since EngineSend lets up to a batch of
  // unwritten bytes gather before it writes.
  pendingOut_.reserve(kOutputBatch * 2);
  // Settings are copied before AfterCreate, so a subclass hook sees a configured engine.
  CopySettings();
  AfterCreate();
}

TKvSSHForwardingSession::~TKvSSHForwardingSession() = default;

// Each algorithm loop runs to the engine table's size and indexes the owner's table with the same
// index. The owner's tables must therefore be at least as long. The key-exchange loop starts at 1,
// so the engine keeps its own entry 0.
void TKvSSHForwardingSession::CopySettings() {
  TKvSSHClient& e = *engine_;
  for (std::size_t i = 0; i < e.CipherAlgorithms.size(); ++i)
    e.CipherAlgorithms[i] = owner_.EncryptionAlgorithms[i];
  for (std::size_t i = 0; i < e.CompressionAlgorithms.size(); ++i)
    e.CompressionAlgorithms[i] = owner_.CompressionAlgorithms[i];
  for (std::size_t i = 0; i < e.PublicKeyAlgorithms.size(); ++i)
    e.PublicKeyAlgorithms[i] = owner_.PublicKeyAlgorithms[i];
  for (std::size_t i = 1; i < e.KexAlgorithms.size(); ++i)
    e.KexAlgorithms[i] = owner_.KexAlgorithms[i];
  for (std::size_t i = 0; i < e.MacAlgorithms.size(); ++i)
    e.MacAlgorithms[i] = owner_.MACAlgorithms[i];
  e.SetKeyStorage(owner_.KeyStorage());
  e.AuthenticationTypes = owner_.AuthenticationTypes;
  e.Versions = owner_.Versions;
  e.ClientUserName = owner_.ClientUsername;
  e.ClientHostName = owner_.ClientHostname;
  e.UserName = owner_.Username();
  e.Password = owner_.Password();
  e.SoftwareName = owner_.SoftwareName;
  e.ForceCompression = owner_.ForceCompression;
  e.CompressionLevel = owner_.CompressionLevel;
  e.AutoAdjustCiphers = owner_.AutoAdjustCiphers;
  // Forced off again; StopTunnel decides on closing itself from the owner's
  // CloseIfNoActiveTunnels.
  e.CloseIfNoActiveTunnels = false;
  e.UseUTF8 = owner_.UseUTF8;
  e.RequestPasswordChange = owner_.RequestPasswordChange;
  e.AuthAttempts = owner_.AuthAttempts();
  e.SSHAuthOrder = owner_.SSHAuthOrder();
  e.SetTrustedKeys(owner_.TrustedKeys());
  e.SetCryptoProviderManager(owner_.CryptoProviderManager());
  e.DefaultWindowSize = owner_.defaultWindowSize_;
  e.MinWindowSize = owner_.minWindowSize_;
  e.MaxSSHPacketSize = owner_.maxSSHPacketSize_;
  // Each priority is stored at the bit position of its single-bit flag. Example: a flag of binary
  // 100 has two trailing zeros and lands in index 2.
  for (const int flag :
       {SSH_AUTH_KEYBOARD, SSH_AUTH_PUBLICKEY, SSH_AUTH_PASSWORD, SSH_AUTH_HOSTBASED})
    e.AuthPriorities[static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(flag)))] =
        owner_.AuthenticationPriority(flag);
}

// Every handler follows one pattern: it is skipped when the owner's handler is unassigned, it runs
// through owner_.Deliver under eventLock_, and in/out parameters are copied to locals and written
// back after Deliver returns.
void TKvSSHForwardingSession::AttachEngineEvents() {
  TKvSSHClient& e = *engine_;
  TKvSSHCustomForwarding& c = owner_;
  // Engine output is only gathered here; it is written when the engine lock is let go, or early
  // once a batch has gathered.
  e.OnSend = [this](TKvSSHClass&, const void* buffer, int size) { EngineSend(buffer, size); };
  e.OnReceive = [this](TKvSSHClass&, void* buffer, int maxSize, int& written) {
    written = EngineReceive(buffer, maxSize);
  };
  // The server closing the connection ends the session through the abort flag and the stop event.
  e.OnCloseConnection = [this](TKvSSHClass&) { Abort(); };
  e.OnError = [this, &c](TKvSSHClass&, int code) {
    if (!c.OnError) return;
    DeliverError(code);
    Abort();
  };
  e.OnKeyValidate = [this, &c](TKvSSHClass&, TKvSSHKey& key, bool& validate) {
    // Recorded before the handler check, so the owner learns the server's software name even
    // without an OnKeyValidate handler.
    c.SetServerSoftwareName(engine_->ServerSoftwareName());
    if (!c.OnKeyValidate) return;
    std::lock_guard lock(eventLock_);
    bool answer = validate;
    c.Deliver([&] { c.OnKeyValidate(c, key, answer); });
    validate = answer;
  };
  e.OnAuthenticationSuccess = [this, &c](TKvSSHClass&) {
    DeliverNotify(c.OnAuthenticationSuccess);
  };
  e.OnAuthenticationKeyboard = [this, &c](TKvSSHClass&, const std::vector<std::string>& prompts,
                                          const std::vector<bool>& echo,
                                          std::vector<std::string>& responses) {
    if (!c.OnAuthenticationKeyboard) return;
    std::lock_guard lock(eventLock_);
    c.Deliver([&] { c.OnAuthenticationKeyboard(c, prompts, echo, responses); });
  };
  e.OnAuthenticationFailed = [this, &c](TKvSSHClass&, int type) {
    if (!c.OnAuthenticationFailed) return;
    std::lock_guard lock(eventLock_);
    c.Deliver([&] { c.OnAuthenticationFailed(c, type); });
  };
  e.OnAuthenticationStart = [this, &c](TKvSSHClass&, int supported) {
    if (!c.OnAuthenticationStart) return;
    std::lock_guard lock(eventLock_);
    c.Deliver([&] { c.OnAuthenticationStart(c, supported); });
  };
  e.OnAuthenticationAttempt = [this, &c](TKvSSHClass&, int type, TKvSSHKey* param) {
    if (!c.OnAuthenticationAttempt) return;
    std::lock_guard lock(eventLock_);
    c.Deliver([&] { c.OnAuthenticationAttempt(c, type, param); });
  };
  e.OnBanner = [this, &c](TKvSSHClass&, const std::string& text, const std::string& language) {
    if (!c.OnBanner) return;
    std::lock_guard lock(eventLock_);
    c.Deliver([&] { c.OnBanner(c, text, language); });
  };
  e.OnDebugData = [this, &c](TKvSSHClass&, const void* buffer, int size) {
    if (!c.OnDebugData) return;
    std::lock_guard lock(eventLock_);
    // The buffer is copied before delivery; a negative size is taken as zero bytes.
    const std::string copy(static_cast<const char*>(buffer),
                           static_cast<std::size_t>(std::max(size, 0)));
    c.Deliver([&] { c.OnDebugData(c, copy.data(), static_cast<int>(copy.size())); });
  };
  e.OnPrivateKeyNeeded = [this, &c](TKvSSHClass&, TKvSSHKey& key, bool& skip) {
    if (!c.OnPrivateKeyNeeded) return;
    std::lock_guard lock(eventLock_);
    bool answer = skip;
    c.Deliver([&] { c.OnPrivateKeyNeeded(c, key, answer); });
    skip = answer;
  };
  e.OnCiphersNegotiated = [this, &c](TKvSSHClass&) { DeliverNotify(c.OnCiphersNegotiated); };
  e.OnPasswordChangeRequest = [this, &c](TKvSSHClass&, const std::string& prompt,
                                         std::string& newPassword, bool& cancel) {
    if (!c.OnPasswordChangeRequest) return;
    std::lock_guard lock(eventLock_);
    std::string password = newPassword;
    bool cancelled = cancel;
    c.Deliver([&] { c.OnPasswordChangeRequest(c, prompt, password, cancelled); });
    newPassword = password;
    cancel = cancelled;
  };
}

// ---- Deliveries ----------------------------------------------------------------------------

void TKvSSHForwardingSession::DeliverError(int code) {
  if (!owner_.OnError) return;
  // eventLock_ serialises deliveries coming from different threads. Being recursive, it can be
  // taken again by a thread that already holds it.
  std::lock_guard lock(eventLock_);
  owner_.Deliver([&] { owner_.OnError(owner_, code); });
}

// Shared by the notify-style events (open, close, authentication success, ciphers negotiated); an
// empty event is skipped.
void TKvSSHForwardingSession::DeliverNotify(const TForwardingNotifyEvent& event) {
  if (!event) return;
  std::lock_guard lock(eventLock_);
  owner_.Deliver([&] { event(owner_); });
}

void TKvSSHForwardingSession::DeliverTunnel(const TForwardingTunnelEvent& event,
                                            TKvSSHForwardingTunnel& tunnel) {
  if (!event) return;
  std::lock_guard lock(eventLock_);
  owner_.Deliver([&] { event(owner_, tunnel); });
}

void TKvSSHForwardingSession::DeliverConnection(const TQBSSHConnectionEvent& event,
                                                TKvSSHForwardedConnection& conn) {
  if (!event) return;
  std::lock_guard lock(eventLock_);
  owner_.Deliver([&] { event(owner_, conn); });
}

void TKvSSHForwardingSession::DeliverConnectionError(TKvSSHForwardedConnection& conn, int code) {
  if (!owner_.OnConnectionError) return;
  std::lock_guard lock(eventLock_);
  owner_.Deliver([&] { owner_.OnConnectionError(owner_, conn, code); });
}

// ---- Stop requests -------------------------------------------------------------------------

void TKvSSHForwardingSession::RequestTermination() {
  // The terminated flag is set before the signal, so a poll woken by stop_ already sees
  // Terminated() true.
  Terminate();
  stop_.Signal();
}

void TKvSSHForwardingSession::Abort() {
  // Stored before signalling for the same reason. stop_ is never cleared, so every later poll on
  // it returns at once.
  abort_.store(true, std::memory_order_release);
  stop_.Signal();
}

int TKvSSHForwardingSession::ConnectionCount() const {
  std::lock_guard lock(connectionListLock_);
  return static_cast<int>(connections_.size());
}

bool TKvSSHForwardingSession::TryTerminateConnections() {
  // Returns false instead of blocking when the list lock is busy.
  std::unique_lock lock(connectionListLock_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  for (TKvSSHForwardedConnection* conn : connections_) conn->RequestTermination();
  return true;
}

// ---- Transport -----------------------------------------------------------------------------

void TKvSSHForwardingSession::EngineSend(const void* buffer, int size) {
  // Bytes are dropped when the socket is not (or no longer) connected, or when the size is zero or
  // negative.
  if (!socketConnected_.load(std::memory_order_acquire) || size <= 0) return;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  pendingOut_.insert(pendingOut_.end(), bytes, bytes + size);
  // Only the unwritten part (size minus head) counts toward the threshold.
  if (pendingOut_.size() - pendingOutHead_ >= kOutputBatch) FlushOutput();
}

void TKvSSHForwardingSession::FlushOutput() {
  // Engine lock held. Writes everything gathered; a stop request ends a blocked write.
  while (pendingOutHead_ < pendingOut_.size()) {
    if (!socketConnected_.load(std::memory_order_acquire) || Aborted()) break;
    std::size_t sent = 0;
    int result;
    const std::span<const std::uint8_t> rest(pendingOut_.data() + pendingOutHead_,
                                             pendingOut_.size() - pendingOutHead_);
    if (socket_.OutgoingSpeedLimit() > 0) {
      result = socket_.Send(rest, sent);
    } else {
      // Raw send: a non-negative count maps to 0, would-block maps to kWouldBlock, and any other
      // error maps to -1.
      const long n = sockets::SendNow(socket_.Handle(), rest.data(), rest.size());
      result = n >= 0                                         ? 0
               : sockets::LastError() == winsock::kWouldBlock ? winsock::kWouldBlock
                                                              : -1;
      sent = n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    // When the socket is full, the loop waits up to 200 ms for writability or a stop. It leaves
    // only when stop fired and the session is terminated or aborted; otherwise it retries.
    if (result == winsock::kWouldBlock) {
      pollfd fds[2] = {{socket_.Handle(), POLLOUT, 0}, {stop_.Fd(), POLLIN, 0}};
      PollFds(fds, 2, 200);
      if ((fds[1].revents & POLLIN) && (Terminated() || Aborted())) break;
      continue;
    }
    // A send error, or a send that moved no bytes, aborts the session.
    if (result != 0 || sent == 0) {
      Abort();
      break;
    }
    pendingOutHead_ += sent;
  }
  // The buffer is reset only when everything went out or on abort. After a termination break, the
  // unwritten tail stays behind the head for the next flush.
  if (pendingOutHead_ >= pendingOut_.size() || Aborted()) {
    pendingOut_.clear();
    pendingOutHead_ = 0;
  }
}

// The socket is read only when the read-ahead is empty; otherwise the engine is served from
// input_.
int TKvSSHForwardingSession::EngineReceive(void* buffer, int maxSize) {
  if (maxSize <= 0 || !socketConnected_.load(std::memory_order_acquire)) return 0;
  if (inHead_ == inTail_) {
    inHead_ = inTail_ = 0;
    std::size_t received = 0;
    // Buffered or speed-limited input goes through the socket object. With nothing buffered and
    // nothing receivable, it returns 0 without aborting.
    if (socket_.BufferedBytes() > 0 || socket_.IncomingSpeedLimit() > 0) {
      if (socket_.BufferedBytes() == 0 && !socket_.CanReceive(0)) return 0;
      // A failed read, or a read of zero bytes, aborts the session.
      if (socket_.Receive(input_, received) != 0 || received == 0) {
        Abort();
        return 0;
      }
    } else {
      const long n = sockets::ReceiveNow(socket_.Handle(), input_.data(), input_.size());
      if (n == 0 || (n < 0 && sockets::LastError() != winsock::kWouldBlock)) {
        Abort();  // the server closed the connection or it failed
        return 0;
      }
      // Would-block means no data yet: return 0 and keep the session.
      if (n < 0) return 0;
      received = static_cast<std::size_t>(n);
    }
    inTail_ = received;
  }
  // Example: 10000 bytes read ahead, with the engine asking for 4096 each time. The calls return
  // 4096, 4096 and 1808; the fourth call refills.
  const std::size_t n = std::min(inTail_ - inHead_, static_cast<std::size_t>(maxSize));
  std::memcpy(buffer, input_.data() + inHead_, n);
  inHead_ += n;
  return static_cast<int>(n);
}

// Progress is judged by a change in the engine's received-byte total, not by what DataAvailable
// returns.
bool TKvSSHForwardingSession::FeedEngine() {
  bool any = false;
  for (;;) {
    bool progressed = false;
    {
      TEngineLock lock(*this);
      // A batch of read steps per lock hold; connection threads get their turn in between.
      for (int step = 0; step < 64; ++step) {
        const std::uint64_t before = engine_->TotalBytesReceived();
        engine_->DataAvailable();
        const bool moved = engine_->TotalBytesReceived() != before;
        progressed = progressed || moved;
        if (Aborted() || engine_->SessionState() == TSSHSessionState::Closed) break;
        // Stops the batch when the engine consumed nothing and no input is left to give it.
        if (!moved && !InputPending()) break;
      }
    }
    any = any || progressed;
    ReturnWindows();  // between batches, so the server never waits for a whole feed
    // Ends when a batch moved nothing, the session aborted or closed, or input ran out.
    if (!progressed || Aborted() || engine_->SessionState() == TSSHSessionState::Closed) break;
    if (!InputPending()) break;
  }
  // True when any batch moved bytes; DataLoop counts that as hearing from the server.
  return any;
}

void TKvSSHForwardingSession::WakeWindowWaiters() {
  std::lock_guard lock(connectionListLock_);
  // The exchange clears the flag, so each waiting connection is woken once per request.
  for (TKvSSHForwardedConnection* conn : connections_)
    if (conn->wantsWindow_.exchange(false, std::memory_order_acq_rel)) conn->Wake();
}

// ---- Run -----------------------------------------------------------------------------------

bool TKvSSHForwardingSession::ConnectServer() {
  TKvSSHCustomForwarding& c = owner_;
  // Any exception, including a nonzero Connect result turned into one, yields false. Execute then
  // reports SSH_FORWARDING_ERROR_CONNECT.
  try {
    socket_.SetAddress(c.Address);
    socket_.SetPort(c.Port);
    socket_.SetUseIPv6(c.UseIPv6);
    socket_.SetUseSocks(c.UseSocks());
    socket_.SetSocksAuthentication(c.SocksAuthentication);
    socket_.SetSocksPassword(c.SocksPassword);
    socket_.SetSocksUserCode(c.SocksUserCode);
    socket_.SetSocksPort(c.SocksPort);
    socket_.SetSocksResolveAddress(c.SocksResolveAddress);
    socket_.SetSocksServer(c.SocksServer);
    socket_.SetSocksVersion(c.SocksVersion);
    socket_.SetSocksUseIPv6(c.SocksUseIPv6);
    socket_.SetUseWebTunneling(c.UseWebTunneling());
    socket_.SetWebTunnelAddress(c.WebTunnelAddress);
    socket_.SetWebTunnelPort(c.WebTunnelPort);
    socket_.SetWebTunnelAuthentication(c.WebTunnelAuthentication);
    socket_.SetWebTunnelUserId(c.WebTunnelUserId);
    socket_.SetWebTunnelPassword(c.WebTunnelPassword);
    // A timeout of zero or less is passed as 0.
    if (const int result = socket_.Connect(c.SocketTimeout() > 0 ? c.SocketTimeout() : 0);
        result != 0)
      throw EKvSSHForwardingError(Format("SSH connection error (%d)", result));
  } catch (...) {
    return false;
  }
  {
    // Output is gathered while the engine lock is held and written in one go, so nothing is
    // gained by the stack's own delaying of small segments; it would hold a channel's open
    // request or close behind the server's delayed acknowledgement (about 40 ms per
    // connection when one closes and the next opens).
    const int on = 1;
    ::setsockopt(socket_.Handle(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                 sizeof on);
  }
  // Only from here on do EngineSend and EngineReceive move bytes.
  socketConnected_.store(true, std::memory_order_release);
  return true;
}

void TKvSSHForwardingSession::HandshakeLoop() {
  const std::uint32_t start = GetTickCount();
  const int sessionTimeout = owner_.SessionTimeout;
  // Example: timeout 5000 with 4200 elapsed gives a wait of 801; on a later pass with elapsed
  // above 5000 the session aborts. A timeout of 0 or less waits without limit.
  while (!engine_->Active() && !Aborted() && !Terminated()) {
    int wait = -1;
    if (sessionTimeout > 0) {
      const std::uint32_t elapsed = TickDiff(start, GetTickCount());
      if (elapsed > static_cast<std::uint32_t>(sessionTimeout)) {
        Abort();
        break;
      }
      wait = static_cast<int>(static_cast<std::uint32_t>(sessionTimeout) - elapsed) + 1;
    }
    // Polls only when neither the read-ahead nor the socket's buffer holds input. A stop or a
    // timeout just goes round, and the loop condition or elapsed check ends it.
    if (!InputPending()) {
      pollfd fds[2] = {{socket_.Handle(), POLLIN, 0}, {stop_.Fd(), POLLIN, 0}};
      if (PollFds(fds, 2, wait) <= 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    }
    FeedEngine();
  }
}

void TKvSSHForwardingSession::ReturnWindows() {
  // Cheap early exit; connections set this flag through RequestWindowReturn.
  if (!windowReturnPending_.load(std::memory_order_acquire)) return;
  // Clear before taking the flag: a request made after the exchange signals again.
  windowWake_.Clear();
  if (!windowReturnPending_.exchange(false, std::memory_order_acq_rel)) return;
  // Takes the connection-list lock before the engine lock.
  std::lock_guard list(connectionListLock_);
  TEngineLock lock(*this);
  // Each connection hands its window to the engine while both locks are held. The output is
  // flushed as the engine lock goes.
  for (TKvSSHForwardedConnection* conn : connections_) conn->HandOverWindow();
}

void TKvSSHForwardingSession::ProbeServer() {
  // A connection may hold the engine lock while it waits for a server that no longer reads;
  // then, or when our output is backed up, no probe goes out, and the period counts as
  // unanswered all the same: the server has shown no sign of life either way.
  TEngineLock lock(*this, std::try_to_lock);
  // No probe while another thread holds the engine lock or earlier output is still unwritten.
  if (!lock.OwnsLock() || pendingOutHead_ < pendingOut_.size()) return;
  pollfd fds[1] = {{socket_.Handle(), POLLOUT, 0}};
  // A zero-timeout poll: the probe goes out only if the socket is writable right now.
  if (PollFds(fds, 1, 0) <= 0 || !(fds[0].revents & POLLOUT)) return;
  engine_->SendAliveProbe();
}

void TKvSSHForwardingSession::DataLoop() {
  // Dead-peer watch (KeepAlivePeriod and KeepAliveCountMax above 0): a probe after every
  // period without a byte from the server; any byte from it counts as an answer.
  const std::uint64_t period =
      owner_.KeepAlivePeriod > 0 ? static_cast<std::uint64_t>(owner_.KeepAlivePeriod) : 0;
  // The watch is off (countMax 0, timeout -1) when the period or the count is zero or negative.
  const int countMax = period > 0 ? std::max(owner_.KeepAliveCountMax, 0) : 0;
  std::uint32_t lastHeard = GetTickCount();
  int unanswered = 0;
  while (engine_->Active() && socketConnected_.load(std::memory_order_acquire) && !Aborted() &&
         !Terminated()) {
    int timeout = -1;
    if (countMax > 0) {
      const std::uint64_t silent = TickDiff(lastHeard, GetTickCount());
      // Example: with a period of 10000 and countMax 3, probes go out at silences of 10000, 20000
      // and 30000. At 40000, with unanswered at 3, the session reports
      // SSH_FORWARDING_ERROR_SERVER_SILENT and aborts.
      const std::uint64_t due = period * static_cast<std::uint64_t>(unanswered + 1);
      if (silent >= due) {
        if (unanswered >= countMax) {
          DeliverError(SSH_FORWARDING_ERROR_SERVER_SILENT);
          Abort();
          break;
        }
        ProbeServer();
        ++unanswered;
        continue;
      }
      // The poll wakes one unit after the next due point, capped to fit an int.
      timeout = static_cast<int>(std::min<std::uint64_t>(due - silent, INT32_MAX - 1)) + 1;
    }
    if (!InputPending()) {
      pollfd fds[3] = {
          {socket_.Handle(), POLLIN, 0}, {stop_.Fd(), POLLIN, 0}, {windowWake_.Fd(), POLLIN, 0}};
      if (PollFds(fds, 3, timeout) <= 0) continue;
      // Window returns are handled even when the socket has no input.
      if (fds[2].revents & POLLIN) ReturnWindows();
      if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    }
    // Any byte from the server resets the silence clock and the probe count.
    if (FeedEngine()) {
      lastHeard = GetTickCount();
      unanswered = 0;
    }
    // After feeding, window is returned and window waiters are woken, since the engine may have
    // taken in window adjustments.
    ReturnWindows();
    WakeWindowWaiters();
  }
}

void TKvSSHForwardingSession::Execute() {
  try {
    BeforeConnect();
    // Flags are reset at the start of each run.
    abort_.store(false);
    listenError_.store(false);
    if (!ConnectServer()) {
      DeliverError(SSH_FORWARDING_ERROR_CONNECT);
    } else {
      {
        TEngineLock lock(*this);
        // Open runs under the engine lock, so its first packets are gathered and written at
        // release.
        engine_->Open();
      }
      HandshakeLoop();
      const bool up = !Aborted() && engine_->Active() && !Terminated();
      {
        TEngineLock lock(*this);
        // Handshake results are stored whether or not the session came up.
        owner_.StoreHandshakeResults(*engine_, up);
      }
      // Failure joins the shared teardown below through the catch.
      if (!up) throw EKvSSHForwardingError(SConnectionFailed);
      // Gates BeforeDisconnect, so it runs only for sessions that opened.
      reachedOpen_ = true;
      AfterConnect();
      DeliverNotify(owner_.OnOpen);
      DataLoop();
    }
  } catch (...) {
    // Every failure has been reported as an event code where one exists.
  }
  try {
    if (reachedOpen_) BeforeDisconnect();
  } catch (...) {
  }
  try {
    {
      TEngineLock lock(*this);
      // Close runs under the lock, so its final packets are flushed before socketConnected_ is
      // cleared. Once it is cleared, EngineSend would drop them.
      if (engine_->Active()) engine_->Close(true);
    }
    socketConnected_.store(false, std::memory_order_release);
    if (socket_.State() == ssConnected) socket_.Close(true);
    AfterDisconnect();
  } catch (...) {
  }
  {
    // The caller's key storages and provider manager may go once Close has returned: the
    // engine lets go of them (and of their destruction notices) before that.
    TEngineLock lock(*this);
    // These are outside any try, so they run even when the steps above threw.
    engine_->SetKeyStorage(nullptr);
    engine_->SetTrustedKeys(nullptr);
    engine_->SetCryptoProviderManager(nullptr);
  }
  // The owner is told the session ended before OnClose is delivered.
  owner_.SessionEnded(this);
  try {
    DeliverNotify(owner_.OnClose);
  } catch (...) {
  }
  // Blocks until connections_ is empty, woken through connectionsGone_.
  WaitForConnectionsToEnd();
  try {
    BeforeDestroy();
  } catch (...) {
  }
  {
    TEngineLock lock(*this);
    // The engine is destroyed under its own lock.
    engine_.reset();
  }
  tunnelList_.reset();
  // The reference is copied to a local, so the final call does not read a member of this session.
  TKvSSHCustomForwarding& owner = owner_;
  owner.SessionDestroyed(this);  // the component may go from here on
}

void TKvSSHForwardingSession::WaitForConnectionsToEnd() {
  std::unique_lock lock(connectionListLock_);
  connectionsGone_.wait(lock, [this] { return connections_.empty(); });
}

void TKvSSHForwardingSession::StopTunnel(TKvSSHForwardingTunnel& tunnel) {
  std::unique_ptr<TKvSSHTunnelState> state;
  {
    // The state is taken out under the list lock, while release and destruction happen outside it.
    std::lock_guard lock(stateListLock_);
    const auto it = std::find_if(states_.begin(), states_.end(),
                                 [&](const auto& s) { return s->Matches(tunnel); });
    if (it != states_.end()) {
      state = std::move(*it);
      states_.erase(it);
    }
  }
  if (!state) return;
  // The subclass releases its part of the state before the rule link is cleared.
  ReleaseTunnelState(*state);
  state->Rule = nullptr;
  {
    TEngineLock lock(*this);  // its engine tunnel destroys its channels
    state.reset();
  }
  bool anyOpen = false;
  {
    std::lock_guard lock(stateListLock_);
    // Only a stop that leaves no opened state, with the owner's CloseIfNoActiveTunnels set, ends
    // the session.
    for (const auto& s : states_) anyOpen = anyOpen || s->Opened.load();
  }
  if (!anyOpen && owner_.CloseIfNoActiveTunnels) Abort();
}

}  // namespace pelorin
