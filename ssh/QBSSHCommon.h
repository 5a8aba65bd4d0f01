#pragma once
// The SSH component base (TKvSSHClass) and the tunnel model: tunnel lists, tunnels, their
// short-lived parameter objects, and tunnel connections (one per SSH channel), which are
// listed both in their tunnel and in the component's channel table.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ByteString.h"
#include "core/Component.h"
#include "core/QBSharedResource.h"
#include "ssh/QBSSHConstants.h"
#include "ssh/connection/SSHChannelTable.h"

namespace pelorin {

class TKvSSHClass;
class TKvSSHKey;
class TKvSSHCustomKeyStorage;
class TKvSSHTunnelList;
class TKvCustomSSHTunnel;
class TKvSSHTunnelConnection;
class TKvCustomCryptoProviderManager;

enum TSSHVersion { qbSSH1, qbSSH2 };

// A set of TSSHVersion.
class TSSHVersions {
 public:
  constexpr TSSHVersions(std::initializer_list<TSSHVersion> versions) {
    for (TSSHVersion v : versions) bits_ |= 1u << v;
  }
  constexpr bool Contains(TSSHVersion v) const { return (bits_ >> v) & 1u; }
  constexpr bool operator==(const TSSHVersions&) const = default;

 private:
  unsigned bits_ = 0;
};

// Authentication method bits (AuthenticationTypes and the authentication events).
enum : int {
  SSH_AUTH_PUBLICKEY = 2,
  SSH_AUTH_PASSWORD = 4,
  SSH_AUTH_HOSTBASED = 8,
  SSH_AUTH_KEYBOARD = 16,
  SSH_AUTH_GSSAPI_WITH_MIC = 32,
  SSH_AUTH_GSSAPI_KEYEX = 64,
};

// Events raised by SSH components; the first argument is the sender.
using TSSHSendEvent = std::function<void(TKvSSHClass& sender, const void* buffer, int size)>;
using TSSHReceiveEvent =
    std::function<void(TKvSSHClass& sender, void* buffer, int maxSize, int& written)>;
using TSSHNotifyEvent = std::function<void(TKvSSHClass& sender)>;
using TSSHDataEvent = std::function<void(TKvSSHClass& sender, const void* buffer, int size)>;
using TSSHErrorEvent = std::function<void(TKvSSHClass& sender, int errorCode)>;
using TSSHKeyValidateEvent =
    std::function<void(TKvSSHClass& sender, TKvSSHKey& serverKey, bool& validate)>;
using TSSHAuthenticationFailedEvent =
    std::function<void(TKvSSHClass& sender, int authenticationType)>;
using TSSHAuthenticationStartEvent = std::function<void(TKvSSHClass& sender, int supportedAuths)>;
using TSSHAuthenticationAttemptEvent =
    std::function<void(TKvSSHClass& sender, int authType, TKvSSHKey* authParam)>;
using TSSHAuthenticationKeyboardEvent =
    std::function<void(TKvSSHClass& sender, const std::vector<std::string>& prompts,
                       const std::vector<bool>& echo, std::vector<std::string>& responses)>;
using TSSHBannerEvent =
    std::function<void(TKvSSHClass& sender, const std::string& text, const std::string& language)>;

// Enable flag and priority of one algorithm table entry (higher priority: earlier in the list).
struct TSSHAlgorithmSetting {
  bool Enabled = true;
  int Priority = 0;
};

// ---- TKvSSHClass -------------------------------------------------------------------------

class TKvSSHClass : public TComponent {
 public:
  TKvSSHClass();
  ~TKvSSHClass() override;

  // Published properties.
  std::string SoftwareName = "Halvorkit.7";
  bool ForceCompression = false;
  int CompressionLevel = 6;
  int AuthenticationTypes = SSH_AUTH_PASSWORD;
  bool CloseIfNoActiveTunnels = true;
  bool UseUTF8 = false;
  TSSHVersions Versions{qbSSH1, qbSSH2};

  TKvSSHCustomKeyStorage* KeyStorage() const { return keyStorage_; }
  void SetKeyStorage(TKvSSHCustomKeyStorage* storage);
  TKvSSHCustomKeyStorage* TrustedKeys() const { return trustedKeys_; }
  void SetTrustedKeys(TKvSSHCustomKeyStorage* storage);
  // Null means the process-wide default manager.
  TKvCustomCryptoProviderManager* CryptoProviderManager() const { return cryptoProviderManager_; }
  void SetCryptoProviderManager(TKvCustomCryptoProviderManager* manager);
  TKvSSHTunnelList* TunnelList() const { return tunnelList_; }
  void SetTunnelList(TKvSSHTunnelList* list);

  TSSHSendEvent OnSend;
  TSSHReceiveEvent OnReceive;
  TSSHNotifyEvent OnOpenConnection;
  TSSHNotifyEvent OnCloseConnection;
  TSSHDataEvent OnDebugData;
  TSSHErrorEvent OnError;
  TSSHNotifyEvent OnCiphersNegotiated;
  TSSHKeyValidateEvent OnKeyValidate;
  TSSHNotifyEvent OnAuthenticationSuccess;
  TSSHAuthenticationFailedEvent OnAuthenticationFailed;
  TSSHAuthenticationKeyboardEvent OnAuthenticationKeyboard;
  TSSHAuthenticationStartEvent OnAuthenticationStart;
  TSSHAuthenticationAttemptEvent OnAuthenticationAttempt;
  TSSHBannerEvent OnBanner;

  // Algorithm tables (names and order in QBSSHConstants; the key-exchange table starts at 1).
  std::array<TSSHAlgorithmSetting, kSSHKexCount> KexAlgorithms;
  std::array<TSSHAlgorithmSetting, kSSHPublicKeyCount> PublicKeyAlgorithms;
  std::array<TSSHAlgorithmSetting, kSSHCipherCount> CipherAlgorithms;
  std::array<TSSHAlgorithmSetting, kSSHMacCount> MacAlgorithms;
  std::array<TSSHAlgorithmSetting, kSSHCompressionCount> CompressionAlgorithms;

  bool Active() const { return active_; }
  int LastError() const { return lastError_; }
  std::uint64_t TotalBytesSent() const { return totalBytesSent_; }
  std::uint64_t TotalBytesReceived() const { return totalBytesReceived_; }
  bool KeyExchangeInProgress() const { return keyExchangeInProgress_; }
  TKvSSHKey& ServerKey() { return *serverKey_; }

  // The channel table: live tunnel connections in creation order, owned by the component.
  const TSSHChannelTable& Channels() const { return channels_; }
  int ChannelCounter() const { return channelCounter_; }
  TKvSharedResource& SharedResource() { return lock_; }
  const TKvSharedResource& SharedResource() const { return lock_; }

  // Virtual operations.
  virtual void SendWindowChange(int remoteChannel, int width, int height, int pixelWidth,
                                int pixelHeight);
  virtual void CloseTunnelConnection(TKvSSHTunnelConnection& connection, bool flushCachedData) = 0;
  virtual void OpenTunnelConnection(TKvCustomSSHTunnel& tunnel, void* data,
                                    const class TKvCustomSSHTunnelParams* params) = 0;
  virtual void CancelTunnel(TKvCustomSSHTunnel& tunnel) = 0;
  virtual void SendTunnelData(int remoteChannel, const void* buffer, int size) = 0;
  virtual void SendSignal(int remoteChannel, const std::string& name) = 0;
  virtual void SendEOF(int remoteChannel) = 0;
  virtual void Close(bool forced);
  virtual void RenegotiateCiphers() {}

 protected:
  friend class TKvSSHTunnelConnection;
  friend class TKvSSHTunnelList;
  friend class TKvCustomSSHTunnel;  // its destructor releases its channels

  virtual void DoCloseConnection();
  virtual void DoOpenConnection();
  virtual void DoTunnelOpened(TKvSSHTunnelConnection& connection);
  virtual void DoTunnelError(TKvCustomSSHTunnel& tunnel, int error, void* data);

  // Event helpers; each does nothing when its event is not assigned.
  void DoSend(const void* buffer, std::size_t size);
  // Drains the input queue first, then asks OnReceive; returns the bytes written.
  int DoReceive(void* buffer, int maxSize);
  void DoDebugData(const void* buffer, int size);
  void DoError(int code);
  void DoAuthenticationFailed(int type);
  void DoAuthenticationStart(int supportedAuths);
  void DoAuthenticationAttempt(int type, TKvSSHKey* param);
  void DoCiphersNegotiated();

  void Notification(TComponent* component, TOperation operation) override;

  // Channel table. A channel enters owned by the table and is listed until released.
  TKvSSHTunnelConnection& AddChannel(std::unique_ptr<TKvSSHTunnelConnection> connection);
  // Takes `connection` out of the table, its tunnel's list and its parent at once; the table
  // frees it when the running dispatch ends (see TSSHChannelTable). Nothing when it is not
  // listed.
  void ReleaseChannel(TKvSSHTunnelConnection& connection);
  // Releases every channel of the table.
  void ReleaseChannels();
  // Held while one received message is dispatched: channels released meanwhile stay
  // allocated until it ends.
  TSSHChannelTable::TDispatchScope ChannelDispatchScope() {
    return TSSHChannelTable::TDispatchScope(channels_);
  }

  bool active_ = false;
  int lastError_ = 0;
  std::uint64_t totalBytesSent_ = 0;
  std::uint64_t totalBytesReceived_ = 0;
  bool keyExchangeInProgress_ = false;
  int channelCounter_ = 0;

  ByteString inputQueue_;  // received, not yet consumed (front is consumed first)
  // The outgoing packet (kSSHPacketBufferSize): allocated on first use, then kept, never per
  // packet, and left uninitialised: every packet is written whole before it is sent.
  std::unique_ptr<std::uint8_t[]> packetBuffer_;

 private:
  TKvSSHCustomKeyStorage* keyStorage_ = nullptr;
  TKvSSHCustomKeyStorage* trustedKeys_ = nullptr;
  TKvCustomCryptoProviderManager* cryptoProviderManager_ = nullptr;
  TKvSSHTunnelList* tunnelList_ = nullptr;
  std::unique_ptr<TKvSSHKey> serverKey_;
  TSSHChannelTable channels_;
  TKvSharedResource lock_;
};

// ---- Tunnel list and tunnels -------------------------------------------------------------

class TKvSSHTunnelList : public TComponent {
 public:
  TKvSSHTunnelList() = default;
  ~TKvSSHTunnelList() override;

  int Count() const { return static_cast<int>(tunnels_.size()); }
  // Null when index is out of range.
  TKvCustomSSHTunnel* Tunnels(int index) const;
  // -1 when already listed; otherwise links the tunnel to this list and returns its index.
  int Add(TKvCustomSSHTunnel& tunnel);
  void Remove(TKvCustomSSHTunnel& tunnel);

  // The SSH component that uses this list (set by its TunnelList setter).
  TKvSSHClass* Client() const { return client_; }

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TKvSSHClass;
  std::vector<TKvCustomSSHTunnel*> tunnels_;
  TKvSSHClass* client_ = nullptr;
  bool destroying_ = false;
};

// Parameters of one Open call (originator of the channel).
class TKvCustomSSHTunnelParams {
 public:
  virtual ~TKvCustomSSHTunnelParams() = default;
};

class TKvLocalPortForwardSSHTunnelParams : public TKvCustomSSHTunnelParams {
 public:
  TKvLocalPortForwardSSHTunnelParams(std::string host, int port)
      : Host(std::move(host)), Port(port) {}
  std::string Host;
  int Port = 0;
};

using TTunnelEvent =
    std::function<void(TKvCustomSSHTunnel& sender, TKvSSHTunnelConnection& connection)>;
using TTunnelErrorEvent = std::function<void(TKvCustomSSHTunnel& sender, int error, void* data)>;

class TKvCustomSSHTunnel : public TComponent {
 public:
  TKvCustomSSHTunnel() = default;
  // Destroys the tunnel's connections (they leave the channel table) and leaves its list.
  ~TKvCustomSSHTunnel() override;

  bool AutoOpen = true;
  TTunnelEvent OnOpen;
  TTunnelEvent OnClose;
  TTunnelErrorEvent OnError;

  TKvSSHTunnelList* TunnelList() const { return tunnelList_; }
  void SetTunnelList(TKvSSHTunnelList* list);

  int ConnectionCount() const { return static_cast<int>(connections_.size()); }
  TKvSSHTunnelConnection* Connections(int index) const;  // null when out of range
  void AddConnection(TKvSSHTunnelConnection& connection);
  void RemoveConnection(TKvSSHTunnelConnection& connection);

  // Opens a channel for this tunnel: 701 without an attached component, 702 when it is not
  // Active (both through OnError with `data`); else OpenConnection under the component's lock.
  void Open(void* data);

  // Report helpers used by the component.
  void DoOpen(TKvSSHTunnelConnection& connection);
  void DoClose(TKvSSHTunnelConnection& connection);
  void DoError(int error, void* data);

 protected:
  virtual void OpenConnection(void* data, const TKvCustomSSHTunnelParams* params);
  // Checks 701/702 and runs OpenConnection under the client's lock.
  void OpenWithParams(void* data, const TKvCustomSSHTunnelParams* params);
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TKvSSHTunnelList;
  TKvSSHTunnelList* tunnelList_ = nullptr;
  std::vector<TKvSSHTunnelConnection*> connections_;
};

class TKvLocalPortForwardSSHTunnel : public TKvCustomSSHTunnel {
 public:
  int Port = 0;  // local listening endpoint (used by the forwarding engine)
  std::string Host;
  std::string ToHost;  // destination of every "direct-tcpip" channel
  int ToPort = 0;

  using TKvCustomSSHTunnel::Open;
  // Opens a channel that reports `host`:`port` as its originator.
  void Open(void* data, const std::string& host, int port);
};

// ---- Tunnel connections ------------------------------------------------------------------

using TSSHChannelDataEvent =
    std::function<void(TKvSSHTunnelConnection& sender, const void* buffer, int size)>;
// Why a channel is gone, as OnChannelClose reports it (the event carries the number).
enum class TSSHChannelCloseType { Ordinary = 0, ExitSignal = 1, Disconnect = 2 };
using TSSHChannelCloseEvent = std::function<void(TKvSSHTunnelConnection& sender, int closeType)>;

// One SSH channel opened for a tunnel. Created by the SSH component and owned by its channel
// table, which frees it once it is closed and the dispatch that closed it has ended. While
// SendData or Close runs on it, the table only parks the object's ownership on itself and the
// outermost of those calls destroys it on its way out, after dropping the engine lock.
class TKvSSHTunnelConnection {
 public:
  TKvSSHTunnelConnection() = default;
  TKvSSHTunnelConnection(const TKvSSHTunnelConnection&) = delete;
  TKvSSHTunnelConnection& operator=(const TKvSSHTunnelConnection&) = delete;
  // Leaves the tunnel's connection list (the owner has already taken it out of the table).
  virtual ~TKvSSHTunnelConnection();

  TKvSSHClass* Parent() const { return parent_; }
  void SetParent(TKvSSHClass* parent);  // also copies the parent's UseUTF8
  TKvCustomSSHTunnel* Tunnel() const { return tunnel_; }
  void SetTunnel(TKvCustomSSHTunnel* tunnel) { tunnel_ = tunnel; }

  int LocalChannel = 0;
  int RemoteChannel = 0;  // -1 until the open is confirmed (set by the creator)
  bool CloseSent = false;
  bool CloseReceived = false;
  int SessionStage = 0;
  int ExitStatus = 0;
  std::string ExitSignal;
  std::string ExitMessage;
  bool ExitedBySignal = false;
  std::uint32_t RemoteWindow = 0;
  int RemoteMaxPacket = 0;
  ByteString SendBuffer;
  int LocalWindow = 0;
  // Receive-window accounting. The engine refills the window as data arrives unless the
  // consumer sets ManualWindowReturn and returns window itself as it consumes the data
  // (TKvSSHClientTunnelConnection::ReturnWindow), which bounds what it must hold.
  bool ManualWindowReturn = false;
  int LocalWindowMax = 0;  // largest receive window granted; sets the overshoot allowance
  std::uint32_t UnreturnedBytes = 0;  // delivered to the consumer, not yet returned (manual mode)
  void* Data = nullptr;
  bool CloseWhenDrained = false;
  bool EOFWhenDrained = false;
  bool UseUTF8 = false;
  bool EOFSent = false;
  TSSHChannelDataEvent OnData;
  TSSHChannelCloseEvent OnChannelClose;
  TSSHChannelDataEvent OnExtendedData;

  virtual bool HasBufferedData() { return false; }
  virtual void DoData(const void* buffer, int size);
  virtual void DoExtendedData(const void* buffer, int size);
  // Tunnel's OnClose, then OnChannelClose with the type's number.
  virtual void DoClose(TSSHChannelCloseType closeType);
  virtual void SendData(const void* buffer, int size) = 0;
  virtual bool CanSend() { return true; }

  // Closes the channel; with flushCachedData the close waits until SendBuffer has drained.
  void Close(bool flushCachedData);

 protected:
  // Marks the object in use for the lifetime of the scope. Declared before the engine lock
  // is taken, so that a release asked for meanwhile destroys the object after the lock is
  // dropped, when the outermost scope ends.
  class TUseScope {
   public:
    // The depth and the parked ownership change under the engine lock, which the receiving
    // thread holds when it releases a channel; the object itself is destroyed after the lock
    // is dropped.
    explicit TUseScope(TKvSSHTunnelConnection& connection) : connection_(connection) {
      std::optional<TKvWriteLock> lock;
      if (connection_.engineLock_ != nullptr) lock.emplace(*connection_.engineLock_);
      ++connection_.useDepth_;
    }
    TUseScope(const TUseScope&) = delete;
    TUseScope& operator=(const TUseScope&) = delete;
    ~TUseScope() {
      std::unique_ptr<TKvSSHTunnelConnection> released;
      {
        std::optional<TKvWriteLock> lock;
        if (connection_.engineLock_ != nullptr) lock.emplace(*connection_.engineLock_);
        if (--connection_.useDepth_ > 0) return;
        released = std::move(connection_.releasedInUse_);
      }
    }

   private:
    TKvSSHTunnelConnection& connection_;
  };

  // The engine lock of the component that created this channel (kept when the parent is
  // cleared): SendData, Close and HasBufferedData take it before they look at anything else,
  // so a thread sending while the receiving thread closes the channel sees a consistent
  // state. A caller on another thread must know the channel is still alive, which it learns
  // under the same lock (OnChannelClose is fired under it).
  TKvSharedResource* EngineLock() const { return engineLock_; }

 private:
  friend class TSSHChannelTable;  // frees closed channels through Release
  // Destroys `connection` now, or, while SendData or Close runs on it, when that call returns.
  static void Release(std::unique_ptr<TKvSSHTunnelConnection> connection);

  TKvSharedResource* engineLock_ = nullptr;
  int useDepth_ = 0;
  std::unique_ptr<TKvSSHTunnelConnection> releasedInUse_;  // set only while in use
  TKvSSHClass* parent_ = nullptr;
  TKvCustomSSHTunnel* tunnel_ = nullptr;
};

}  // namespace pelorin
