// The SSH client engine against an in-memory server that completes real key exchanges (RSA
// key exchange "rsa1024-sha1": a transient key, the client's encrypted secret decrypted, the
// exchange hash signed with the server's RSA host key, keys derived and switched on both
// sides; the server's private-key operations are OpenSSL's, so that an exchange is cheap),
// with fuzzer-chosen messages slipped in at every stage: before the server's KEXINIT, during
// the exchange, between the two NEWKEYS, during authentication, on an open channel, and
// in a re-exchange before the server's reply (where a NEWKEYS would come before our exchange
// was verified) and between its two NEWKEYS. Oracles, each an abort():
//   - nothing but transport and key-exchange messages leaves before the server's first
//     NEWKEYS has been taken (no SERVICE_REQUEST, USERAUTH_REQUEST or channel message), and
//     the password never appears in clear in what is sent;
//   - every packet the client sends parses under the keys it must use at that moment;
//   - no channel data is accepted beyond the window granted on the wire (plus the tenth of
//     the largest window that the engine tolerates);
//   - memory stays under libFuzzer's -rss_limit_mb / -malloc_limit_mb (run with them).
// Input: byte 0 options (bits 0-1 cipher, bit 2 MAC, bit 3 re-exchange, bit 4 the consumer
// returns window itself, bit 5 reads of 7 bytes (a long body in two), bit 6 ... but never
// returns any), byte 1 the channel's send window as a power of two, then pieces: a stage
// byte (0..8), a two-byte length and the payload. A payload 0xFE n stands for CHANNEL_DATA
// of n * 512 bytes on the channel, so that short inputs can reach the window's end.
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSSHServer.h"
#include "ssh/kex/SSHKeyExchange.h"
#include "ssh/keys/QBSSHKeyStorage.h"
#include "ssh/wire/WireEncoding.h"
#include "tests/ssh/peer/ScriptedSSHPeer.h"

using namespace pelorin;
using namespace pelorin::fuzzing;
using namespace pelorin::testing;

namespace {

constexpr const char* kHostKeyPem =
    "-----BEGIN RSA PRIVATE KEY-----\n"
    "MIICXQIBAAKBgQC840TTdtm5kvYtOcjTnnFSAx8PjjURcgS91r7R20mnqKUHxMnY\n"
    "vYOoRRGObr7VDAIOK1D/MyeBfwDzQ55AzffdTr8wVfio11kkUVfbNr7VshZfhyjk\n"
    "ZUc6GPDjE8H9KInruIU9AW20skyr5DD8f6wAmsfV+J14WCQBigR+JU10wQIDAQAB\n"
    "AoGAKp8NtLmov1sN+X6EdlvWLi9OHvBzwQ/9Seje/fOBVzeSpYIeGa4Juzp6j60l\n"
    "mmUvQYs8p5kfXPUPfdTQLMdNGlucJzvN+kXnpmswLeBJAMFfz5B/YjjID4nBqerK\n"
    "qcIHifV5rNC7e0SRfxE9to/cjYsrh//JWnXljPoXO/iY3RECQQDgZvMLC+3/YOGo\n"
    "15kVnBR/n2eFLnDtP3xpKL6+JNMKs237Pw7LDSY2TBsb+ZhDfE3SpmeKL83BUiUm\n"
    "h+B+PznfAkEA13wg5x8JBg3KQrwRX2ge2Eworo5P37hhWeWTrEyNreo57jynfRJP\n"
    "MXsi16UCpCOOXQ8GyGyFAHzqlxImaj5lXwJBAL44Rpn8mNi8RU2cxNW+otm0REpv\n"
    "HabfBBUYRuhjysntY7NwtpeFI/ku9mP2Zg3+1vFTwb0v3Jidi4Rn9fLOob0CQBp3\n"
    "4srA4yjdNMTxuOiRL4i+Ahk+3czLJxoVuwfk91ovdSIwTRptz1ByoZr/Z82lmG0R\n"
    "1XF08vlWXrJjxlgyhd0CQQCrHBWzKplaPclqM3C29cAaA1K39dMkA4uu4CK1gdgl\n"
    "W3Ol1dVowsWxmAlpWWuVseQ5seDbX2HOqauTcJ7GLdqO\n"
    "-----END RSA PRIVATE KEY-----\n";

constexpr std::string_view kPassword = "secret-fuzz-password";
constexpr std::string_view kCiphers[] = {"aes128-ctr", "aes128-cbc", "3des-cbc", "aes256-ctr"};
constexpr std::string_view kMacs[] = {"hmac-sha1", "hmac-sha2-256"};
constexpr int kStages = 9;
constexpr std::uint32_t kServerChannel = 7;
constexpr std::uint32_t kInitialWindow = 32768;  // what the client grants in its CHANNEL_OPEN
constexpr int kWholeReadsAbove = 512;            // with split reads: see Harness

[[noreturn]] void Violation(const char* what) {
  std::fprintf(stderr, "oracle: %s\n", what);
  std::abort();
}

// string "ssh-rsa", mpint e, mpint n of an OpenSSL RSA key.
ByteString RsaBlob(EVP_PKEY* key) {
  const auto mpint = [key](const char* name) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) std::abort();
    ByteString magnitude(std::size_t(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(magnitude.data()));
    BN_free(bn);
    return WriteMPInt(magnitude);
  };
  return WriteString("ssh-rsa") + mpint(OSSL_PKEY_PARAM_RSA_E) + mpint(OSSL_PKEY_PARAM_RSA_N);
}

// The server's keys, made once per process.
struct ServerKeys {
  EVP_PKEY* host = nullptr;
  EVP_PKEY* transient = nullptr;
  ByteString hostBlob, transientBlob;
  ServerKeys() {
    BIO* bio = BIO_new_mem_buf(kHostKeyPem, -1);
    host = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    transient = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{1024});
    if (host == nullptr || transient == nullptr) std::abort();
    hostBlob = RsaBlob(host);
    transientBlob = RsaBlob(transient);
  }
};
const ServerKeys& Keys() {
  static const ServerKeys* keys = new ServerKeys;  // lives as long as the process
  return *keys;
}

// The server's private-key results by their input, bounded. The fuzzing build's client makes
// its cookies and RSA-exchange secret without randomness, so the same ciphertexts and
// exchange hashes come back run after run; a result depends on its input alone, so runs stay
// independent of each other.
class TResultMemo {
 public:
  template <typename Compute>
  ByteString Get(std::string_view input, Compute compute) {
    if (auto found = results_.find(input); found != results_.end()) return found->second;
    ByteString result = compute(input);
    if (results_.size() >= 64) results_.clear();
    results_.emplace(ByteString(input), result);
    return result;
  }

 private:
  std::map<ByteString, ByteString, std::less<>> results_;
};

ByteString DecryptOnce(std::string_view secret) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(Keys().transient, nullptr);
  ByteString out(256, '\0');
  std::size_t length = out.size();
  const bool ok =
      ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1()) == 1 &&
      EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &length,
                       reinterpret_cast<const unsigned char*>(secret.data()), secret.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) throw std::runtime_error("secret");
  out.resize(length);
  return out;
}

ByteString Decrypt(std::string_view secret) {
  static TResultMemo* memo = new TResultMemo;  // lives as long as the process
  return memo->Get(secret, DecryptOnce);
}

// "ssh-rsa" signature blob over `data` (PKCS #1 v1.5 with SHA-1).
ByteString SignOnce(std::string_view data) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ByteString signature(256, '\0');
  std::size_t length = signature.size();
  const bool ok =
      ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, Keys().host) == 1 &&
      EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) std::abort();
  signature.resize(length);
  return WriteString("ssh-rsa") + WriteString(signature);
}

ByteString Sign(std::string_view data) {
  static TResultMemo* memo = new TResultMemo;
  return memo->Get(data, SignOnce);
}

struct Harness {
  TSSHClientUnderTest client;
  TScriptedSSHPeer peer{client};
  TKvSSHTunnelList list;
  TKvLocalPortForwardSSHTunnel tunnel;
  TKexInitLists lists;
  std::vector<bool> sentUnderServerKeys;  // per OnSend: had the client taken the server's NEWKEYS
  bool manualWindow = false, holdWindow = false, splitReads = false;
  ByteString sessionId;
  // Window bookkeeping from the wire.
  std::uint64_t granted = 0, accepted = 0, largestWindow = 0;
  // The client's side of new keys, switched on at its NEWKEYS.
  TSSHDirectionKeys pendingC2S;
  int pendingCipher = 0, pendingMac = 0;
  bool switchAtNewKeys = false;

  Harness() {
    client.AutoAdjustCiphers = false;
    client.KexAlgorithms[SSH_KEX_RSA1024_SHA1].Enabled = true;
    client.UserName = "fuzz";
    client.Password = std::string(kPassword);
    client.AuthenticationTypes = SSH_AUTH_PASSWORD | SSH_AUTH_KEYBOARD;
    client.OnKeyValidate = [](TKvSSHClass&, TKvSSHKey&, bool& validate) { validate = true; };
    client.OnAuthenticationKeyboard =
        [](TKvSSHClass&, const std::vector<std::string>& prompts, const std::vector<bool>&,
           std::vector<std::string>& responses) { responses.assign(prompts.size(), "answer"); };
    // Split reads: 7 bytes at a time, so that headers, bodies and MACs arrive in awkward
    // pieces. A request for a long body (bulk channel data) is met in two reads, all but its
    // last 7 bytes and then those: more 7-byte reads would take the same path, and the
    // thousands a bulk packet needed made such inputs the slowest by far.
    const auto receive = client.OnReceive;
    client.OnReceive = [this, receive](TKvSSHClass& sender, void* buffer, int maxSize,
                                       int& written) {
      if (splitReads) maxSize = maxSize > kWholeReadsAbove ? maxSize - 7 : std::min(maxSize, 7);
      receive(sender, buffer, maxSize, written);
    };
    const auto record = client.OnSend;
    client.OnSend = [this, record](TKvSSHClass& sender, const void* buffer, int size) {
      const std::string_view bytes(static_cast<const char*>(buffer), std::size_t(size));
      if (bytes.find(kPassword) != std::string_view::npos) Violation("password in clear");
      sentUnderServerKeys.push_back(client.EncryptionInForce());
      record(sender, buffer, size);
    };
    client.SetTunnelList(&list);
    tunnel.SetTunnelList(&list);
    tunnel.ToHost = "target.example";
    tunnel.ToPort = 80;
    tunnel.OnOpen = [this](TKvCustomSSHTunnel&, TKvSSHTunnelConnection& c) {
      auto& channel = static_cast<TKvSSHClientTunnelConnection&>(c);
      channel.ManualWindowReturn = manualWindow;
      channel.OnData = [this](TKvSSHTunnelConnection& ch, const void*, int n) { Accept(ch, n); };
      channel.OnExtendedData = [this](TKvSSHTunnelConnection& ch, const void*, int n) {
        Accept(ch, n);
      };
      channel.SendData("GET / HTTP/1.0\r\n\r\n", 18);
    };
  }

  void Accept(TKvSSHTunnelConnection& channel, int n) {
    Drain();  // the grants the client sent before handing these bytes on
    accepted += std::uint64_t(n);
    if (accepted > granted + largestWindow / 10)
      Violation("channel data beyond the granted window");
    if (manualWindow && !holdWindow)
      static_cast<TKvSSHClientTunnelConnection&>(channel).ReturnWindow(std::uint32_t(n));
  }

  void Grant(std::uint64_t bytes) {
    granted += bytes;
    largestWindow = std::max(largestWindow, granted > accepted ? granted - accepted : 0);
  }

  // Parses every packet the client sent since the last call; returns their payloads.
  std::vector<ByteString> Drain() {
    std::vector<ByteString> out;
    while (peer.Unread() > 0) {
      const bool underServerKeys = sentUnderServerKeys.at(peer.Sends().size() - peer.Unread());
      ByteString p;
      try {
        p = peer.NextPacket();
      } catch (const std::exception&) {
        Violation("a client packet does not parse under the keys in force");
      }
      const std::uint8_t number = std::uint8_t(p.at(0));
      if (!underServerKeys &&
          (number == SSH_MSG_SERVICE_REQUEST || number >= SSH_MSG_USERAUTH_REQUEST))
        Violation("authentication or connection message before the server's NEWKEYS");
      if (number == SSH_MSG_CHANNEL_OPEN) Grant(kInitialWindow);
      if (number == SSH_MSG_CHANNEL_WINDOW_ADJUST && p.size() >= 9 &&
          ReadUINT32(std::string_view(p).substr(1)) == kServerChannel)
        Grant(ReadUINT32(std::string_view(p).substr(5)));
      if (number == SSH_MSG_NEWKEYS && switchAtNewKeys) {
        peer.SetIncomingKeys(pendingCipher, pendingMac, pendingC2S);
        switchAtNewKeys = false;
      }
      out.push_back(std::move(p));
    }
    return out;
  }

  bool Closed() const { return client.SessionState() == TSSHSessionState::Closed; }

  // The server's messages go out in clear until its first NEWKEYS; the peer's one protection
  // switch also governs how it reads the client, so it is off only while framing.
  void Send(std::string_view payload, bool clear) {
    if (clear) peer.SetProtection(false);
    if (payload.size() == 2 && std::uint8_t(payload[0]) == 0xFE)
      peer.SendPacket(ByteString(1, char(SSH_MSG_CHANNEL_DATA)) + WriteUINT32(1) +
                      WriteString(ByteString(std::size_t(std::uint8_t(payload[1])) * 512, 'd')));
    else
      peer.SendPacket(payload);
    if (clear) peer.SetProtection(true);
    peer.Pump();
  }
  bool SendAll(const std::vector<std::string_view>& pieces, bool clear) {
    for (std::string_view piece : pieces) {
      Send(piece, clear);
      Drain();
      if (Closed()) return false;
    }
    return true;
  }

  // One whole RSA key exchange from the server's KEXINIT; `before` goes in ahead of the
  // transient key, `between` between the client's NEWKEYS and the server's.
  bool Exchange(bool first, const std::vector<std::string_view>& before,
                const std::vector<std::string_view>& between) {
    Send(TScriptedSSHPeer::KexInitPayload(lists), first);
    Drain();
    if (Closed() || !SendAll(before, first)) return false;
    Send(ByteString(1, char(SSH_MSG_KEXDH_INIT)) + WriteString(Keys().hostBlob) +
             WriteString(Keys().transientBlob),
         first);
    ByteString encrypted;
    for (const ByteString& p : Drain())
      if (p[0] == char(SSH_MSG_KEXDH_REPLY))
        encrypted = TSSHWireReader(std::string_view(p).substr(1)).String();
    if (Closed() || encrypted.empty()) return false;
    ByteString kMpint;
    try {
      kMpint = Decrypt(encrypted);
    } catch (const std::exception&) {
      Violation("the client's secret does not decrypt");
    }
    const TSSHExchangeTexts texts{client.ClientVersionString(), client.ServerVersionString(),
                                  client.ClientKexInit(), client.ServerKexInit(), Keys().hostBlob};
    const ByteString h =
        RsaExchangeHash(TDigest::kSHA1, texts, Keys().transientBlob, encrypted, kMpint);
    if (first) sessionId = h;
    const TSSHNegotiatedAlgorithms& n = client.Negotiated();
    const auto length = [](int v) { return std::size_t(std::max(v, 0)); };
    const TSSHKeyLengths lengths{length(kSSHCiphers[std::size_t(n.CipherOut)].blockLength),
                                 length(kSSHCiphers[std::size_t(n.CipherIn)].blockLength),
                                 length(kSSHCiphers[std::size_t(n.CipherOut)].keyLength),
                                 length(kSSHCiphers[std::size_t(n.CipherIn)].keyLength),
                                 length(kSSHMacs[std::size_t(n.MacOut)].keyLength),
                                 length(kSSHMacs[std::size_t(n.MacIn)].keyLength)};
    TSSHSessionKeys keys;
    DeriveSessionKeys(TDigest::kSHA1, kMpint, h, sessionId, lengths, keys);
    pendingC2S = {keys.KeyClientToServer, keys.IVClientToServer, keys.MacClientToServer};
    pendingCipher = n.CipherOut;
    pendingMac = n.MacOut;
    switchAtNewKeys = true;
    Send(ByteString(1, char(SSH_MSG_KEX_DH_GEX_INIT)) + WriteString(Sign(h)), first);
    Drain();
    if (Closed() || switchAtNewKeys) return false;  // no NEWKEYS from the client
    if (!SendAll(between, first)) return false;
    Send(ByteString(1, char(SSH_MSG_NEWKEYS)), first);  // under the old keys, then switch
    peer.SetOutgoingKeys(n.CipherIn, n.MacIn,
                         {keys.KeyServerToClient, keys.IVServerToClient, keys.MacServerToClient});
    Drain();
    return !Closed();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // libFuzzer's first call, with an empty input, counts no coverage: what the fuzzing build
  // makes once per process (the RSA-exchange secret) is left to the first counted run.
  if (size == 0) return 0;
  TFuzzInput input(data, size);
  const std::uint8_t options = input.Byte();
  const std::uint32_t window = std::uint32_t(1) << (input.Byte() % 31);
  std::vector<std::string_view> pieces[kStages];
  while (!input.Empty()) {
    const int stage = input.Byte() % kStages;
    pieces[stage].push_back(input.Piece());
  }

  Harness h;
  h.manualWindow = options & 0x10;
  h.holdWindow = options & 0x40;
  h.splitReads = options & 0x20;
  h.lists.Kex = "rsa1024-sha1";
  h.lists.HostKey = "ssh-rsa";
  h.lists.CipherC2S = h.lists.CipherS2C = std::string(kCiphers[options & 3]);
  h.lists.MacC2S = h.lists.MacS2C = std::string(kMacs[(options >> 2) & 1]);
  h.client.Open();
  h.peer.Identify();
  h.peer.SetProtection(true);  // no keys on either side yet: still clear
  h.Drain();
  if (!h.SendAll(pieces[0], true)) return 0;
  if (!h.Exchange(true, pieces[1], pieces[2])) return 0;

  // Authentication under the keys, stages 3 to 5 slipped in before each answer.
  if (!h.SendAll(pieces[3], false)) return 0;
  h.Send(ByteString(1, char(SSH_MSG_SERVICE_ACCEPT)) + WriteString("ssh-userauth"), false);
  h.Drain();
  if (h.Closed() || !h.SendAll(pieces[4], false)) return 0;
  h.Send(
      ByteString(1, char(SSH_MSG_USERAUTH_FAILURE)) + WriteString("password") + WriteBoolean(false),
      false);
  h.Drain();
  if (h.Closed() || !h.SendAll(pieces[5], false)) return 0;
  h.Send(ByteString(1, char(SSH_MSG_USERAUTH_SUCCESS)), false);
  h.Drain();
  if (h.Closed() || !h.client.Active()) return 0;

  // A channel, then stage 6 on it.
  h.tunnel.Open(nullptr);
  h.Drain();
  h.Send(ByteString(1, char(SSH_MSG_CHANNEL_OPEN_CONFIRMATION)) + WriteUINT32(1) +
             WriteUINT32(kServerChannel) + WriteUINT32(window) + WriteUINT32(32768),
         false);
  h.Drain();
  if (h.Closed() || !h.SendAll(pieces[6], false)) return 0;

  // A re-exchange started by the server, stage 8 before its reply, stage 7 between its two
  // NEWKEYS.
  if (options & 0x08) {
    if (!h.Exchange(false, pieces[8], pieces[7])) return 0;
    h.Send(ByteString(1, char(SSH_MSG_CHANNEL_DATA)) + WriteUINT32(1) +
               WriteString("after the re-exchange"),
           false);
    h.Drain();
  }
  return 0;
}
