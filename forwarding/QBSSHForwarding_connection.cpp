// One forwarded connection: a thread that joins an accepted local socket to its SSH channel.
// It sleeps in one poll over the client socket (read interest while the to-channel queue has
// room, write interest while bytes wait for the client) and its wake event, which the
// session signals when the channel delivers data, opens, closes or gains window, and on
// close and stop requests. Channel window is returned as the client takes the bytes, so a
// slow client holds at most about one window.
#include <algorithm>
#include <cstring>

#include "core/Tick.h"
#include "forwarding/QBSSHForwarding.h"
#include "forwarding/QBSSHForwarding_connection.h"
#include "forwarding/QBSSHForwarding_session.h"

namespace pelorin {

namespace {
// Window is handed back in pieces of at least this much (or when the client has all of it).
constexpr std::uint64_t kWindowReturnStep = 64 * 1024;
// Socket writes per pass before the other directions get their turn.
constexpr int kWritesPerPass = 16;
}  // namespace

TKvSSHForwardedConnection::TKvSSHForwardedConnection(TKvSSHForwardingSession& session,
                                                     TKvSSHForwardingTunnel* tunnel)
    : session_(session), tunnel_(tunnel) {}

TKvSSHForwardedConnection::~TKvSSHForwardedConnection() = default;

TKvSSHTunnelConnection* TKvSSHForwardedConnection::Channel() const {
  std::lock_guard lock(connectionLock_);
  return channel_;
}

TKvSSHTunnelConnection* TKvSSHForwardedConnection::LockedChannel() const {
  // The caller holds the engine lock: only the engine (under that lock) clears the binding,
  // so the channel stays valid, and no connection lock is held while the engine runs.
  std::lock_guard lock(connectionLock_);
  return channel_;
}

// ---- Called by the session -----------------------------------------------------------------

void TKvSSHForwardedConnection::AttachSocket(std::unique_ptr<TKvSocket> socket) {
  std::lock_guard lock(connectionLock_);
  socket_ = std::move(socket);
  const TKvSocketState state = socket_ ? socket_->State() : ssNone;
  socketState_.store(state == ssConnected    ? csActive
                     : state == ssConnecting ? csEstablishing
                                             : csClosed);
}

void TKvSSHForwardedConnection::BindChannel(TKvSSHTunnelConnection& channel) {
  {
    std::lock_guard lock(connectionLock_);
    channel_ = &channel;
    channel.OnData = [this](TKvSSHTunnelConnection&, const void* buffer, int size) {
      ChannelData(buffer, size);
    };
    channelState_.store(csActive);
  }
  Wake();
}

void TKvSSHForwardedConnection::MarkChannelClosed() {
  {
    std::lock_guard lock(connectionLock_);
    channelState_.store(csClosed);
    if (channel_ != nullptr) {
      channel_->OnData = nullptr;
      channel_ = nullptr;
    }
    if (TKvSSHForwardingIntercept* intercept = session_.Owner().Intercept())
      intercept->ChannelClosed(*this);
  }
  Wake();
}

void TKvSSHForwardedConnection::RequestClose(bool flush) {
  {
    std::lock_guard lock(connectionLock_);
    flushOnClose_ = flush;
    closeRequested_ = true;
  }
  Wake();
}

void TKvSSHForwardedConnection::RequestTermination() {
  Terminate();
  Wake();
}

void TKvSSHForwardedConnection::ChannelData(const void* buffer, int size) {
  // Session thread, inside the engine, engine lock held.
  if (size <= 0) return;
  // Counted before the bytes are queued: the connection thread may write them to the client
  // and report the change at once, and that report must include them.
  channelBytesReceived_.fetch_add(size, std::memory_order_relaxed);
  {
    std::lock_guard lock(queueLock_);
    windowOwed_ += static_cast<std::uint64_t>(size);
  }
  {
    std::lock_guard lock(connectionLock_);
    if (TKvSSHForwardingIntercept* intercept = session_.Owner().Intercept())
      intercept->ChannelDataReceived(*this, buffer, size);
    else
      QueueForSocket(buffer, static_cast<std::size_t>(size));
  }
}

// ---- Queues --------------------------------------------------------------------------------

void TKvSSHForwardedConnection::QueueForSocket(const void* buffer, std::size_t size) {
  if (size == 0) return;
  {
    std::lock_guard lock(queueLock_);
    // Compact instead of growing while the consumed front is worth reusing.
    if (toSocketHead_ > 0 &&
        (toSocketHead_ >= toSocket_.size() / 2 || toSocket_.size() + size > toSocket_.capacity())) {
      toSocket_.erase(toSocket_.begin(),
                      toSocket_.begin() + static_cast<std::ptrdiff_t>(toSocketHead_));
      toSocketHead_ = 0;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    toSocket_.insert(toSocket_.end(), bytes, bytes + size);
    toSocketEmpty_.store(false, std::memory_order_release);
    const std::size_t pending =
        toSocket_.size() - toSocketHead_ + stagingPending_.load(std::memory_order_relaxed);
    if (pending > peakPendingToSocket_.load(std::memory_order_relaxed))
      peakPendingToSocket_.store(pending, std::memory_order_relaxed);
  }
  Wake();  // every delivery makes a pass (OnConnectionWork observes the queue growing)
}

std::size_t TKvSSHForwardedConnection::TakeForSocket(std::uint8_t* buffer, std::size_t max) {
  std::lock_guard lock(queueLock_);
  const std::size_t n = std::min(max, toSocket_.size() - toSocketHead_);
  std::memcpy(buffer, toSocket_.data() + toSocketHead_, n);
  toSocketHead_ += n;
  if (toSocketHead_ == toSocket_.size()) {
    toSocket_.clear();
    toSocketHead_ = 0;
    toSocketEmpty_.store(true, std::memory_order_release);
  }
  stagingPending_.store(n, std::memory_order_relaxed);
  return n;
}

std::size_t TKvSSHForwardedConnection::PendingToSocket() const {
  std::lock_guard lock(queueLock_);
  return toSocket_.size() - toSocketHead_ + stagingPending_.load(std::memory_order_relaxed);
}

void TKvSSHForwardedConnection::QueueForChannel(const void* buffer, std::size_t size) {
  if (toChannel_.size() < toChannelFill_ + size)
    toChannel_.resize(toChannelFill_ + size);  // never shrunk
  std::memcpy(toChannel_.data() + toChannelFill_, buffer, size);
  toChannelFill_ += size;
}

std::size_t TKvSSHForwardedConnection::TakeForChannel(std::uint8_t* buffer, std::size_t max) {
  const std::size_t n = std::min(max, toChannelFill_);
  std::memcpy(buffer, toChannel_.data(), n);
  std::memmove(toChannel_.data(), toChannel_.data() + n, toChannelFill_ - n);
  toChannelFill_ -= n;
  return n;
}

// ---- Thread body ---------------------------------------------------------------------------

void TKvSSHForwardedConnection::Execute() {
  readBuffer_.resize(kWorkBufferSize);
  staging_.resize(kWorkBufferSize);
  std::uint32_t lastKeepAlive = GetTickCount();
  bool activity = true;
  while (!Terminated() && !(SocketState() == csClosed && ChannelState() == csClosed)) {
    int timeout = -1;
    if (KeepAlivePeriod > 0 && ChannelState() == csActive) {
      const std::uint32_t idle = TickDiff(lastKeepAlive, GetTickCount());
      timeout = idle >= static_cast<std::uint32_t>(KeepAlivePeriod)
                    ? 0
                    : static_cast<int>(static_cast<std::uint32_t>(KeepAlivePeriod) - idle) + 1;
    }
    Wait(activity, timeout);
    if (Terminated()) break;
    activity = false;
    try {
      activity = ReadSocket() || activity;
      activity = WriteSocket() || activity;
      activity = DrainClosingSocket() || activity;
    } catch (...) {
      CloseSocketHalf(csClosed);
      activity = true;
    }
    activity = WriteChannel() || activity;
    activity = StepStates() || activity;

    const std::uint32_t now = GetTickCount();
    if (activity) {
      session_.DeliverConnection(session_.Owner().OnConnectionChange, *this);
      lastKeepAlive = now;
    } else if (KeepAlivePeriod > 0 &&
               TickDiff(lastKeepAlive, now) > static_cast<std::uint32_t>(KeepAlivePeriod) &&
               ChannelState() == csActive) {
      TKvSSHForwardingSession::TEngineLock lock(session_);
      if (TKvSSHTunnelConnection* channel = LockedChannel())
        session_.Engine().SendKeepAlive(channel);
      lastKeepAlive = GetTickCount();
    }
    if (const auto& work = session_.Owner().OnConnectionWork) work(session_, *this);
  }
  Finish();
}

void TKvSSHForwardedConnection::Wait(bool busy, int timeoutMs) {
  pollfd fds[2];
  TPollCount count = 0;
  fds[count++] = {wake_.Fd(), POLLIN, 0};
  const bool socketOpen = SocketState() == csActive && socket_ && socket_->State() == ssConnected;
  TPollCount socketSlot = 0;
  if (SocketState() == csClosing && socket_ && socket_->State() == ssConnected) {
    socketSlot = count;
    fds[count++] = {socket_->Handle(), POLLIN, 0};
  } else if (socketOpen) {
    short events = 0;
    if (!clientEof_ && toChannelFill_ < kToChannelLimit) events |= POLLIN;
    const bool toWrite =
        stagingPos_ < stagingLen_ || !toSocketEmpty_.load(std::memory_order_acquire);
    if (toWrite) events |= POLLOUT;
    socketSlot = count;
    fds[count++] = {socket_->Handle(), events, 0};
  }
  // Bytes already read ahead by the socket object need no wait.
  const bool buffered = socketOpen && !clientEof_ && socket_->BufferedBytes() > 0;
  if (sockets::Poll(fds, count, busy || buffered ? 0 : timeoutMs) < 0) return;
  if (fds[0].revents & POLLIN) wake_.Clear();
  socketReadable_ = buffered;
  socketWritable_ = false;
  if (socketSlot != 0) {
    const short r = fds[socketSlot].revents;
    socketReadable_ = socketReadable_ || (r & (POLLIN | POLLHUP | POLLERR));
    socketWritable_ = r & (POLLOUT | POLLHUP | POLLERR);
  }
}

bool TKvSSHForwardedConnection::ReadSocket() {
  if (SocketState() != csActive || clientEof_ || !socketReadable_ ||
      toChannelFill_ >= kToChannelLimit)
    return false;
  if (!socket_ || socket_->State() != ssConnected) return false;
  socketReadable_ = false;
  std::size_t received = 0;
  const int result = socket_->Receive(std::span(readBuffer_.data(), kWorkBufferSize), received);
  if (result == winsock::kWouldBlock) return false;
  if (result != 0) {
    CloseSocketHalf(csClosed);
    return true;
  }
  if (received == 0) {
    // The client has finished sending. It may still be reading the reply, so the socket
    // stays open for writing and the channel gets EOF once the queued bytes have left.
    clientEof_ = true;
    return true;
  }
  socketBytesReceived_.fetch_add(static_cast<std::int64_t>(received), std::memory_order_relaxed);
  if (TKvSSHForwardingIntercept* intercept = session_.Owner().Intercept())
    intercept->SocketDataReceived(*this, readBuffer_.data(), static_cast<int>(received));
  else
    QueueForChannel(readBuffer_.data(), received);
  return true;
}

bool TKvSSHForwardedConnection::DrainClosingSocket() {
  if (SocketState() != csClosing || !socket_ || socket_->State() != ssConnected || !socketReadable_)
    return false;
  socketReadable_ = false;
  std::size_t received = 0;
  const int result = socket_->Receive(std::span(readBuffer_.data(), kWorkBufferSize), received);
  if (result == winsock::kWouldBlock) return false;
  if (result != 0 || received == 0) socket_->Close(true);  // the client has closed as well
  return true;
}

bool TKvSSHForwardedConnection::WriteSocket() {
  if (SocketState() != csActive || !socket_ || socket_->State() != ssConnected) return false;
  if (stagingPos_ >= stagingLen_ && toSocketEmpty_.load(std::memory_order_acquire)) return false;
  bool any = false;
  for (int i = 0; i < kWritesPerPass; ++i) {
    if (stagingPos_ >= stagingLen_) {
      stagingPos_ = 0;
      stagingLen_ = TakeForSocket(staging_.data(), kWorkBufferSize);
      if (stagingLen_ == 0) break;
    }
    std::size_t sent = 0;
    const int result =
        socket_->Send(std::span(staging_.data() + stagingPos_, stagingLen_ - stagingPos_), sent);
    if (result == winsock::kWouldBlock) break;
    any = true;
    if (result != 0 || sent == 0) {
      CloseSocketHalf(csClosed);
      break;
    }
    stagingPos_ += sent;
    stagingPending_.store(stagingLen_ - stagingPos_, std::memory_order_relaxed);
    socketBytesSent_.fetch_add(static_cast<std::int64_t>(sent), std::memory_order_relaxed);
    windowConsumed_ += sent;
  }
  ReturnConsumedWindow(false);
  return any;
}

void TKvSSHForwardedConnection::ReturnConsumedWindow(bool force) {
  std::uint64_t amount;
  {
    std::lock_guard lock(queueLock_);
    const bool drained = toSocket_.size() == toSocketHead_ && stagingPos_ >= stagingLen_;
    // Bytes an Intercept dropped were consumed too: once everything is out, all is returned.
    amount = drained ? windowOwed_ : std::min(windowConsumed_, windowOwed_);
    if (amount == 0 || (!force && !drained && amount < kWindowReturnStep)) return;
    windowOwed_ -= amount;
    windowConsumed_ = 0;
  }
  // The session thread hands it to the engine: this thread never waits for the engine lock
  // while the session decrypts a batch, so writing to the client goes on meanwhile.
  windowReady_.fetch_add(amount, std::memory_order_acq_rel);
  session_.RequestWindowReturn();
}

void TKvSSHForwardedConnection::HandOverWindow() {
  // Session thread, engine lock held.
  const std::uint64_t amount = windowReady_.exchange(0, std::memory_order_acq_rel);
  if (amount == 0) return;
  if (auto* channel = dynamic_cast<TKvSSHClientTunnelConnection*>(LockedChannel()))
    channel->ReturnWindow(static_cast<std::uint32_t>(std::min<std::uint64_t>(amount, UINT32_MAX)));
}

bool TKvSSHForwardedConnection::WriteChannel() {
  if (ChannelState() != csActive || toChannelFill_ == 0) return false;
  bool can;
  {
    // Flag first: a window adjustment processed after the test still wakes this thread.
    wantsWindow_.store(true, std::memory_order_release);
    TKvSSHForwardingSession::TEngineLock lock(session_);
    TKvSSHTunnelConnection* channel = LockedChannel();
    can = channel != nullptr && channel->CanSend();
  }
  if (!can) return false;
  wantsWindow_.store(false, std::memory_order_release);
  // After one positive CanSend the whole queue is handed over; the channel keeps what the
  // server's window does not take yet.
  for (;;) {
    const std::size_t n = TakeForChannel(readBuffer_.data(), kWorkBufferSize);
    if (n == 0) break;
    TKvSSHForwardingSession::TEngineLock lock(session_);
    TKvSSHTunnelConnection* channel = LockedChannel();
    if (channel == nullptr || ChannelState() != csActive)
      break;  // the channel has gone: nowhere to send
    channel->SendData(readBuffer_.data(), static_cast<int>(n));
    channelBytesSent_.fetch_add(static_cast<std::int64_t>(n), std::memory_order_relaxed);
  }
  return true;
}

bool TKvSSHForwardedConnection::StepStates() {
  bool forceClose;
  {
    std::lock_guard lock(connectionLock_);
    forceClose = closeRequested_ && !flushOnClose_;
  }
  const TQBSSHForwardedConnectionState s = SocketState();
  const TQBSSHForwardedConnectionState c = ChannelState();
  if (s == csActive && (c == csClosing || c == csClosed)) {
    const bool drained =
        toSocketEmpty_.load(std::memory_order_acquire) && stagingPos_ >= stagingLen_;
    if (drained || forceClose) {
      CloseSocketHalf(csClosing, !forceClose && !clientEof_);
      return true;
    }
    return false;
  }
  if (c == csActive && toChannelFill_ == 0 && (s == csClosing || s == csClosed)) {
    TKvSSHForwardingSession::TEngineLock lock(session_);
    if (TKvSSHTunnelConnection* channel = LockedChannel()) {
      channelState_.store(csClosing);
      channel->Close(true);  // its close report comes back through MarkChannelClosed
    }
    return true;
  }
  if (c == csActive && s == csActive && clientEof_ && !eofRequested_ && toChannelFill_ == 0) {
    TKvSSHForwardingSession::TEngineLock lock(session_);
    if (TKvSSHTunnelConnection* channel = LockedChannel()) {
      eofRequested_ = true;
      channel->EOFWhenDrained = true;
      channel->SendData(nullptr, 0);
    }
    return true;
  }
  if (s == csClosing && (!socket_ || socket_->State() != ssConnected)) {
    socketState_.store(csClosed);
    if (TKvSSHForwardingIntercept* intercept = session_.Owner().Intercept())
      intercept->SocketClosed(*this);
    return true;
  }
  return false;
}

void TKvSSHForwardedConnection::CloseSocketHalf(TQBSSHForwardedConnectionState next,
                                                bool graceful) {
  socketState_.store(next);
  if (graceful && socket_ && socket_->State() == ssConnected) {
    // Everything written still reaches the client: the socket sends FIN after its queue
    // and is closed once the client closes too (DrainClosingSocket). Closing it at once
    // while client bytes sit unread would reset the connection and throw away the end of
    // what was written.
    ::shutdown(socket_->Handle(), kShutSend);
    return;
  }
  if (socket_) {
    try {
      socket_->Close(true);
    } catch (...) {
    }
  }
  if (next == csClosed)
    if (TKvSSHForwardingIntercept* intercept = session_.Owner().Intercept())
      intercept->SocketClosed(*this);
}

void TKvSSHForwardedConnection::Finish() {
  if (Terminated()) {
    if (SocketState() == csActive) CloseSocketHalf(csClosing);
    if (ChannelState() == csActive) {
      channelState_.store(csClosing);
      TKvSSHForwardingSession::TEngineLock lock(session_);
      if (TKvSSHTunnelConnection* channel = LockedChannel()) channel->Close(false);
    }
  }
  readBuffer_ = {};
  staging_ = {};
  {
    // No channel may name this object once it has gone: neither the bound one nor one whose
    // open is still unanswered.
    TKvSSHForwardingSession::TEngineLock lock(session_);
    std::lock_guard connection(connectionLock_);
    if (channel_ != nullptr) {
      channel_->OnData = nullptr;
      channel_ = nullptr;
    }
    if (session_.engine_)
      for (TKvSSHTunnelConnection* channel : session_.engine_->Channels())
        if (channel->Data == this) channel->Data = nullptr;
  }
  std::lock_guard lock(session_.connectionListLock_);
  session_.DeliverConnection(session_.Owner().OnConnectionClose, *this);
  std::erase(session_.connections_, this);
  session_.connectionsGone_.notify_all();
}

}  // namespace pelorin
