#pragma once
// TKvSocket: one TCP (or UDP) socket with explicit states, connect with a time-out
// (directly, through a SOCKS 4/4a/5 proxy or through an HTTP CONNECT proxy), bind with
// port ranges, listen, accept with a time-out, readiness waits and a buffered receive.
//
// Results: 0 for success, otherwise a Winsock error number (net/WinsockErrors.h) or -1
// where noted. Misuse (wrong state, unparsable address) raises EKvSocketError.
//
// Threads: a socket is used by one thread at a time, except that Close may run on
// another thread while Init is creating the handle (the cancel flag settles that race).
//
// Proxy traversal is configured through properties and performed by Connect:
//   socket.SetAddress("target.example"); socket.SetPort(22);          // the target
//   socket.SetUseSocks(true); socket.SetSocksServer("127.0.0.1"); socket.SetSocksPort(1080);
//   socket.SetSocksVersion(kvSocks5);                                  // or kvSocks4
//   socket.SetSocksResolveAddress(true);   // name resolved by the proxy (SOCKS 4a / 5)
//   socket.SetSocksAuthentication(saUsercode); SetSocksUserCode(...); SetSocksPassword(...);
//   int result = socket.Connect(5000);
// or SetUseWebTunneling(true) with WebTunnelAddress/Port and, for Basic credentials,
// WebTunnelAuthentication(wtaRequiresAuthentication), WebTunnelUserId/Password.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Component.h"
#include "net/ConnectDeadline.h"
#include "net/SocketAddress.h"
#include "net/SocketError.h"
#include "net/SocketPlatform.h"
#include "net/WinsockErrors.h"

namespace pelorin {

enum TKvSocketState {
  ssNone = 0,          // no handle
  ssInitializing = 1,  // handle being created
  ssCreated = 2,       // handle exists, not bound or connected
  ssBound = 3,
  ssConnected = 4,  // also every accepted socket
  ssListening = 5,
  ssConnecting = 6,  // non-blocking connect in progress
};

enum TKvSocksVersion { kvSocks4 = 0, kvSocks5 = 1 };
enum TKvSocksAuthentication { saNoAuthentication = 0, saUsercode = 1 };
enum TKvWebTunnelAuthentication { wtaNoAuthentication = 0, wtaRequiresAuthentication = 1 };

inline constexpr int kSocketTypeStream = 0;
inline constexpr int kSocketTypeDatagram = 1;

// Local address and port for outgoing connects (assignment copies the four fields).
struct TKvSocketBinding {
  std::string LocalIntfAddress;
  int Port = 0;
  int PortRangeFrom = 0;
  int PortRangeTo = 0;
};

class TKvSocket : public TComponent {
 public:
  static constexpr std::size_t kReceiveBufferSize = 16384;
  static constexpr int kListenBacklog = 5;

  TKvSocket();
  ~TKvSocket() override;  // Close(false)

  // --- Operations ---------------------------------------------------------------
  // Creates the handle (states 0 and 2; in state 2 only the receive buffer is emptied).
  // Returns true when a handle exists afterwards.
  bool Init(bool ipv6);
  // Direct connect, or traversal when UseSocks / UseWebTunneling is set. Clears LastHTTPStatus.
  int Connect(int timeoutMs);
  // timeoutMs 0 or less: a blocking connect, whose failure returns -1.
  int AsyncConnect(int timeoutMs);
  // Binds for listening (ListenAddress, ListenPort, range); BindOutgoing uses OutgoingLocalBinding.
  int Bind();
  int BindOutgoing();
  int Listen();
  // Waits up to timeoutMs (0: accept at once on the handle's current mode; negative: no
  // limit) for a client. Returns the connected client socket, or null when none came.
  std::unique_ptr<TKvSocket> Accept(int timeoutMs);
  // ms: -1 (any negative) waits without limit, 0 polls, else waits that many milliseconds.
  bool CanReceive(int ms);
  bool CanSend(int ms);
  // received == 0 with result 0 means the peer closed.
  int Receive(std::span<std::uint8_t> buffer, std::size_t& received);
  int Send(std::span<const std::uint8_t> data, std::size_t& sent);
  // Puts bytes back in front of the unread part of the receive buffer.
  void ReturnData(std::span<const std::uint8_t> data);
  int Close(bool forced);

  // --- Properties -----------------------------------------------------------------
  const std::string& Address() const { return address_; }
  void SetAddress(std::string_view value);
  int Port() const { return port_; }
  void SetPort(int value);
  const std::string& ListenAddress() const { return listenAddress_; }
  void SetListenAddress(std::string_view value) { listenAddress_ = value; }
  int ListenPort() const { return listenPort_; }
  void SetListenPort(int value) { listenPort_ = value; }
  int ListenPortRangeFrom() const { return listenPortRangeFrom_; }
  void SetListenPortRangeFrom(int value) { listenPortRangeFrom_ = value; }
  int ListenPortRangeTo() const { return listenPortRangeTo_; }
  void SetListenPortRangeTo(int value) { listenPortRangeTo_ = value; }
  const TKvSocketBinding& OutgoingLocalBinding() const { return outgoingLocalBinding_; }
  void SetOutgoingLocalBinding(const TKvSocketBinding& value) { outgoingLocalBinding_ = value; }
  bool UseIPv6() const { return useIPv6_; }
  void SetUseIPv6(bool value) { useIPv6_ = value; }
  int IncomingSpeedLimit() const { return incomingSpeedLimit_; }
  void SetIncomingSpeedLimit(int value) { incomingSpeedLimit_ = value; }
  int OutgoingSpeedLimit() const { return outgoingSpeedLimit_; }
  void SetOutgoingSpeedLimit(int value) { outgoingSpeedLimit_ = value; }
  int SocketType() const { return socketType_; }
  void SetSocketType(int value);

  bool UseSocks() const { return useSocks_; }
  void SetUseSocks(bool value);
  const std::string& SocksServer() const { return socksServer_; }
  void SetSocksServer(std::string_view value) { socksServer_ = value; }
  int SocksPort() const { return socksPort_; }
  void SetSocksPort(int value) { socksPort_ = value; }
  TKvSocksVersion SocksVersion() const { return socksVersion_; }
  void SetSocksVersion(TKvSocksVersion value) { socksVersion_ = value; }
  TKvSocksAuthentication SocksAuthentication() const { return socksAuthentication_; }
  void SetSocksAuthentication(TKvSocksAuthentication value) { socksAuthentication_ = value; }
  const std::string& SocksUserCode() const { return socksUserCode_; }
  void SetSocksUserCode(std::string_view value) { socksUserCode_ = value; }
  const std::string& SocksPassword() const { return socksPassword_; }
  void SetSocksPassword(std::string_view value) { socksPassword_ = value; }
  bool SocksResolveAddress() const { return socksResolveAddress_; }
  void SetSocksResolveAddress(bool value) { socksResolveAddress_ = value; }
  bool SocksUseIPv6() const { return socksUseIPv6_; }
  void SetSocksUseIPv6(bool value) { socksUseIPv6_ = value; }

  bool UseWebTunneling() const { return useWebTunneling_; }
  void SetUseWebTunneling(bool value);
  const std::string& WebTunnelAddress() const { return webTunnelAddress_; }
  void SetWebTunnelAddress(std::string_view value) { webTunnelAddress_ = value; }
  int WebTunnelPort() const { return webTunnelPort_; }
  void SetWebTunnelPort(int value) { webTunnelPort_ = value; }
  TKvWebTunnelAuthentication WebTunnelAuthentication() const { return webTunnelAuthentication_; }
  void SetWebTunnelAuthentication(TKvWebTunnelAuthentication value) {
    webTunnelAuthentication_ = value;
  }
  const std::string& WebTunnelUserId() const { return webTunnelUserId_; }
  void SetWebTunnelUserId(std::string_view value) { webTunnelUserId_ = value; }
  const std::string& WebTunnelPassword() const { return webTunnelPassword_; }
  void SetWebTunnelPassword(std::string_view value) { webTunnelPassword_ = value; }

  // --- Read-only state ------------------------------------------------------------
  TKvSocketState State() const { return state_.load(std::memory_order_acquire); }
  bool IsIPv6() const { return isIPv6_; }  // family of the current handle
  TSocketHandle Handle() const { return handle_.load(std::memory_order_acquire); }
  bool HasHandle() const { return Handle() != kNoSocket; }
  const std::string& LocalAddress() const { return localAddress_; }
  int LocalPort() const { return localPort_; }
  // Status number of the last HTTP CONNECT reply (0 when none since the last Connect).
  int LastHTTPStatus() const { return lastHTTPStatus_; }
  // Bytes received but not yet handed out by Receive.
  std::size_t BufferedBytes() const { return fillLength_ - readPosition_; }

 private:
  // Whether Exchange has the whole reply yet (the reply is what was received so far).
  using ReplyComplete = bool (*)(std::span<const std::uint8_t> reply);

  int BindTo(bool outgoing);
  void RequireState(std::initializer_list<TKvSocketState> allowed, const char* operation) const;
  void SetState(TKvSocketState state) { state_.store(state, std::memory_order_release); }
  void ReadLocalName();
  void ResetSpeedWindows();
  void SetNonBlocking();
  void EmptyReceiveBuffer() { readPosition_ = fillLength_ = 0; }
  // poll() on the handle: its revents when ready, 0 nothing within ms, -1 wait error
  // (the socket error kept).
  int WaitFor(short events, int ms) const;
  // Bytes the speed limit allows now (sleeping while the window's budget is spent).
  std::size_t SpeedAllowance(int limit, std::uint32_t& windowStart, std::size_t& windowCount,
                             std::size_t wanted);
  std::size_t TakeBuffered(std::span<std::uint8_t> buffer);

  // Proxy traversal (ProxyTraversal.cpp).
  int ConnectToProxy(const std::string& host, int port, int timeoutMs);
  int SocksConnect(int timeoutMs);
  // The steps after the TCP connect share the deadline the whole Connect started with.
  int Socks4Connect(const TConnectDeadline& deadline);
  int Socks5Connect(const TConnectDeadline& deadline);
  int WebTunnelConnect(int timeoutMs);
  bool Exchange(const TConnectDeadline& deadline, std::span<const std::uint8_t> request,
                ReplyComplete complete, std::span<std::uint8_t> reply, std::size_t& replyLength);

  // Properties.
  std::string address_;
  int port_ = 0;
  std::string listenAddress_;
  int listenPort_ = 0;
  int listenPortRangeFrom_ = 0;
  int listenPortRangeTo_ = 0;
  TKvSocketBinding outgoingLocalBinding_;
  bool useIPv6_ = false;
  int incomingSpeedLimit_ = 0;
  int outgoingSpeedLimit_ = 0;
  int socketType_ = kSocketTypeStream;
  bool useSocks_ = false;
  std::string socksServer_;
  int socksPort_ = 0;
  TKvSocksVersion socksVersion_ = kvSocks5;
  TKvSocksAuthentication socksAuthentication_ = saNoAuthentication;
  std::string socksUserCode_;
  std::string socksPassword_;
  bool socksResolveAddress_ = false;
  bool socksUseIPv6_ = false;
  bool useWebTunneling_ = false;
  std::string webTunnelAddress_;
  int webTunnelPort_ = 0;
  TKvWebTunnelAuthentication webTunnelAuthentication_ = wtaNoAuthentication;
  std::string webTunnelUserId_;
  std::string webTunnelPassword_;

  // Handle and lifecycle; lifecycleLock_ orders Init against a Close from another thread.
  std::mutex lifecycleLock_;
  std::atomic<TSocketHandle> handle_{kNoSocket};
  std::atomic<TKvSocketState> state_{ssNone};
  bool cancelInit_ = false;
  bool isIPv6_ = false;
  bool nonBlocking_ = false;
  std::string localAddress_;
  int localPort_ = 0;
  int lastHTTPStatus_ = 0;

  // Receive buffer (allocated once; grows only if ReturnData needs more room).
  std::vector<std::uint8_t> receiveBuffer_;
  std::size_t readPosition_ = 0;
  std::size_t fillLength_ = 0;

  // Speed limits: bytes per 1000 ms window.
  std::uint32_t sendWindowStart_ = 0;
  std::uint32_t receiveWindowStart_ = 0;
  std::size_t sendWindowCount_ = 0;
  std::size_t receiveWindowCount_ = 0;
};

}  // namespace pelorin
