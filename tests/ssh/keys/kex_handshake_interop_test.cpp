// The key exchange pieces against real servers, without the engine: a small test-side client
// speaks the unencrypted part of the transport itself and uses only the library's exchange
// math, host key check and signature verification; the keys it derives must then carry an
// aes128-ctr + hmac-sha1 SERVICE_REQUEST / SERVICE_ACCEPT round trip (cipher and MAC done
// with OpenSSL here, so only the derivation is under test).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/hmac.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "crypto/random/Random.h"
#include "ssh/kex/SSHKeyExchange.h"
#include "ssh/wire/WireEncoding.h"
#include "tests/support/DropbearPeer.h"
#include "tests/support/OpenSslOracle.h"
#include "tests/support/ParamikoPeer.h"
#include "tests/support/SshdPeer.h"

namespace pelorin {
namespace {

using testing::PeerKeyType;

// Shorthand for the 4-byte big-endian length and number fields used throughout.
ByteString U32(std::uint32_t v) { return WriteUINT32(v); }

// A blocking loopback TCP client that does SSH binary packet framing. Before StartEncryption,
// packets are plain and padded to 8-byte blocks. After it, they use aes128-ctr with 16-byte blocks
// and an appended HMAC-SHA1. Sequence numbers count every packet since the connection began.
class TestTransport {
 public:
  explicit TestTransport(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // The 15-second receive timeout makes a silent server end the test through ReadRaw's exception
    // instead of hanging it.
    timeval timeout{15, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("connect failed");
  }
  ~TestTransport() {
    close(fd_);
    // The cipher contexts exist only after StartEncryption, so they may still be null here.
    if (encrypt_) EVP_CIPHER_CTX_free(encrypt_);
    if (decrypt_) EVP_CIPHER_CTX_free(decrypt_);
  }

  void SendRaw(std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; send fails and this throws instead.
      // Partial sends loop until every byte is written.
      ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      bytes.remove_prefix(std::size_t(n));
    }
  }
  ByteString ReadRaw(std::size_t n) {
    ByteString out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      // recv may return fewer bytes than asked. Zero means the peer closed, and a negative value
      // covers the receive timeout.
      ssize_t r = recv(fd_, out.data() + got, n - got, 0);
      if (r <= 0) throw std::runtime_error("connection closed or timed out");
      got += std::size_t(r);
    }
    return out;
  }
  // Reads one byte at a time so that no bytes of the first binary packet are consumed with the
  // version line. Trailing CR and LF are removed.
  std::string ReadLine() {
    std::string line;
    while (line.empty() || line.back() != '\n') line += ReadRaw(1);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
  }

  void SendPacket(std::string_view payload) {
    std::size_t block = encrypt_ ? 16 : 8;
    // Makes 5 + payload + pad a multiple of the block with at least 4 padding bytes. For a 1-byte
    // payload and block 8, 8 - 6 % 8 = 2, which is below 4, so pad becomes 10 and the packet is 16
    // bytes.
    std::size_t pad = block - (5 + payload.size()) % block;
    if (pad < 4) pad += block;
    // The length field counts the padding-length byte, the payload and the padding, but not
    // itself.
    ByteString packet = U32(std::uint32_t(1 + payload.size() + pad)) + ByteString(1, char(pad)) +
                        ByteString(payload) + ByteString(pad, '\0');
    if (encrypt_) {
      // The MAC is computed over the sequence number and the plaintext packet before encryption,
      // and it is sent unencrypted after the ciphertext.
      ByteString mac = Hmac(macOut_, U32(sendSeq_) + packet);
      Crypt(encrypt_, packet);
      packet += mac;
    }
    // The counter advances for unencrypted packets too, because the MAC sequence numbers count
    // from the first packet.
    ++sendSeq_;
    SendRaw(packet);
  }
  ByteString ReadPacket() {
    for (;;) {
      std::size_t block = decrypt_ ? 16 : 8;
      // The first block is decrypted alone to learn the length. Since CTR is a stream, decrypting
      // the rest separately continues the same keystream.
      ByteString first = ReadRaw(block);
      if (decrypt_) Crypt(decrypt_, first);
      std::uint32_t length = TSSHWireReader(first).UINT32();
      // The lower bound keeps length + 4 - block from wrapping below zero, and the upper bound
      // caps the read size.
      if (length < block - 4 || length > 35000) throw std::runtime_error("bad packet length");
      ByteString rest = ReadRaw(length + 4 - block);
      if (decrypt_) Crypt(decrypt_, rest);
      ByteString packet = first + rest;
      // 20 bytes is the HMAC-SHA1 length.
      if (decrypt_ && ReadRaw(20) != Hmac(macIn_, U32(receiveSeq_) + packet))
        throw std::runtime_error("bad MAC");
      ++receiveSeq_;
      std::size_t pad = std::uint8_t(packet[4]);
      // The payload excludes the padding-length byte and the padding.
      ByteString payload = packet.substr(5, length - 1 - pad);
      if (!payload.empty() && (payload[0] == 2 || payload[0] == 4)) continue;  // IGNORE, DEBUG
      return payload;
    }
  }

  // Each direction keeps one CTR context for the whole session, so the keystream continues across
  // packets.
  void StartEncryption(const TSSHSessionKeys& keys) {
    encrypt_ = NewCtr(keys.KeyClientToServer, keys.IVClientToServer);
    decrypt_ = NewCtr(keys.KeyServerToClient, keys.IVServerToClient);
    macOut_ = keys.MacClientToServer;
    macIn_ = keys.MacServerToClient;
  }

 private:
  // CTR decryption is the same operation as encryption, so both directions are built with
  // EncryptInit.
  static EVP_CIPHER_CTX* NewCtr(std::string_view key, std::string_view iv) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.data()),
                       reinterpret_cast<const unsigned char*>(iv.data()));
    return ctx;
  }
  // Works in place; CTR output is as long as its input, so n is not needed.
  static void Crypt(EVP_CIPHER_CTX* ctx, ByteString& data) {
    int n = 0;
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(data.data()), &n,
                      reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
  }
  static ByteString Hmac(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    HMAC(EVP_sha1(), key.data(), int(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &length);
    return ByteString(reinterpret_cast<char*>(out), length);
  }

  int fd_ = -1;
  std::uint32_t sendSeq_ = 0, receiveSeq_ = 0;
  EVP_CIPHER_CTX *encrypt_ = nullptr, *decrypt_ = nullptr;
  ByteString macOut_, macIn_;
};

// Offers exactly one method in each list, so the server must pick these methods or fail. The
// fields follow the transport order: kex, host key, ciphers both ways, MACs both ways, compression
// both ways, then languages, first_kex_packet_follows false and a reserved zero.
ByteString KexInit(std::string_view kex, std::string_view hostKey) {
  ByteString cookie(16, '\0');
  RandomBuffer(cookie.data(), cookie.size());
  return ByteString(1, '\x14') + cookie + WriteString(kex) + WriteString(hostKey) +
         WriteString("aes128-ctr") + WriteString("aes128-ctr") + WriteString("hmac-sha1") +
         WriteString("hmac-sha1") + WriteString("none") + WriteString("none") + WriteString("") +
         WriteString("") + WriteBoolean(false) + U32(0);
}

struct HandshakeResult {
  // Both outcomes start as kInvalidPacket, so an early return never reports success.
  TSSHKexOutcome hostKey = TSSHKexOutcome::kInvalidPacket,
                 signature = TSSHKexOutcome::kInvalidPacket;
  bool accepted = false;  // by TrustedKeys
  bool serviceAccepted = false;
  std::string fingerprint;
};

// Runs one key exchange with `kex` / `hostKeyAlgorithm`, trusting `trusted`, and asks for
// "ssh-userauth" under the derived keys.
HandshakeResult Handshake(int port, const std::string& kex, const std::string& hostKeyAlgorithm,
                          const std::string& trustedBlob) {
  HandshakeResult result;
  TestTransport t(port);
  const std::string clientVersion = "SSH-2.0-PelorinKeyCheck_1.20";
  // Server lines before the one starting with "SSH-" are skipped.
  t.SendRaw(clientVersion + "\r\n");
  std::string serverVersion;
  do serverVersion = t.ReadLine();
  while (serverVersion.rfind("SSH-", 0) != 0);
  // The exact bytes of both KEXINIT payloads are kept because the exchange hash covers them.
  ByteString clientKexInit = KexInit(kex, hostKeyAlgorithm);
  t.SendPacket(clientKexInit);
  ByteString serverKexInit = t.ReadPacket();
  if (serverKexInit[0] != 20) throw std::runtime_error("no KEXINIT");

  // Any method name containing sha256 hashes with SHA-256; every other method uses SHA-1.
  const bool sha256 = kex.find("sha256") != std::string::npos;
  const TDigest::Kind hash = sha256 ? TDigest::kSHA256 : TDigest::kSHA1;
  ByteString hostKey, signature, kMpint, h;
  // Captures by reference, so texts() sees hostKey once the server's reply has filled it in.
  auto texts = [&] {
    return TSSHExchangeTexts{clientVersion, serverVersion, clientKexInit, serverKexInit, hostKey};
  };
  bool fixedGroup = false;
  // RSA exchange: the server sends K_S and a transient key, the client sends a secret encrypted
  // under that key, and the server replies with the signature over H.
  if (kex.rfind("rsa", 0) == 0) {
    ByteString pubkey = t.ReadPacket();
    TSSHWireReader r(pubkey);
    if (r.Byte() != 30) throw std::runtime_error("no KEXRSA_PUBKEY");
    hostKey = r.String();
    ByteString transient = r.String();
    TSSHRsaExchangeSecret secret;
    if (MakeRsaExchangeSecret(transient, hash, secret) != TSSHKexOutcome::kOk)
      throw std::runtime_error("K_T refused");
    kMpint = secret.KMpint;
    h = RsaExchangeHash(hash, texts(), transient, secret.EncryptedSecret, kMpint);
    t.SendPacket(ByteString(1, '\x1F') + WriteString(secret.EncryptedSecret));
    ByteString donePayload = t.ReadPacket();
    TSSHWireReader done(donePayload);
    if (done.Byte() != 32) throw std::runtime_error("no KEXRSA_DONE");
    signature = done.String();
  } else {
    ByteString p, g, reply;
    std::uint8_t replyCode;
    // Group exchange sends the minimum, preferred and maximum group sizes, and the returned group
    // must pass CheckExchangeGroup before use.
    if (kex.find("group-exchange") != std::string::npos) {
      t.SendPacket(ByteString(1, '\x22') + U32(kGexMinimumBits) + U32(kGexPreferredBits) +
                   U32(kGexMaximumBits));
      ByteString groupPayload = t.ReadPacket();
      TSSHWireReader group(groupPayload);
      if (group.Byte() != 31) throw std::runtime_error("no GEX_GROUP");
      p = group.MPInt(), g = group.MPInt();
      if (CheckExchangeGroup(p, g) != TSSHKexOutcome::kOk)
        throw std::runtime_error("group refused");
      replyCode = 33;
    } else {
      const TSSHDHGroup& fixed =
          kex.find("group14") != std::string::npos ? SSHGroup14() : SSHGroup1();
      p = fixed.P, g = fixed.G;
      replyCode = 31;
      fixedGroup = true;
    }
    TSSHDiffieHellman dh(p, g);
    // Group exchange sends message 32 and expects reply 33, while fixed groups send 30 and expect
    // 31.
    t.SendPacket(ByteString(1, char(replyCode == 33 ? 32 : 30)) + WriteMPInt(dh.E()));
    ByteString rPayload = t.ReadPacket();
    TSSHWireReader r(rPayload);
    if (r.Byte() != replyCode)
      throw std::runtime_error("no DH reply: " + ToHex(ByteString(r.Rest()).substr(0, 200)));
    hostKey = r.String();
    ByteString f = r.MPInt();
    signature = r.String();
    if (dh.ComputeSecret(f, kMpint) != TSSHKexOutcome::kOk) throw std::runtime_error("f refused");
    // The group-exchange hash also covers the requested sizes and p and g.
    h = fixedGroup ? FixedGroupExchangeHash(hash, texts(), dh.E(), f, kMpint)
                   : GroupExchangeHash(hash, texts(), kGexMinimumBits, kGexPreferredBits,
                                       kGexMaximumBits, p, g, dh.E(), f, kMpint);
  }

  TSSHHostKeyBlob blob;
  result.hostKey = ReadHostKeyBlob(hostKey, hostKeyAlgorithm, blob);
  if (result.hostKey != TSSHKexOutcome::kOk) return result;
  // The storage knows only trustedBlob; the import result is not checked.
  TKvSSHMemoryKeyStorage trusted;
  TKvSSHKey trustedKey, serverKey, rsaExchangeKey;
  trustedKey.ImportPublicKey("", trustedBlob);
  trusted.Add(trustedKey);
  bool asked = false;  // the handler runs only for keys the storage does not know
  // The handler leaves validate unchanged, so an unknown key keeps whatever default the storage
  // path gives it.
  auto handler = [&](TKvSSHKey&, bool&) { asked = true; };
  if (kex.rfind("rsa", 0) == 0) {
    // For RSA exchange, the host key check returns a separate rsaExchangeKey, and the signature
    // over H is verified against it only if the check passed.
    result.signature = CheckRsaExchangeHostKey(hostKey, hostKeyAlgorithm, &trusted, handler,
                                               serverKey, rsaExchangeKey);
    if (result.signature == TSSHKexOutcome::kOk)
      result.signature = VerifyRsaExchangeSignature(rsaExchangeKey, h, signature);
  } else {
    result.signature = CheckExchangeHostKey(hostKey, blob, hostKeyAlgorithm, h, signature,
                                            fixedGroup, &trusted, handler, serverKey);
  }
  // Accepted means the storage knew the key: the handler was never asked and trust was not
  // refused.
  result.accepted = !asked && result.signature != TSSHKexOutcome::kHostKeyNotVerifiable;
  // Taken even on failure, so the rejection test can see which key was presented.
  result.fingerprint = SHA256Fingerprint(serverKey.PublicKeyBlob);
  if (result.signature != TSSHKexOutcome::kOk) return result;

  t.SendPacket(ByteString(1, '\x15'));
  // Both sides exchange NEWKEYS before switching to the derived keys.
  if (t.ReadPacket() != ByteString(1, '\x15')) throw std::runtime_error("no NEWKEYS");
  TSSHSessionKeys keys;
  // H also serves as the session identifier because this is the first exchange. Keys and IVs are
  // 16 bytes for AES-128 and MAC keys are 20 bytes for SHA-1.
  DeriveSessionKeys(hash, kMpint, h, h, TSSHKeyLengths{16, 16, 16, 16, 20, 20}, keys);
  t.StartEncryption(keys);
  t.SendPacket(ByteString(1, '\x05') + WriteString("ssh-userauth"));
  ByteString acceptPayload = t.ReadPacket();
  TSSHWireReader accept(acceptPayload);
  // An accept that echoes the service name shows that keys derived in both directions match the
  // server's.
  result.serviceAccepted = accept.Byte() == 6 && accept.String() == "ssh-userauth";
  return result;
}

struct Method {
  std::string kex, hostKey;
};

// Each method runs on a fresh connection. The trusted blob is the expected host key for the
// negotiated key type, so every handshake must be accepted without the handler.
void ExpectHandshakes(int port, const std::vector<Method>& methods,
                      const std::function<const testing::PeerKey&(PeerKeyType)>& hostKeyOf) {
  for (const auto& m : methods) {
    SCOPED_TRACE(m.kex + " / " + m.hostKey);
    const auto& expected = hostKeyOf(m.hostKey == "ssh-rsa" ? PeerKeyType::Rsa : PeerKeyType::Dsa);
    HandshakeResult r = Handshake(port, m.kex, m.hostKey, expected.publicKeyBlob);
    EXPECT_EQ(r.hostKey, TSSHKexOutcome::kOk);
    EXPECT_EQ(r.fingerprint, expected.sha256Fingerprint);
    EXPECT_TRUE(r.accepted);
    EXPECT_EQ(r.signature, TSSHKexOutcome::kOk);
    EXPECT_TRUE(r.serviceAccepted);
  }
}

TEST(KexHandshake, OpenSshEveryDiffieHellmanMethodAndHostKey) {
  testing::SshdPeer sshd;
  std::vector<Method> methods;
  // Four exchange methods times two host key types gives eight handshakes.
  for (const char* kex :
       {"diffie-hellman-group1-sha1", "diffie-hellman-group14-sha1",
        "diffie-hellman-group-exchange-sha1", "diffie-hellman-group-exchange-sha256"})
    for (const char* hostKey : {"ssh-rsa", "ssh-dss"}) methods.push_back({kex, hostKey});
  ExpectHandshakes(sshd.Port(), methods,
                   [&](PeerKeyType t) -> const testing::PeerKey& { return sshd.HostKey(t); });
}

TEST(KexHandshake, DropbearGroup14) {
  testing::DropbearPeer dropbear;
  ExpectHandshakes(
      dropbear.Port(),
      {{"diffie-hellman-group14-sha1", "ssh-rsa"}, {"diffie-hellman-group14-sha1", "ssh-dss"}},
      [&](PeerKeyType t) -> const testing::PeerKey& { return dropbear.HostKey(t); });
}

TEST(KexHandshake, RsaKeyExchangeAgainstTheTestServerHalf) {
  testing::ParamikoOptions options;
  options.kex = "rsa1024-sha1,rsa2048-sha256";
  testing::ParamikoPeer server(options);
  ExpectHandshakes(
      server.Port(),
      {{"rsa1024-sha1", "ssh-rsa"}, {"rsa2048-sha256", "ssh-rsa"}, {"rsa1024-sha1", "ssh-dss"}},
      [&](PeerKeyType t) -> const testing::PeerKey& { return server.HostKey(t); });
}

// A key the storage does not know, with a handler that leaves Validate unchanged, is rejected.
TEST(KexHandshake, UntrustedKeyIsRejectedByTheStorage) {
  testing::SshdPeer sshd;
  // The storage trusts only the DSA key while RSA is negotiated, so the handler is asked, leaves
  // the key rejected, and the exchange stops before NEWKEYS.
  HandshakeResult r = Handshake(sshd.Port(), "diffie-hellman-group14-sha1", "ssh-rsa",
                                sshd.HostKey(PeerKeyType::Dsa).publicKeyBlob);
  EXPECT_EQ(r.hostKey, TSSHKexOutcome::kOk);
  EXPECT_FALSE(r.accepted);
  EXPECT_EQ(r.signature, TSSHKexOutcome::kHostKeyNotVerifiable);
  EXPECT_EQ(r.fingerprint, sshd.HostKey(PeerKeyType::Rsa).sha256Fingerprint)
      << "the presented key is kept";
  EXPECT_FALSE(r.serviceAccepted);
}

}  // namespace
}  // namespace pelorin
