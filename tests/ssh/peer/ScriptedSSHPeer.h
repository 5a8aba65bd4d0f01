#pragma once
// An in-memory SSH server for engine tests: it feeds the engine's OnReceive from a queue and
// collects every OnSend call, builds its packets and parses the client's with our own wire
// encoding, packet ciphers, MACs and zlib streams. Each direction has its own protection
// state (sequence number, cipher, MAC, compression) that a test switches on when the engine
// does, so key exchange, authentication and channel stages can be scripted without a socket.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ByteString.h"
#include "ssh/QBSSHClient.h"
#include "ssh/transport/SSHCompression.h"
#include "ssh/transport/SSHPacketCipher.h"
#include "ssh/transport/SSHPacketMac.h"

namespace pelorin::testing {

// The engine with its packet-layer operations opened up for the tests (the key exchange
// stage uses them from inside the engine).
class TSSHClientUnderTest : public TKvSSHClient {
 public:
  using TKvSSHClass::AddChannel;
  using TKvSSHClient::BeginPayload;
  using TKvSSHClient::DoOpenConnection;
  using TKvSSHClient::FatalError;
  using TKvSSHClient::InstallKeys;
  using TKvSSHClient::SendPayload;
  using TKvSSHClient::SetRekeyByteLimit;
  using TKvSSHClient::StartDelayedCompression;

  // When set, the tick the key exchange time limit reads (a test moves time itself).
  std::optional<std::uint32_t> Now;
  std::uint32_t Ticks() const override { return Now ? *Now : TKvSSHClient::Ticks(); }
};

// The ten name-lists of a KEXINIT, in wire order.
struct TKexInitLists {
  std::string Kex = "diffie-hellman-group14-sha1";
  std::string HostKey = "ssh-rsa";
  std::string CipherC2S = "aes128-ctr", CipherS2C = "aes128-ctr";
  std::string MacC2S = "hmac-sha1", MacS2C = "hmac-sha1";
  std::string CompressionC2S = "none", CompressionS2C = "none";
  std::string LanguageC2S, LanguageS2C;
};

class TScriptedSSHPeer {
 public:
  // Hooks the engine's OnSend and OnReceive.
  explicit TScriptedSSHPeer(TKvSSHClient& client);

  // ---- What the server sends (queued for the engine's OnReceive) ----
  void SendRaw(std::string_view bytes) { toClient_.append(bytes); }
  // A packet framed and protected with the server-to-client state.
  void SendPacket(std::string_view payload) { toClient_ += FramePacket(payload); }
  // The wire bytes of a packet without queuing them; `padding` overrides the padding length
  // (the lengths are written as given, for malformed packets).
  ByteString FramePacket(std::string_view payload,
                         std::optional<std::size_t> padding = std::nullopt);

  // ---- Driving the engine ----
  // Calls DataAvailable until a call reads nothing; returns the number of calls.
  int Pump(int maxCalls = 100000);
  // Bytes still queued for the engine.
  std::size_t Queued() const { return toClient_.size() - toClientRead_; }
  // At most this many bytes per OnReceive call (to split reads).
  std::size_t ReadChunk = SIZE_MAX;
  // MaxSize of every OnReceive call, in order.
  std::vector<int> ReceiveRequests;

  // ---- What the client sent: one entry per OnSend call ----
  const std::vector<ByteString>& Sends() const { return sends_; }
  std::size_t Unread() const { return sends_.size() - sendsRead_; }
  // The next OnSend buffer taken as it is (the identification line).
  ByteString NextRaw();
  // The next OnSend buffer parsed as exactly one packet with the client-to-server state;
  // returns the payload. Throws std::runtime_error on a size, MAC or framing fault.
  ByteString NextPacket();
  // Padding length and the plain packet of the last NextPacket (for layout checks).
  std::size_t LastPadding() const { return lastPadding_; }
  const ByteString& LastPlainPacket() const { return lastPlain_; }

  // ---- Protection state ----
  // Keys for server-to-client packets (what the engine decrypts) and client-to-server ones.
  void SetOutgoingKeys(int cipherIndex, int macIndex, const TSSHDirectionKeys& keys);
  void SetIncomingKeys(int cipherIndex, int macIndex, const TSSHDirectionKeys& keys);
  // Protection is applied only while switched on (it follows the engine's encryption).
  void SetProtection(bool on) { protected_ = on; }
  // Starts fresh deflate/inflate streams for the directions whose method compresses.
  void StartCompression(bool outgoing, bool incoming, int level = 6) {
    SetOutgoingCompression(outgoing, level);
    SetIncomingCompression(incoming);
  }
  // One direction on (a fresh stream) or off.
  void SetOutgoingCompression(bool on, int level = 6);
  void SetIncomingCompression(bool on);
  std::uint32_t OutgoingSequence() const { return out_.sequence; }
  std::uint32_t IncomingSequence() const { return in_.sequence; }
  void SetSequences(std::uint32_t outgoing, std::uint32_t incoming) {
    out_.sequence = outgoing;
    in_.sequence = incoming;
  }

  // ---- Messages ----
  static ByteString KexInitPayload(const TKexInitLists& lists, bool firstKexPacketFollows = false);
  static std::array<ByteString, 10> ParseKexInit(std::string_view payload);
  static ByteString Disconnect(std::uint32_t reason, std::string_view description);

  // ---- Stages ----
  // Sends the server's line and returns the client's.
  ByteString Identify(std::string_view serverLine = "SSH-2.0-OpenSSH_9.2p1\r\n");
  // Sends the server's KEXINIT and returns the client's KEXINIT payload. The packet the
  // client sends right after it (the chosen method's first message: KEXDH_INIT or
  // KEX_DH_GEX_REQUEST) is taken too and kept as ExchangeStart().
  ByteString Negotiate(const TKexInitLists& lists);
  const ByteString& ExchangeStart() const { return exchangeStart_; }
  // Puts session keys in force on both sides as a finished key exchange does: the engine
  // installs them, the server's NEWKEYS arrives, and the peer protects from then on.
  void EnterEncryption(TSSHClientUnderTest& client, const TSSHDirectionKeys& c2s,
                       const TSSHDirectionKeys& s2c);

 private:
  struct Direction {
    std::uint32_t sequence = 0;
    std::unique_ptr<TSSHPacketCipher> cipher;
    std::unique_ptr<TSSHPacketMac> mac;
    std::size_t block = 8;
    std::unique_ptr<TSSHDeflater> deflater;
    std::unique_ptr<TSSHInflater> inflater;
  };

  TKvSSHClient& client_;
  ByteString toClient_;
  std::size_t toClientRead_ = 0;
  std::vector<ByteString> sends_;
  std::size_t sendsRead_ = 0;
  Direction out_, in_;
  bool protected_ = false;
  std::size_t lastPadding_ = 0;
  ByteString lastPlain_;
  ByteString exchangeStart_;
};

}  // namespace pelorin::testing
