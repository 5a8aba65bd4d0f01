#include "ssh/QBSSHCommon.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "crypto/CryptoProviderManager.h"
#include "ssh/SSHError.h"
#include "ssh/keys/QBSSHKeyStorage.h"

namespace pelorin {

namespace {

template <typename T>
void EraseFrom(std::vector<T*>& list, T* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

// ---- TKvSSHClass -------------------------------------------------------------------------

TKvSSHClass::TKvSSHClass() : serverKey_(std::make_unique<TKvSSHKey>()) {
  for (int i = 0; i < kSSHKexCount; ++i) KexAlgorithms[i].Enabled = i >= 1 && i <= 3;
  // A server that picks "none" would get the user's traffic in clear: offered only when a
  // caller turns it on.
  CipherAlgorithms[SSH_CIPHER_NONE].Enabled = false;
  MacAlgorithms[SSH_MAC_NONE].Enabled = false;
  // The stronger algorithms lead; the classic ones stay offered behind them.
  const auto rank = [](auto& table, const auto& ranks) {
    for (const TSSHDefaultRank& r : ranks) {
      table[std::size_t(r.index)].Enabled = true;
      table[std::size_t(r.index)].Priority = r.priority;
    }
  };
  rank(KexAlgorithms, kSSHKexRanks);
  rank(PublicKeyAlgorithms, kSSHPublicKeyRanks);
  rank(CipherAlgorithms, kSSHCipherRanks);
  rank(MacAlgorithms, kSSHMacRanks);
}

TKvSSHClass::~TKvSSHClass() {
  // Connections still running SendData outlive us, out of the table and without a parent.
  ReleaseChannels();
  if (tunnelList_ != nullptr && tunnelList_->client_ == this) tunnelList_->client_ = nullptr;
}

void TKvSSHClass::SetKeyStorage(TKvSSHCustomKeyStorage* storage) {
  if (keyStorage_ == storage) return;
  if (keyStorage_ != nullptr && keyStorage_ != trustedKeys_)
    keyStorage_->RemoveFreeNotification(this);
  keyStorage_ = storage;
  if (storage != nullptr) storage->FreeNotification(this);
}

void TKvSSHClass::SetTrustedKeys(TKvSSHCustomKeyStorage* storage) {
  if (trustedKeys_ == storage) return;
  if (trustedKeys_ != nullptr && trustedKeys_ != keyStorage_)
    trustedKeys_->RemoveFreeNotification(this);
  trustedKeys_ = storage;
  if (storage != nullptr) storage->FreeNotification(this);
}

void TKvSSHClass::SetCryptoProviderManager(TKvCustomCryptoProviderManager* manager) {
  if (cryptoProviderManager_ == manager) return;
  if (cryptoProviderManager_ != nullptr) cryptoProviderManager_->RemoveFreeNotification(this);
  cryptoProviderManager_ = manager;
  if (manager != nullptr) manager->FreeNotification(this);
}

void TKvSSHClass::SetTunnelList(TKvSSHTunnelList* list) {
  if (tunnelList_ == list) return;
  if (tunnelList_ != nullptr) {
    tunnelList_->RemoveFreeNotification(this);
    // The old list must not keep a pointer to a component that no longer watches it.
    if (tunnelList_->client_ == this) tunnelList_->client_ = nullptr;
  }
  tunnelList_ = list;
  if (list != nullptr) {
    list->client_ = this;
    list->FreeNotification(this);
  }
}

void TKvSSHClass::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != opRemove) return;
  if (component == static_cast<TComponent*>(tunnelList_)) tunnelList_ = nullptr;
  if (component == static_cast<TComponent*>(keyStorage_)) keyStorage_ = nullptr;
  if (component == static_cast<TComponent*>(trustedKeys_)) trustedKeys_ = nullptr;
  if (component == static_cast<TComponent*>(cryptoProviderManager_))
    cryptoProviderManager_ = nullptr;
}

void TKvSSHClass::SendWindowChange(int, int, int, int, int) {
  throw EKvSSHError(std::string(SAssertionFailure) + " (QBSSHCommon)");
}

void TKvSSHClass::Close(bool) { DoCloseConnection(); }

void TKvSSHClass::DoCloseConnection() {
  active_ = false;
  ReleaseChannels();
  if (OnCloseConnection) OnCloseConnection(*this);
}

void TKvSSHClass::DoOpenConnection() {
  active_ = true;
  if (OnOpenConnection) OnOpenConnection(*this);
}

void TKvSSHClass::DoTunnelOpened(TKvSSHTunnelConnection&) {}

void TKvSSHClass::DoTunnelError(TKvCustomSSHTunnel& tunnel, int error, void* data) {
  tunnel.DoError(error, data);
}

void TKvSSHClass::DoSend(const void* buffer, std::size_t size) {
  if (!OnSend) return;
  OnSend(*this, buffer, static_cast<int>(size));
  totalBytesSent_ += size;
}

int TKvSSHClass::DoReceive(void* buffer, int maxSize) {
  if (maxSize <= 0) return 0;
  if (!inputQueue_.empty()) {
    const std::size_t n = std::min(inputQueue_.size(), static_cast<std::size_t>(maxSize));
    std::memcpy(buffer, inputQueue_.data(), n);
    inputQueue_.erase(0, n);
    return static_cast<int>(n);
  }
  if (!OnReceive) return 0;
  int written = 0;
  OnReceive(*this, buffer, maxSize, written);
  if (written <= 0) return 0;
  written = std::min(written, maxSize);  // a handler cannot hand over more than was asked
  totalBytesReceived_ += static_cast<std::uint64_t>(written);
  return written;
}

void TKvSSHClass::DoDebugData(const void* buffer, int size) {
  if (OnDebugData) OnDebugData(*this, buffer, size);
}

void TKvSSHClass::DoError(int code) {
  lastError_ = code;
  if (OnError) OnError(*this, code);
}

void TKvSSHClass::DoAuthenticationFailed(int type) {
  if (OnAuthenticationFailed) OnAuthenticationFailed(*this, type);
}

void TKvSSHClass::DoAuthenticationStart(int supportedAuths) {
  if (OnAuthenticationStart) OnAuthenticationStart(*this, supportedAuths);
}

void TKvSSHClass::DoAuthenticationAttempt(int type, TKvSSHKey* param) {
  if (OnAuthenticationAttempt) OnAuthenticationAttempt(*this, type, param);
}

void TKvSSHClass::DoCiphersNegotiated() {
  if (OnCiphersNegotiated) OnCiphersNegotiated(*this);
}

TKvSSHTunnelConnection& TKvSSHClass::AddChannel(
    std::unique_ptr<TKvSSHTunnelConnection> connection) {
  TKvSSHTunnelConnection& added = *connection;
  channels_.Add(std::move(connection));
  return added;
}

void TKvSSHClass::ReleaseChannel(TKvSSHTunnelConnection& connection) {
  if (!channels_.Contains(&connection)) return;  // released before (perhaps freed already)
  if (connection.Tunnel() != nullptr) connection.Tunnel()->RemoveConnection(connection);
  connection.SetTunnel(nullptr);
  connection.SetParent(nullptr);
  channels_.Release(connection);  // may free it
}

void TKvSSHClass::ReleaseChannels() {
  channels_.ForEachListed(
      [this](TKvSSHTunnelConnection& connection) { ReleaseChannel(connection); });
}

// ---- TKvSSHTunnelList --------------------------------------------------------------------

TKvSSHTunnelList::~TKvSSHTunnelList() {
  destroying_ = true;
  if (client_ != nullptr && client_->tunnelList_ == this) client_->tunnelList_ = nullptr;
  // The tunnels are told through the free notification of the component base.
}

TKvCustomSSHTunnel* TKvSSHTunnelList::Tunnels(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return tunnels_[static_cast<std::size_t>(index)];
}

int TKvSSHTunnelList::Add(TKvCustomSSHTunnel& tunnel) {
  if (std::find(tunnels_.begin(), tunnels_.end(), &tunnel) != tunnels_.end()) return -1;
  tunnel.tunnelList_ = this;
  tunnel.FreeNotification(this);
  tunnels_.push_back(&tunnel);
  return Count() - 1;
}

void TKvSSHTunnelList::Remove(TKvCustomSSHTunnel& tunnel) {
  if (!destroying_) tunnel.RemoveFreeNotification(this);
  EraseFrom(tunnels_, &tunnel);
}

void TKvSSHTunnelList::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != opRemove) return;
  tunnels_.erase(std::remove_if(tunnels_.begin(), tunnels_.end(),
                                [component](TKvCustomSSHTunnel* t) {
                                  return static_cast<TComponent*>(t) == component;
                                }),
                 tunnels_.end());
  if (component == static_cast<TComponent*>(client_)) client_ = nullptr;
}

// ---- TKvCustomSSHTunnel ------------------------------------------------------------------

TKvCustomSSHTunnel::~TKvCustomSSHTunnel() {
  const auto snapshot = connections_;
  for (TKvSSHTunnelConnection* connection : snapshot) {
    if (TKvSSHClass* owner = connection->Parent())
      owner->ReleaseChannel(*connection);  // leaves our list
    // One that no channel table owns only forgets this tunnel.
    if (std::find(connections_.begin(), connections_.end(), connection) != connections_.end()) {
      connection->SetTunnel(nullptr);
      RemoveConnection(*connection);
    }
  }
  if (tunnelList_ != nullptr) tunnelList_->Remove(*this);
}

void TKvCustomSSHTunnel::SetTunnelList(TKvSSHTunnelList* list) {
  if (tunnelList_ == list) return;
  if (tunnelList_ != nullptr) tunnelList_->Remove(*this);
  tunnelList_ = list;
  if (list != nullptr) {
    list->Add(*this);
    list->FreeNotification(this);
  }
}

void TKvCustomSSHTunnel::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // The list is being destroyed: only forget it (calling into it is no longer allowed).
  if (operation == opRemove && component == static_cast<TComponent*>(tunnelList_))
    tunnelList_ = nullptr;
}

TKvSSHTunnelConnection* TKvCustomSSHTunnel::Connections(int index) const {
  if (index < 0 || index >= ConnectionCount()) return nullptr;
  return connections_[static_cast<std::size_t>(index)];
}

void TKvCustomSSHTunnel::AddConnection(TKvSSHTunnelConnection& connection) {
  if (std::find(connections_.begin(), connections_.end(), &connection) == connections_.end())
    connections_.push_back(&connection);
}

void TKvCustomSSHTunnel::RemoveConnection(TKvSSHTunnelConnection& connection) {
  EraseFrom(connections_, &connection);
}

void TKvCustomSSHTunnel::Open(void* data) { OpenWithParams(data, nullptr); }

void TKvCustomSSHTunnel::OpenWithParams(void* data, const TKvCustomSSHTunnelParams* params) {
  TKvSSHClass* client = tunnelList_ != nullptr ? tunnelList_->Client() : nullptr;
  if (client == nullptr) {
    DoError(SSH_TUNNEL_ERROR_NO_CLIENT, data);
    return;
  }
  TKvWriteLock lock(client->SharedResource());  // Active is changed by the receiving thread
  if (!client->Active()) {
    DoError(SSH_TUNNEL_ERROR_NOT_ACTIVE, data);
    return;
  }
  OpenConnection(data, params);
}

void TKvCustomSSHTunnel::OpenConnection(void* data, const TKvCustomSSHTunnelParams* params) {
  tunnelList_->Client()->OpenTunnelConnection(*this, data, params);
}

void TKvCustomSSHTunnel::DoOpen(TKvSSHTunnelConnection& connection) {
  if (OnOpen) OnOpen(*this, connection);
}

void TKvCustomSSHTunnel::DoClose(TKvSSHTunnelConnection& connection) {
  if (OnClose) OnClose(*this, connection);
}

void TKvCustomSSHTunnel::DoError(int error, void* data) {
  if (OnError) OnError(*this, error, data);
}

void TKvLocalPortForwardSSHTunnel::Open(void* data, const std::string& host, int port) {
  const TKvLocalPortForwardSSHTunnelParams params(host, port);
  OpenWithParams(data, &params);
}

// ---- TKvSSHTunnelConnection --------------------------------------------------------------

TKvSSHTunnelConnection::~TKvSSHTunnelConnection() {
  if (tunnel_ != nullptr) tunnel_->RemoveConnection(*this);
}

void TKvSSHTunnelConnection::SetParent(TKvSSHClass* parent) {
  parent_ = parent;
  if (parent != nullptr) {
    UseUTF8 = parent->UseUTF8;
    engineLock_ = &parent->SharedResource();
  }
}

void TKvSSHTunnelConnection::DoData(const void* buffer, int size) {
  if (OnData) OnData(*this, buffer, size);
}

void TKvSSHTunnelConnection::DoExtendedData(const void* buffer, int size) {
  if (OnExtendedData) OnExtendedData(*this, buffer, size);
}

void TKvSSHTunnelConnection::DoClose(TSSHChannelCloseType closeType) {
  if (tunnel_ != nullptr) tunnel_->DoClose(*this);
  if (OnChannelClose) OnChannelClose(*this, static_cast<int>(closeType));
}

void TKvSSHTunnelConnection::Close(bool flushCachedData) {
  // Handlers fired from here may release this object: it is destroyed when we return.
  const TUseScope use(*this);
  std::optional<TKvWriteLock> lock;  // first: the receiving thread may be closing us
  if (engineLock_ != nullptr) lock.emplace(*engineLock_);
  if (parent_ == nullptr) {
    DoClose(TSSHChannelCloseType::Ordinary);
  } else {
    if (!flushCachedData || SendBuffer.empty()) DoClose(TSSHChannelCloseType::Ordinary);
    if (parent_ != nullptr) parent_->CloseTunnelConnection(*this, flushCachedData);
  }
}

void TKvSSHTunnelConnection::Release(std::unique_ptr<TKvSSHTunnelConnection> connection) {
  if (connection == nullptr || connection->useDepth_ == 0)
    return;  // destroyed here when not in use
  TKvSSHTunnelConnection& parked = *connection;
  parked.releasedInUse_ = std::move(connection);
}

}  // namespace pelorin
