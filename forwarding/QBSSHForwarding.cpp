// The forwarding component: settings, rules, Open/Close and the delivery of events onto the
// main thread (with the one-slot mailbox while the main thread is blocked in a call).
#include "forwarding/QBSSHForwarding.h"

#include <bit>
#include <chrono>

#include "forwarding/QBSSHForwarding_session.h"
#include "ssh/keys/QBSSHKeyStorage.h"

namespace pelorin {

namespace {

constexpr const char* SAlreadyConnected = "Component is already connected";
constexpr const char* SNoKeyValidation =
    "Key validation handler is not assigned. Please handle the OnKeyValidate event and implement proper "
    "certificate key code there.";
constexpr const char* SConnectionNotFound = "SSH connection not found";

// Bit number of a method flag (1 -> 0, 16 -> 4); -1 for anything that is not one bit.
int FlagBit(int flag) {
  if (flag <= 0 || !std::has_single_bit(static_cast<unsigned>(flag))) return -1;
  return std::countr_zero(static_cast<unsigned>(flag));
}

}  // namespace

std::string_view ForwardedConnectionStateText(TQBSSHForwardedConnectionState state) {
  switch (state) {
    case csEstablishing:
      return "Establishing";
    case csActive:
      return "Active";
    case csClosing:
      return "Closing";
    case csClosed:
      return "Closed";
  }
  return "";
}

// ---- Rule ----------------------------------------------------------------------------------

int TKvSSHForwardingTunnel::BoundPort() const {
  std::lock_guard lock(lock_);
  return boundPort_;
}

bool TKvSSHForwardingTunnel::Listening() const {
  std::lock_guard lock(lock_);
  return listening_;
}

void TKvSSHForwardingTunnel::SetListening(bool listening, int boundPort) {
  std::lock_guard lock(lock_);
  listening_ = listening;
  boundPort_ = boundPort;
}

// ---- Construction and destruction ----------------------------------------------------------

TKvSSHCustomForwarding::TKvSSHCustomForwarding() : serverKey_(std::make_unique<TKvSSHKey>()) {
  // Every algorithm is on, except that the "none" cipher and MAC, which protect nothing, are
  // offered only when a caller turns them on after construction.
  EncryptionAlgorithms[SSH_CIPHER_NONE].Enabled = false;
  MACAlgorithms[SSH_MAC_NONE].Enabled = false;
  // The stronger, appended algorithms lead in the engine's own order; the classic ones keep
  // priority 0 behind them.
  const auto rank = [](auto& table, const auto& ranks) {
    for (const TSSHDefaultRank& r : ranks) table[std::size_t(r.index)].Priority = r.priority;
  };
  rank(KexAlgorithms, kSSHKexRanks);
  rank(PublicKeyAlgorithms, kSSHPublicKeyRanks);
  rank(EncryptionAlgorithms, kSSHCipherRanks);
  rank(MACAlgorithms, kSSHMacRanks);
  InitializeDefaults();
}

TKvSSHCustomForwarding::~TKvSSHCustomForwarding() {
  Shutdown();
  tunnels_.clear();
}

void TKvSSHCustomForwarding::Shutdown() {
  Close();
  EnterBlockingCall();
  // A session that has ended may still be flushing connections to slow clients; they refer
  // to this component, so they are stopped and waited for. A connection that is delivering
  // its close event holds the connection-list lock until this thread has run the delivery,
  // so the stop request never waits for that lock: deliveries are serviced between tries.
  for (;;) {
    bool asked = true;
    {
      std::lock_guard lock(sessionLock_);
      for (TKvSSHForwardingSession* session : sessions_)
        asked = session->TryTerminateConnections() && asked;
    }
    if (asked) break;
    WaitServicing([] { return true; });
    std::this_thread::yield();
  }
  WaitServicing([this] { return liveSessions_.load() == 0; });
  LeaveBlockingCall();
}

void TKvSSHCustomForwarding::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != opRemove) return;
  if (component == static_cast<TComponent*>(keyStorage_)) keyStorage_ = nullptr;
  if (component == static_cast<TComponent*>(trustedKeys_)) trustedKeys_ = nullptr;
  if (component == static_cast<TComponent*>(intercept_)) intercept_ = nullptr;
  if (reinterpret_cast<void*>(component) == reinterpret_cast<void*>(cryptoProviderManager_))
    cryptoProviderManager_ = nullptr;
}

// ---- Open and Close ------------------------------------------------------------------------

bool TKvSSHCustomForwarding::Active() const { return session_.load() != nullptr; }

TKvSSHForwardingSession* TKvSSHCustomForwarding::CurrentSession() const { return session_.load(); }

void TKvSSHCustomForwarding::Open() {
  if (Active()) throw EKvSSHForwardingError(SAlreadyConnected);
  if (!OnKeyValidate && trustedKeys_ == nullptr) throw EKvSSHForwardingError(SNoKeyValidation);
  EnterBlockingCall();
  try {
    serverKey_->Clear();
    serverKey_ = std::make_unique<TKvSSHKey>();
    if (TKvSSHForwardingSession* session = CreateSession()) {
      session->SetFreeOnTerminate(true);
      {
        std::lock_guard lock(sessionLock_);
        session_.store(session);
        sessions_.push_back(session);
        ++liveSessions_;
      }
      session->Start();
    }
  } catch (...) {
    LeaveBlockingCall();
    throw;
  }
  LeaveBlockingCall();
}

void TKvSSHCustomForwarding::Close() {
  EnterBlockingCall();
  TKvSSHForwardingSession* session = nullptr;
  {
    std::lock_guard lock(sessionLock_);
    session = session_.load();
    if (session != nullptr) {
      session->SetCloseFlush(FlushCachedDataOnClose);
      session->RequestTermination();
    }
  }
  if (session != nullptr) WaitServicing([this, session] { return CurrentSession() != session; });
  LeaveBlockingCall();
}

void TKvSSHCustomForwarding::SessionEnded(TKvSSHForwardingSession* session) {
  TKvSSHForwardingSession* expected = session;
  session_.compare_exchange_strong(expected, nullptr);
  NotifyWaiters();
}

void TKvSSHCustomForwarding::SessionDestroyed(TKvSSHForwardingSession* session) {
  {
    std::lock_guard lock(sessionLock_);
    std::erase(sessions_, session);
    --liveSessions_;
  }
  NotifyWaiters();  // the component may be destroyed as soon as this returns
}

void TKvSSHCustomForwarding::StoreHandshakeResults(TKvSSHClient& engine, bool negotiated) {
  engine.ServerKey().AssignTo(*serverKey_);
  SetServerSoftwareName(engine.ServerSoftwareName());
  if (negotiated) {
    selectedVersion_ = engine.SelectedVersion();
    negotiated_ = engine.Negotiated();
  }
}

void TKvSSHCustomForwarding::SetServerSoftwareName(const std::string& name) {
  std::lock_guard lock(resultsLock_);
  serverSoftwareName_ = name;
}

std::string TKvSSHCustomForwarding::ServerSoftwareName() const {
  std::lock_guard lock(resultsLock_);
  return serverSoftwareName_;
}

// ---- Rules ---------------------------------------------------------------------------------

TKvSSHForwardingTunnel& TKvSSHCustomForwarding::FirstTunnel() {
  if (tunnels_.empty()) tunnels_.push_back(std::make_unique<TKvSSHForwardingTunnel>(this));
  return *tunnels_.front();
}

TKvSSHForwardingTunnel& TKvSSHCustomForwarding::AddTunnel() {
  tunnels_.push_back(std::make_unique<TKvSSHForwardingTunnel>(this));
  return *tunnels_.back();
}

void TKvSSHCustomForwarding::RemoveTunnel(int index) {
  if (index < 0 || index >= TunnelCount()) return;
  EnterBlockingCall();
  try {
    TKvSSHForwardingTunnel& rule = *tunnels_[static_cast<std::size_t>(index)];
    if (rule.Listening()) {
      TKvSSHForwardingSession* session = CurrentSession();
      if (session == nullptr) throw EKvSSHForwardingError(SConnectionNotFound);
      session->StopTunnel(rule);
    }
    tunnels_.erase(tunnels_.begin() + index);
  } catch (...) {
    LeaveBlockingCall();
    throw;
  }
  LeaveBlockingCall();
}

void TKvSSHCustomForwarding::ClearTunnels() {
  while (!tunnels_.empty()) RemoveTunnel(0);
}

std::string TKvSSHCustomForwarding::ForwardedHost() { return FirstTunnel().ForwardedHost; }
void TKvSSHCustomForwarding::SetForwardedHost(const std::string& value) {
  FirstTunnel().ForwardedHost = value;
}
int TKvSSHCustomForwarding::ForwardedPort() { return FirstTunnel().ForwardedPort; }
void TKvSSHCustomForwarding::SetForwardedPort(int value) { FirstTunnel().ForwardedPort = value; }
std::string TKvSSHCustomForwarding::DestHost() { return FirstTunnel().DestHost; }
void TKvSSHCustomForwarding::SetDestHost(const std::string& value) {
  FirstTunnel().DestHost = value;
}
int TKvSSHCustomForwarding::DestPort() { return FirstTunnel().DestPort; }
void TKvSSHCustomForwarding::SetDestPort(int value) { FirstTunnel().DestPort = value; }

// ---- Settings ------------------------------------------------------------------------------

void TKvSSHCustomForwarding::SetSocketTimeout(int value) {
  if (value == socketTimeout_) return;
  socketTimeout_ = value;
}

void TKvSSHCustomForwarding::SetUseSocks(bool value) {
  useSocks_ = value;
  if (value) useWebTunneling_ = false;
}

void TKvSSHCustomForwarding::SetUseWebTunneling(bool value) {
  useWebTunneling_ = value;
  if (value) useSocks_ = false;
}

int TKvSSHCustomForwarding::AuthenticationPriority(int methodFlag) const {
  const int bit = FlagBit(methodFlag);
  return bit >= 0 && bit < 5 ? authPriorities_[static_cast<std::size_t>(bit)] : 0;
}

void TKvSSHCustomForwarding::SetAuthenticationPriority(int methodFlag, int priority) {
  const int bit = FlagBit(methodFlag);
  if (bit >= 0 && bit < 5) authPriorities_[static_cast<std::size_t>(bit)] = priority;
}

// Live setters: the value also goes to the running session's engine (or socket), under the
// session's engine lock so that the session thread never sees it half-written; the session
// lock keeps the session object alive meanwhile.
template <typename Apply>
void ApplyLive(const TKvSSHCustomForwarding& component, Apply apply) {
  std::lock_guard alive(component.sessionLock_);
  TKvSSHForwardingSession* session = component.session_.load();
  if (session == nullptr) return;
  TKvSSHForwardingSession::TEngineLock lock(*session);
  apply(*session);
}

void TKvSSHCustomForwarding::SetUsername(const std::string& value) {
  username_ = value;
  ApplyLive(*this, [&](TKvSSHForwardingSession& s) { s.Engine().UserName = value; });
}

void TKvSSHCustomForwarding::SetPassword(const std::string& value) {
  password_ = value;
  ApplyLive(*this, [&](TKvSSHForwardingSession& s) { s.Engine().Password = value; });
}

void TKvSSHCustomForwarding::SetAuthAttempts(int value) {
  authAttempts_ = value;
  ApplyLive(*this, [&](TKvSSHForwardingSession& s) { s.Engine().AuthAttempts = value; });
}

void TKvSSHCustomForwarding::SetSSHAuthOrder(TQBSSHAuthOrder value) {
  authOrder_ = value;
  ApplyLive(*this, [&](TKvSSHForwardingSession& s) { s.Engine().SSHAuthOrder = value; });
}

void TKvSSHCustomForwarding::SetKeyStorage(TKvSSHCustomKeyStorage* value) {
  if (keyStorage_ != nullptr) keyStorage_->RemoveFreeNotification(this);
  keyStorage_ = value;
  if (value != nullptr) value->FreeNotification(this);
}

void TKvSSHCustomForwarding::SetTrustedKeys(TKvSSHCustomKeyStorage* value) {
  if (trustedKeys_ != nullptr) trustedKeys_->RemoveFreeNotification(this);
  trustedKeys_ = value;
  if (value != nullptr) value->FreeNotification(this);
  ApplyLive(*this, [&](TKvSSHForwardingSession& s) { s.Engine().SetTrustedKeys(value); });
}

void TKvSSHCustomForwarding::SetCryptoProviderManager(TKvCustomCryptoProviderManager* value) {
  cryptoProviderManager_ = value;
  ApplyLive(*this, [&](TKvSSHForwardingSession& s) { s.Engine().SetCryptoProviderManager(value); });
}

void TKvSSHCustomForwarding::SetIntercept(TKvSSHForwardingIntercept* value) {
  if (intercept_ != nullptr) intercept_->RemoveFreeNotification(this);
  intercept_ = value;
  if (value != nullptr) value->FreeNotification(this);
}

int TKvSSHCustomForwarding::DefaultWindowSize() const {
  int value = defaultWindowSize_;
  ApplyLive(*this, [&](TKvSSHForwardingSession& s) { value = s.Engine().DefaultWindowSize; });
  return value;
}

void TKvSSHCustomForwarding::SetDefaultWindowSize(int value) {
  defaultWindowSize_ = value;
  ApplyLive(*this, [&](TKvSSHForwardingSession& s) { s.Engine().DefaultWindowSize = value; });
}

int TKvSSHCustomForwarding::MinWindowSize() const {
  int value = minWindowSize_;
  ApplyLive(*this, [&](TKvSSHForwardingSession& s) { value = s.Engine().MinWindowSize; });
  return value;
}

void TKvSSHCustomForwarding::SetMinWindowSize(int value) {
  minWindowSize_ = value;
  ApplyLive(*this, [&](TKvSSHForwardingSession& s) { s.Engine().MinWindowSize = value; });
}

int TKvSSHCustomForwarding::MaxSSHPacketSize() const {
  int value = maxSSHPacketSize_;
  ApplyLive(*this, [&](TKvSSHForwardingSession& s) { value = s.Engine().MaxSSHPacketSize; });
  return value;
}

void TKvSSHCustomForwarding::SetMaxSSHPacketSize(int value) {
  maxSSHPacketSize_ = value;
  ApplyLive(*this, [&](TKvSSHForwardingSession& s) { s.Engine().MaxSSHPacketSize = value; });
}

void TKvSSHCustomForwarding::SetIncomingSpeedLimit(int value) {
  incomingSpeedLimit_ = value;
  ApplyLive(*this,
            [&](TKvSSHForwardingSession& s) { s.ServerSocket().SetIncomingSpeedLimit(value); });
}

void TKvSSHCustomForwarding::SetOutgoingSpeedLimit(int value) {
  outgoingSpeedLimit_ = value;
  ApplyLive(*this,
            [&](TKvSSHForwardingSession& s) { s.ServerSocket().SetOutgoingSpeedLimit(value); });
}

// ---- Event delivery ------------------------------------------------------------------------

void TKvSSHCustomForwarding::Deliver(const std::function<void()>& call) {
  if (!SynchronizeGUI || dispatcher_ == nullptr || dispatcher_->IsMainThread()) {
    call();
    return;
  }
  bool throughMailbox;
  {
    std::lock_guard lock(deliveryLock_);
    throughMailbox = mainBlocked_;
    ++(throughMailbox ? mailboxDeliveries_ : dispatcherDeliveries_);
  }
  if (throughMailbox) {
    // The main thread waits inside Open/Close/RemoveTunnel: it runs the call from there.
    TMailboxCall item{&call};
    std::unique_lock lock(mailboxLock_);
    mailboxCv_.wait(lock, [this] { return mailbox_ == nullptr; });
    mailbox_ = &item;
    waitCv_.notify_all();
    mailboxCv_.wait(lock, [&item] { return item.done; });
  } else {
    try {
      dispatcher_->RunOnMainThread(call);
    } catch (...) {
      // A handler's failure stays with the handler; the worker goes on.
    }
  }
  {
    std::lock_guard lock(deliveryLock_);
    --(throughMailbox ? mailboxDeliveries_ : dispatcherDeliveries_);
  }
  NotifyWaiters();
}

void TKvSSHCustomForwarding::EnterBlockingCall() {
  if (!SynchronizeGUI || dispatcher_ == nullptr || !dispatcher_->IsMainThread()) return;
  std::lock_guard lock(deliveryLock_);
  ++blockedDepth_;
  mainBlocked_ = true;
}

void TKvSSHCustomForwarding::LeaveBlockingCall() {
  if (!SynchronizeGUI || dispatcher_ == nullptr || !dispatcher_->IsMainThread()) return;
  {
    std::lock_guard lock(deliveryLock_);
    if (blockedDepth_ > 1) {
      --blockedDepth_;
      return;
    }
  }
  // Stop taking calls through the mailbox, but first run those already on their way there.
  for (;;) {
    {
      std::lock_guard lock(deliveryLock_);
      if (mailboxDeliveries_ == 0) {
        blockedDepth_ = 0;
        mainBlocked_ = false;
        return;
      }
    }
    std::unique_lock lock(mailboxLock_);
    if (mailbox_ == nullptr) waitCv_.wait_for(lock, std::chrono::milliseconds(5));
    lock.unlock();
    ServiceMailbox();
  }
}

void TKvSSHCustomForwarding::ServiceMailbox() {
  TMailboxCall* item;
  {
    std::lock_guard lock(mailboxLock_);
    item = mailbox_;
  }
  if (item == nullptr) return;
  try {
    (*item->call)();
  } catch (...) {
    // An exception raised by a handler run from the mailbox is swallowed.
  }
  std::lock_guard lock(mailboxLock_);
  item->done = true;
  mailbox_ = nullptr;
  mailboxCv_.notify_all();
}

void TKvSSHCustomForwarding::NotifyWaiters() {
  std::lock_guard lock(mailboxLock_);
  waitCv_.notify_all();
}

void TKvSSHCustomForwarding::WaitServicing(const std::function<bool()>& done) {
  const bool servicing = SynchronizeGUI && dispatcher_ != nullptr && dispatcher_->IsMainThread();
  for (;;) {
    if (servicing) ServiceMailbox();
    bool pumpDispatcher = false;
    if (servicing) {
      // A worker that chose the dispatcher just before this thread blocked waits for it.
      std::lock_guard lock(deliveryLock_);
      pumpDispatcher = dispatcherDeliveries_ > 0;
    }
    if (pumpDispatcher) dispatcher_->RunPendingCalls();
    std::unique_lock lock(mailboxLock_);
    if (done()) return;
    if (servicing && mailbox_ != nullptr) continue;
    if (pumpDispatcher)
      waitCv_.wait_for(lock, std::chrono::milliseconds(2));
    else
      waitCv_.wait(lock);
  }
}

// ---- Local port forwarding -----------------------------------------------------------------

TKvSSHLocalPortForwarding::TKvSSHLocalPortForwarding() { InitializeDefaults(); }

TKvSSHLocalPortForwarding::~TKvSSHLocalPortForwarding() {
  // Sessions refer to this derived part (OnAccept, ReportRealClientLocationToServer).
  Shutdown();
}

bool TKvSSHLocalPortForwarding::ForwardedUseIPv6() { return FirstTunnel().ForwardedUseIPv6; }
void TKvSSHLocalPortForwarding::SetForwardedUseIPv6(bool value) {
  FirstTunnel().ForwardedUseIPv6 = value;
}

TKvSSHForwardingSession* TKvSSHLocalPortForwarding::CreateSession() {
  return new TKvSSHLocalPortForwardingSession(*this);  // frees itself when its thread ends
}

}  // namespace pelorin
