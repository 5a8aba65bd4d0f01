// The engine's first handshake with real servers over loopback sockets: identification,
// negotiation, key exchange, host key check, NEWKEYS and SERVICE_ACCEPT "ssh-userauth" under
// the new keys. Against OpenSSH every key exchange, host key, cipher and MAC it shares with us
// is met in turn (one category restricted at a time on the client, one sshd for the suite);
// Dropbear with its offer; the paramiko script server for plain "zlib", a re-exchange it
// starts itself, the older ciphers and the RSA key exchange; and the failure endings
// (rejected key, missing handler) with the DISCONNECT the server logs.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ssh/SSHError.h"
#include "ssh/keys/QBSSHKeyStorage.h"
#include "ssh/wire/WireEncoding.h"
#include "tests/ssh/handshake/SSHSocketDriver.h"
#include "tests/ssh/peer/ScriptedSSHPeer.h"
#include "tests/support/Peers.h"

namespace pelorin::testing {
namespace {

// The four KEXINIT categories a test narrows one at a time; Restrict, Negotiated and the
// SCOPED_TRACE labels all switch on it.
enum class Category { Kex, HostKey, Cipher, Mac };

// Gives the label used in SCOPED_TRACE. The trailing empty string is only reached for a value
// outside the four enumerators.
const char* CategoryName(Category c) {
  switch (c) {
    case Category::Kex:
      return "kex";
    case Category::HostKey:
      return "host key";
    case Category::Cipher:
      return "cipher";
    case Category::Mac:
      return "mac";
  }
  return "";
}

// Linear search that asks `names` for the name at each position. It returns the first matching
// position, or -1 when no entry matches, so Restrict can refuse an unknown name.
template <typename Table, typename Names>
int IndexOf(const Table& table, std::string_view name, Names names) {
  for (std::size_t i = 0; i < table.size(); ++i)
    if (names(i) == name) return int(i);
  return -1;
}
// Gives a name's position in the engine's static tables. Restrict uses that same number to index
// the engine's own enable tables, and Negotiated reads the tables at the engine's reported index,
// so the engine's tables are taken to follow this order.
int KexIndex(std::string_view n) {
  return IndexOf(kSSHKexAlgorithms, n, [](std::size_t i) { return kSSHKexAlgorithms[i].name; });
}
int HostKeyIndex(std::string_view n) {
  return IndexOf(kSSHPublicKeyAlgorithms, n,
                 [](std::size_t i) { return kSSHPublicKeyAlgorithms[i].name; });
}
int CipherIndex(std::string_view n) {
  return IndexOf(kSSHCiphers, n, [](std::size_t i) { return kSSHCiphers[i].name; });
}
int MacIndex(std::string_view n) {
  return IndexOf(kSSHMacs, n, [](std::size_t i) { return kSSHMacs[i].name; });
}

// A client that speaks SSH-2 only, with every exchange method it can run and the given host
// keys trusted.
struct Client {
  // The engine under test. It keeps a pointer to `trusted`, set by SetTrustedKeys in the
  // constructor.
  TSSHClientUnderTest engine;
  // The host keys the engine accepts when no OnKeyValidate handler is set, filled from the peer's
  // public key blobs.
  TKvSSHMemoryKeyStorage trusted;

  // Copies of one Client can't be told apart, so each handshake in ExpectEachShared builds a fresh
  // one. Restrictions from an earlier name therefore never carry over.
  explicit Client(const std::vector<const PeerKey*>& hostKeys) {
    engine.Versions = {qbSSH2};
    // With adjustment off, the enable flags set here and in Restrict are the offer exactly as
    // sent.
    engine.AutoAdjustCiphers = false;
    engine.UserName = kTestUser;
    engine.Password = kTestPassword;
    // Switches these three exchange methods on in addition to the engine's defaults. This lets a
    // server whose offer holds only one of them, such as the paramiko RSA exchange run, still find
    // a match.
    for (int kex : {SSH_KEX_DH_GEX_SHA256, SSH_KEX_RSA1024_SHA1, SSH_KEX_RSA2048_SHA256})
      engine.KexAlgorithms[std::size_t(kex)].Enabled = true;
    for (const PeerKey* key : hostKeys) {
      TKvSSHKey k;
      // A blob that doesn't import throws, so a broken fixture stops the test at construction
      // instead of producing a host key rejection.
      if (k.ImportPublicKey("", key->publicKeyBlob) != SSH_KEY_SUCCESS)
        throw std::runtime_error("host key blob");
      trusted.Add(k);
    }
    // Goes last, after every key is added.
    engine.SetTrustedKeys(&trusted);
  }

  // Only `name` stays enabled in its category.
  void Restrict(Category category, std::string_view name) {
    // Leaves exactly one entry enabled. For example, index 2 in a five-entry table gives false,
    // false, true, false, false. A -1 from the lookup throws instead of disabling the whole
    // category.
    const auto only = [](auto& table, int index) {
      if (index < 0) throw std::runtime_error("unknown algorithm");
      for (std::size_t i = 0; i < table.size(); ++i) table[i].Enabled = int(i) == index;
    };
    // Each case touches only its own table, so two calls narrow two categories, as in the group
    // exchange and RSA exchange tests. Mac also switches off the three AEAD ciphers, so narrowing
    // the cipher to one of those before narrowing the MAC would leave no cipher enabled.
    switch (category) {
      case Category::Kex:
        only(engine.KexAlgorithms, KexIndex(name));
        break;
      case Category::HostKey:
        only(engine.PublicKeyAlgorithms, HostKeyIndex(name));
        break;
      case Category::Cipher:
        only(engine.CipherAlgorithms, CipherIndex(name));
        break;
      case Category::Mac:
        only(engine.MacAlgorithms, MacIndex(name));
        // An authenticated cipher would leave the MAC unused.
        for (int aead :
             {SSH_CIPHER_CHACHA20_POLY1305, SSH_CIPHER_AES128_GCM, SSH_CIPHER_AES256_GCM})
          engine.CipherAlgorithms[std::size_t(aead)].Enabled = false;
        break;
    }
  }

  // Maps the engine's negotiated indices back to names; it is meaningful only after a key
  // exchange. For ciphers and MACs it reports the outgoing direction only.
  std::string Negotiated(Category category) const {
    const TSSHNegotiatedAlgorithms& n = engine.Negotiated();
    switch (category) {
      case Category::Kex:
        return std::string(kSSHKexAlgorithms[std::size_t(n.Kex)].name);
      case Category::HostKey:
        return std::string(kSSHPublicKeyAlgorithms[std::size_t(n.HostKey)].name);
      case Category::Cipher:
        return std::string(kSSHCiphers[std::size_t(n.CipherOut)].name);
      case Category::Mac:
        return std::string(kSSHMacs[std::size_t(n.MacOut)].name);
    }
    return "";
  }
};

// The names of one KEXINIT name-list that our table also has.
std::vector<std::string> Shared(std::string_view list, int (*index)(std::string_view)) {
  // Keeps the server's order and drops names our tables lack, so each kept name can be passed to
  // Restrict without throwing.
  std::vector<std::string> out;
  std::size_t pos = 0;
  // The `<=` lets the name after the last comma be read. For example, "a,,b" (size 4) gives "a" at
  // pos 0, an empty name at pos 2 that is skipped, then "b" at pos 3; pos then becomes 5 and the
  // loop ends. An empty list yields one empty name, which is skipped.
  while (pos <= list.size()) {
    // When no comma follows, find returns npos, and min turns that into the list's end.
    std::size_t comma = std::min(list.find(',', pos), list.size());
    std::string name(list.substr(pos, comma - pos));
    if (!name.empty() && index(name) >= 0) out.push_back(name);
    pos = comma + 1;
  }
  return out;
}

// The payload of a packet sent before encryption was in force.
ByteString PlainPayload(std::string_view packet) {
  // An SSH binary packet is uint32 packet_length, byte padding_length, payload, padding. For
  // example, length 12 with padding 4 gives a 7-byte payload starting at offset 5. This holds only
  // for packets sent before NEWKEYS, with nothing encrypted and no MAC after them.
  const std::uint32_t length = TSSHWireReader(packet).UINT32();
  // `at` throws on a packet shorter than five bytes instead of reading past it.
  const std::size_t padding = std::uint8_t(packet.at(4));
  return ByteString(packet.substr(5, length - 1 - padding));
}

// Filled even when the handshake fails, so the tests can print `why` and check the key that was
// presented.
struct Outcome {
  bool accepted = false;
  // The socket driver's Describe text, used as the failure message.
  std::string why;
  // SHA-256 fingerprint of the last host key the server presented, whether or not it was accepted.
  std::string fingerprint;
  // The server KEXINIT's ten name-lists in wire order. The tests read 0 for key exchange, 1 for
  // host key, 2 for client-to-server ciphers and 4 for client-to-server MACs. The lists stay empty
  // when the server's KEXINIT never arrived.
  std::array<ByteString, 10> serverLists;
};

// Every name other than "ssh-dss" and "ssh-ed25519" maps to the RSA key. That covers "ssh-rsa",
// "rsa-sha2-256" and "rsa-sha2-512", which all sign with the same RSA host key.
PeerKeyType HostKeyTypeOf(std::string_view algorithm) {
  return algorithm == "ssh-dss"       ? PeerKeyType::Dsa
         : algorithm == "ssh-ed25519" ? PeerKeyType::Ed25519
                                      : PeerKeyType::Rsa;
}

// One handshake up to SERVICE_ACCEPT; then closes the session.
Outcome Handshake(Client& client, int port) {
  Outcome o;
  // The driver connects in its constructor and detaches its callbacks when this function returns.
  TSSHSocketDriver driver(client.engine, port);
  o.accepted = driver.Handshake();
  o.why = driver.Describe();
  // Parsed only when the server's KEXINIT was received; a connection refused earlier leaves
  // serverLists empty.
  if (!client.engine.ServerKexInit().empty())
    o.serverLists = TScriptedSSHPeer::ParseKexInit(client.engine.ServerKexInit());
  o.fingerprint = SHA256Fingerprint(client.engine.ServerKey().EncodePublicKey());
  if (o.accepted) {
    EXPECT_TRUE(driver.Errors().empty()) << o.why;
    EXPECT_TRUE(client.engine.EncryptionInForce());
    const TSSHNegotiatedAlgorithms& n = client.engine.Negotiated();
    // The session identifier is the first exchange hash, so its length follows the exchange's
    // hash: 64 bytes for SHA-512, 32 for SHA-256, otherwise 20 for SHA-1.
    EXPECT_EQ(client.engine.SessionIdentifier().size(), n.KexHashSHA512   ? 64u
                                                        : n.KexHashSHA256 ? 32u
                                                                          : 20u);
  }
  // Closes while the driver is still alive, so whatever Close sends still reaches the socket
  // before the driver's destructor clears OnSend.
  client.engine.Close(false);
  return o;
}

// Every entry of the server's offer that we also have, one category at a time.
void ExpectEachShared(const std::vector<const PeerKey*>& hostKeys, int port, Category category,
                      const std::vector<std::string>& names,
                      const std::function<const PeerKey&(std::string_view)>& keyFor) {
  // One new connection to the same server per name. An empty `names` list checks nothing.
  for (const std::string& name : names) {
    SCOPED_TRACE(std::string(CategoryName(category)) + " " + name);
    Client client(hostKeys);
    client.Restrict(category, name);
    Outcome o = Handshake(client, port);
    EXPECT_TRUE(o.accepted) << o.why;
    // Besides being accepted, the named algorithm must be the one chosen; with one entry enabled,
    // any other choice would mean the restriction didn't apply.
    EXPECT_EQ(client.Negotiated(category), name);
    const std::string hostKey = client.Negotiated(Category::HostKey);
    // The host key is looked up by whichever signature algorithm was negotiated, which in
    // non-host-key categories is the server's pick among our defaults.
    EXPECT_EQ(o.fingerprint, keyFor(hostKey).sha256Fingerprint);
  }
}

// ---- OpenSSH ------------------------------------------------------------------------------

class OpenSshHandshake : public ::testing::Test {
 protected:
  // One sshd serves every test in this fixture, so its log accumulates across them.
  // RejectedHostKeyEndings searches that shared log.
  static void SetUpTestSuite() { sshd_ = std::make_unique<SshdPeer>(); }
  static void TearDownTestSuite() { sshd_.reset(); }

  // The RSA and DSA keys of this sshd are the ones Client trusts. The DSA key is there because
  // this server still offers "ssh-dss".
  static std::vector<const PeerKey*> HostKeys() {
    return {&sshd_->HostKey(PeerKeyType::Rsa), &sshd_->HostKey(PeerKeyType::Dsa)};
  }
  static const PeerKey& KeyFor(std::string_view algorithm) {
    return sshd_->HostKey(HostKeyTypeOf(algorithm));
  }
  static std::unique_ptr<SshdPeer> sshd_;
};
std::unique_ptr<SshdPeer> OpenSshHandshake::sshd_;

// No trusted storage is set here, so the OnKeyValidate handler alone decides, by fingerprint;
// `asked` proves the engine consulted it.
TEST_F(OpenSshHandshake, EngineDefaultPreferenceLists) {
  TSSHClientUnderTest engine;  // constructor defaults: key exchange 1..3, everything else on
  engine.Versions = {qbSSH2};
  bool asked = false;
  engine.OnKeyValidate = [&](TKvSSHClass&, TKvSSHKey& key, bool& validate) {
    asked = true;
    validate =
        SHA256Fingerprint(key.EncodePublicKey()) == KeyFor(key.AlgorithmName()).sha256Fingerprint;
  };
  TSSHSocketDriver driver(engine, sshd_->Port());
  // The first choices asserted below follow from our preference order, since the client's list
  // decides in SSH negotiation.
  ASSERT_TRUE(driver.Handshake()) << driver.Describe();
  EXPECT_TRUE(asked);
  // Our list decides: "curve25519-sha256" leads the default key-exchange list, "rsa-sha2-512"
  // the host keys this server has, "aes256-gcm@openssh.com" the ciphers.
  EXPECT_EQ(kSSHKexAlgorithms[std::size_t(engine.Negotiated().Kex)].name, "curve25519-sha256");
  EXPECT_EQ(kSSHPublicKeyAlgorithms[std::size_t(engine.Negotiated().HostKey)].name, "rsa-sha2-512");
  EXPECT_EQ(kSSHCiphers[std::size_t(engine.Negotiated().CipherOut)].name, "aes256-gcm@openssh.com");
  // Zero means no error was recorded during the handshake.
  EXPECT_EQ(engine.LastError(), 0);
}

TEST_F(OpenSshHandshake, EverySharedAlgorithmInTurn) {
  // A first handshake with the fuller Client offer, done only to capture the server's lists.
  Client probe(HostKeys());
  Outcome first = Handshake(probe, sshd_->Port());
  ASSERT_TRUE(first.accepted) << first.why;
  const auto& lists = first.serverLists;
  // Only names present in our tables are tried, since Restrict throws on any other.
  const std::vector<std::string> kex = Shared(lists[0], KexIndex),
                                 hostKeys = Shared(lists[1], HostKeyIndex),
                                 ciphers = Shared(lists[2], CipherIndex),
                                 macs = Shared(lists[4], MacIndex);
  // The legacy configuration must keep offering what the issue names.
  const auto expectOffered = [](const std::vector<std::string>& offer,
                                std::initializer_list<const char*> wanted) {
    for (const char* name : wanted)
      EXPECT_NE(std::find(offer.begin(), offer.end(), name), offer.end()) << name;
  };
  // These checks fail if the sshd configuration stops offering the legacy algorithms, before any
  // per-name handshake runs.
  expectOffered(kex,
                {"diffie-hellman-group1-sha1", "diffie-hellman-group14-sha1",
                 "diffie-hellman-group-exchange-sha1", "diffie-hellman-group-exchange-sha256"});
  expectOffered(hostKeys, {"ssh-rsa", "ssh-dss"});
  expectOffered(ciphers, {"aes128-ctr", "aes192-ctr", "aes256-ctr", "aes128-cbc", "aes192-cbc",
                          "aes256-cbc", "3des-cbc"});
  expectOffered(macs, {"hmac-sha1", "hmac-sha1-96", "hmac-md5", "hmac-md5-96", "hmac-sha2-256",
                       "umac-64@openssh.com", "umac-128@openssh.com"});

  // Four passes, each a full handshake per shared name.
  ExpectEachShared(HostKeys(), sshd_->Port(), Category::Kex, kex, KeyFor);
  ExpectEachShared(HostKeys(), sshd_->Port(), Category::HostKey, hostKeys, KeyFor);
  ExpectEachShared(HostKeys(), sshd_->Port(), Category::Cipher, ciphers, KeyFor);
  ExpectEachShared(HostKeys(), sshd_->Port(), Category::Mac, macs, KeyFor);
}

// ---- A stock OpenSSH server (its own default algorithms, RSA and Ed25519 host keys) -------

class StockOpenSshHandshake : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SshdOptions options;
    // Stock mode runs sshd with its own default algorithms instead of the legacy list.
    options.stock = true;
    sshd_ = std::make_unique<SshdPeer>(options);
  }
  static void TearDownTestSuite() { sshd_.reset(); }
  static std::vector<const PeerKey*> HostKeys() {
    return {&sshd_->HostKey(PeerKeyType::Rsa), &sshd_->HostKey(PeerKeyType::Ed25519)};
  }
  static const PeerKey& KeyFor(std::string_view algorithm) {
    return sshd_->HostKey(HostKeyTypeOf(algorithm));
  }
  static std::unique_ptr<SshdPeer> sshd_;
};
std::unique_ptr<SshdPeer> StockOpenSshHandshake::sshd_;

// Uses the engine's defaults apart from the SSH-2-only version, with the host key checked by
// fingerprint in the handler.
TEST_F(StockOpenSshHandshake, DefaultOfferIsAccepted) {
  TSSHClientUnderTest engine;  // the engine's own defaults
  engine.Versions = {qbSSH2};
  engine.OnKeyValidate = [&](TKvSSHClass&, TKvSSHKey& key, bool& validate) {
    validate =
        SHA256Fingerprint(key.EncodePublicKey()) == KeyFor(key.AlgorithmName()).sha256Fingerprint;
  };
  TSSHSocketDriver driver(engine, sshd_->Port());
  ASSERT_TRUE(driver.Handshake()) << driver.Describe() << "\n" << sshd_->Log();
  const TSSHNegotiatedAlgorithms& n = engine.Negotiated();
  // Both directions of the cipher are checked here, since a stock server could pick them
  // independently.
  EXPECT_EQ(kSSHKexAlgorithms[std::size_t(n.Kex)].name, "curve25519-sha256");
  EXPECT_EQ(kSSHPublicKeyAlgorithms[std::size_t(n.HostKey)].name, "ssh-ed25519");
  EXPECT_EQ(kSSHCiphers[std::size_t(n.CipherOut)].name, "aes256-gcm@openssh.com");
  EXPECT_EQ(kSSHCiphers[std::size_t(n.CipherIn)].name, "aes256-gcm@openssh.com");
  EXPECT_EQ(engine.LastError(), 0);
  // sshd reports the same choice in its log.
  EXPECT_NE(sshd_->Log().find("kex: algorithm: curve25519-sha256"), std::string::npos)
      << sshd_->Log();
  EXPECT_NE(sshd_->Log().find("kex: host key algorithm: ssh-ed25519"), std::string::npos);
}

// Strict key exchange and EXT_INFO with OpenSSH: both sides agree (sshd says so at DEBUG3) and
// the sequence numbers restart at each NEWKEYS, or sshd would refuse our first protected
// packet; sshd's "server-sig-algs" arrives.
TEST(StrictKeyExchangeWithOpenSsh, BothSidesAgreeAndExtInfoArrives) {
  // DEBUG3 is needed for sshd to log its strict KEX decision.
  SshdOptions options;
  options.stock = true;
  options.extraConfig = {"LogLevel DEBUG3"};
  // A separate sshd for this test alone, so its log holds only this session.
  SshdPeer sshd(options);
  Client client({&sshd.HostKey(PeerKeyType::Rsa), &sshd.HostKey(PeerKeyType::Ed25519)});
  TSSHSocketDriver driver(client.engine, sshd.Port());
  ASSERT_TRUE(driver.Handshake()) << driver.Describe() << "\n" << sshd.Log();
  // Had the sequence numbers not restarted at NEWKEYS, sshd would have dropped the connection and
  // Handshake would have returned false above.
  EXPECT_TRUE(client.engine.StrictKeyExchange());
  // SERVICE_ACCEPT came under the new keys; EXT_INFO comes right before it.
  EXPECT_NE(("," + client.engine.ServerSignatureAlgorithms() + ",").find(",rsa-sha2-512,"),
            std::string::npos)
      << client.engine.ServerSignatureAlgorithms();
  // The server's own confirmation that it used strict ordering.
  EXPECT_NE(sshd.Log().find("will use strict KEX ordering"), std::string::npos) << sshd.Log();
  client.engine.Close(false);
}

// Same per-name sweep as the legacy suite, against a stock server's newer algorithms.
TEST_F(StockOpenSshHandshake, EveryNewAlgorithmInTurn) {
  Client probe(HostKeys());
  Outcome first = Handshake(probe, sshd_->Port());
  ASSERT_TRUE(first.accepted) << first.why;
  const auto& lists = first.serverLists;
  const std::vector<std::string> kex = Shared(lists[0], KexIndex),
                                 hostKeys = Shared(lists[1], HostKeyIndex),
                                 ciphers = Shared(lists[2], CipherIndex),
                                 macs = Shared(lists[4], MacIndex);
  const auto expectOffered = [](const std::vector<std::string>& offer,
                                std::initializer_list<const char*> wanted) {
    for (const char* name : wanted)
      EXPECT_NE(std::find(offer.begin(), offer.end(), name), offer.end()) << name;
  };
  expectOffered(
      kex, {"curve25519-sha256", "curve25519-sha256@libssh.org", "diffie-hellman-group14-sha256",
            "diffie-hellman-group16-sha512", "diffie-hellman-group18-sha512"});
  expectOffered(hostKeys, {"rsa-sha2-256", "rsa-sha2-512", "ssh-ed25519"});
  expectOffered(ciphers, {"chacha20-poly1305@openssh.com", "aes128-gcm@openssh.com",
                          "aes256-gcm@openssh.com"});
  expectOffered(
      macs, {"hmac-sha2-512", "hmac-sha2-256-etm@openssh.com", "hmac-sha2-512-etm@openssh.com",
             "umac-64-etm@openssh.com", "umac-128-etm@openssh.com", "hmac-sha1-etm@openssh.com"});
  // A stock server no longer takes the SHA-1 exchanges or "ssh-rsa" signatures.
  EXPECT_EQ(std::find(hostKeys.begin(), hostKeys.end(), "ssh-rsa"), hostKeys.end());

  ExpectEachShared(HostKeys(), sshd_->Port(), Category::Kex, kex, KeyFor);
  ExpectEachShared(HostKeys(), sshd_->Port(), Category::HostKey, hostKeys, KeyFor);
  ExpectEachShared(HostKeys(), sshd_->Port(), Category::Cipher, ciphers, KeyFor);
  ExpectEachShared(HostKeys(), sshd_->Port(), Category::Mac, macs, KeyFor);
}

// Group exchange with each host key: the group sshd picks, e, f and K all cross 2048 bits.
TEST_F(OpenSshHandshake, GroupExchangeWithEachHostKey) {
  // Four combinations: two group exchange hashes times two host key types, each on its own
  // connection.
  for (const char* kex :
       {"diffie-hellman-group-exchange-sha1", "diffie-hellman-group-exchange-sha256"})
    for (const char* hostKey : {"ssh-rsa", "ssh-dss"}) {
      SCOPED_TRACE(std::string(kex) + " / " + hostKey);
      Client client(HostKeys());
      client.Restrict(Category::Kex, kex);
      client.Restrict(Category::HostKey, hostKey);
      Outcome o = Handshake(client, sshd_->Port());
      EXPECT_TRUE(o.accepted) << o.why;
      EXPECT_EQ(o.fingerprint, KeyFor(hostKey).sha256Fingerprint);
    }
}

// Rejections end the session with 109 and a DISCONNECT (reason 11) that sshd receives;
// without handler and storage the exception leaves DataAvailable and nothing is sent.
TEST_F(OpenSshHandshake, RejectedHostKeyEndings) {
  // trustedWithoutKey installs an empty storage; handler installs OnKeyValidate; handlerAccepts is
  // what that handler sets.
  struct Case {
    const char* name;
    bool trustedWithoutKey, handler, handlerAccepts;
  };
  // In the third case the handler leaves `validate` as it finds it, so the empty storage's verdict
  // stands and the key is still rejected.
  const Case cases[] = {{"handler rejects", false, true, false},
                        {"storage lacks the key", true, false, false},
                        {"storage lacks it, handler leaves Validate", true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client({});
    TKvSSHMemoryKeyStorage other;
    // nullptr in the first case leaves only the handler to decide.
    client.engine.SetTrustedKeys(c.trustedWithoutKey ? &other : nullptr);
    if (c.handler)
      client.engine.OnKeyValidate = [&](TKvSSHClass&, TKvSSHKey&, bool& validate) {
        if (!c.trustedWithoutKey) validate = c.handlerAccepts;
      };
    TSSHSocketDriver driver(client.engine, sshd_->Port());
    EXPECT_FALSE(driver.Handshake());
    // Exactly one error, the host key one; no other failure may be reported alongside it.
    EXPECT_EQ(driver.Errors(), std::vector<int>{SSH_ERROR_HOST_KEY_NOT_VERIFIABLE});
    EXPECT_TRUE(driver.Closed());
    // The host key check comes before NEWKEYS, so the DISCONNECT, the last thing sent, is still a
    // plain packet that PlainPayload can read.
    const ByteString disconnect = PlainPayload(driver.Sent().back());
    EXPECT_EQ(disconnect, TScriptedSSHPeer::Disconnect(11, "Host key not verifiable"));
    // ServerKey keeps the rejected key, which lets the caller show it.
    EXPECT_FALSE(client.engine.ServerKey().EncodePublicKey().empty());  // the key last presented
  }
  // sshd saw our reason and text (it logs a received DISCONNECT).
  for (int i = 0; i < 50 && sshd_->Log().find("11: Host key not verifiable") == std::string::npos;
       ++i)
    usleep(100000);
  // The loop above waits up to 50 × 100 ms = 5 s for sshd to write the line, since it logs after
  // our side has already closed.
  EXPECT_NE(sshd_->Log().find("11: Host key not verifiable"), std::string::npos);
}

// Without handler and storage the engine throws from DataAvailable; the driver records the message
// and stops.
TEST_F(OpenSshHandshake, NoHandlerAndNoStorageRaisesWithoutDisconnect) {
  Client client({});
  client.engine.SetTrustedKeys(nullptr);
  TSSHSocketDriver driver(client.engine, sshd_->Port());
  EXPECT_FALSE(driver.Handshake());
  // The message must be exactly the engine's missing-handler text.
  EXPECT_EQ(driver.Exception(), std::string(SKeyValidationHandlerMissing));
  // Raising replaces error reporting here: OnError never fires.
  EXPECT_TRUE(driver.Errors().empty());
  for (const std::string& sent : driver.Sent()) {
    // The identification line is text, not a packet, so it is skipped before PlainPayload reads a
    // length from it.
    if (sent.rfind("SSH-", 0) == 0) continue;
    // Every packet here was sent before NEWKEYS, so its first payload byte is the message number.
    EXPECT_NE(PlainPayload(sent).at(0), char(SSH_MSG_DISCONNECT));
  }
}

// ---- Dropbear -----------------------------------------------------------------------------

TEST(DropbearHandshake, Group14EachHostKeyCipherAndMac) {
  // Dropbear offers RSA and DSA host keys here, and both are trusted.
  DropbearPeer dropbear;
  const std::vector<const PeerKey*> keys{&dropbear.HostKey(PeerKeyType::Rsa),
                                         &dropbear.HostKey(PeerKeyType::Dsa)};
  const auto keyFor = [&](std::string_view a) -> const PeerKey& {
    return dropbear.HostKey(a == "ssh-dss" ? PeerKeyType::Dsa : PeerKeyType::Rsa);
  };
  Client probe(keys);
  Outcome first = Handshake(probe, dropbear.Port());
  ASSERT_TRUE(first.accepted) << first.why;
  // The first handshake uses Client's defaults, and curve25519-sha256 must win.
  EXPECT_EQ(probe.Negotiated(Category::Kex), "curve25519-sha256");
  const std::vector<std::string> kex = Shared(first.serverLists[0], KexIndex),
                                 hostKeys = Shared(first.serverLists[1], HostKeyIndex),
                                 ciphers = Shared(first.serverLists[2], CipherIndex),
                                 macs = Shared(first.serverLists[4], MacIndex);
  EXPECT_FALSE(ciphers.empty());
  EXPECT_FALSE(macs.empty());
  for (const char* classic :
       {"diffie-hellman-group14-sha1", "diffie-hellman-group14-sha256", "curve25519-sha256"})
    EXPECT_NE(std::find(kex.begin(), kex.end(), classic), kex.end()) << classic;
  ExpectEachShared(keys, dropbear.Port(), Category::Kex, kex, keyFor);
  // Both classic host key types must be accepted even if Dropbear's list omits them. Any it does
  // list are run again by the next line.
  ExpectEachShared(keys, dropbear.Port(), Category::HostKey, {"ssh-rsa", "ssh-dss"}, keyFor);
  ExpectEachShared(keys, dropbear.Port(), Category::HostKey, hostKeys, keyFor);
  ExpectEachShared(keys, dropbear.Port(), Category::Cipher, ciphers, keyFor);
  ExpectEachShared(keys, dropbear.Port(), Category::Mac, macs, keyFor);
}

// ---- paramiko script server ---------------------------------------------------------------

std::vector<const PeerKey*> ParamikoKeys(const ParamikoPeer& p) {
  // The paramiko server's RSA and DSA host keys, trusted by every Client in this section.
  return {&p.HostKey(PeerKeyType::Rsa), &p.HostKey(PeerKeyType::Dsa)};
}

// Only ciphers and MACs are swept here; the exchange and host key come from Client's defaults.
TEST(ParamikoHandshake, EveryCipherAndMacOfItsOffer) {
  ParamikoPeer server;
  const auto keyFor = [&](std::string_view a) -> const PeerKey& {
    return server.HostKey(a == "ssh-dss" ? PeerKeyType::Dsa : PeerKeyType::Rsa);
  };
  Client probe(ParamikoKeys(server));
  Outcome first = Handshake(probe, server.Port());
  ASSERT_TRUE(first.accepted) << first.why;
  // Indices 2 and 4 hold the client-to-server cipher and MAC lists.
  const std::vector<std::string> ciphers = Shared(first.serverLists[2], CipherIndex),
                                 macs = Shared(first.serverLists[4], MacIndex);
  // The script's older ciphers meet an independent implementation here.
  for (const char* name : {"aes128-cbc", "3des-cbc", "blowfish-cbc", "blowfish-ctr", "cast128-cbc",
                           "cast128-ctr", "3des-ctr", "arcfour128", "arcfour256"})
    EXPECT_NE(std::find(ciphers.begin(), ciphers.end(), name), ciphers.end()) << name;
  ExpectEachShared(ParamikoKeys(server), server.Port(), Category::Cipher, ciphers, keyFor);
  ExpectEachShared(ParamikoKeys(server), server.Port(), Category::Mac, macs, keyFor);
}

TEST(ParamikoHandshake, PlainZlibFromTheFirstNewKeys) {
  ParamikoOptions options;
  // Plain "zlib" compresses from the first NEWKEYS, before authentication.
  options.compression = "zlib";
  ParamikoPeer server(options);
  Client client(ParamikoKeys(server));
  TSSHSocketDriver driver(client.engine, server.Port());
  ASSERT_TRUE(driver.Handshake()) << driver.Describe() << server.Log();
  // Both directions must have chosen zlib.
  EXPECT_EQ(client.engine.Negotiated().CompressionOut, SSH_CMP_ZLIB);
  EXPECT_EQ(client.engine.Negotiated().CompressionIn, SSH_CMP_ZLIB);
  // Compression must already be running on the way to SERVICE_ACCEPT.
  EXPECT_TRUE(client.engine.CompressionActive());
  // The server's log line confirms it negotiated the same method.
  EXPECT_TRUE(server.WaitForLog("compression=zlib"));
}

TEST(ParamikoHandshake, RsaKeyExchangeBothMethods) {
  ParamikoOptions options;
  // The server offers only the two RSA exchanges, so the client restricted to one of them has
  // exactly one match.
  options.kex = "rsa1024-sha1,rsa2048-sha256";
  ParamikoPeer server(options);
  const auto keyFor = [&](std::string_view a) -> const PeerKey& {
    return server.HostKey(a == "ssh-dss" ? PeerKeyType::Dsa : PeerKeyType::Rsa);
  };
  // Four combinations. The host key and exchange restrictions touch separate tables, so their
  // order doesn't matter.
  for (const char* hostKey : {"ssh-rsa", "ssh-dss"})
    for (const char* kex : {"rsa1024-sha1", "rsa2048-sha256"}) {
      SCOPED_TRACE(std::string(kex) + " / " + hostKey);
      Client client(ParamikoKeys(server));
      client.Restrict(Category::HostKey, hostKey);
      client.Restrict(Category::Kex, kex);
      Outcome o = Handshake(client, server.Port());
      EXPECT_TRUE(o.accepted) << o.why;
      EXPECT_EQ(client.Negotiated(Category::Kex), kex);
      EXPECT_EQ(o.fingerprint, keyFor(hostKey).sha256Fingerprint);
    }
}

// A re-exchange in the middle of the session, started by the server (after a timer) or by
// RenegotiateCiphers: the keys change, OnCiphersNegotiated fires, the session identifier
// stays, and a request under the new keys (and fresh zlib streams) is answered.
TEST(ParamikoHandshake, ReExchangeStartedByEitherSide) {
  // The same checks run twice: once with the server starting the re-exchange and once with the
  // client.
  for (bool clientStarts : {false, true}) {
    SCOPED_TRACE(clientStarts ? "RenegotiateCiphers" : "server KEXINIT");
    ParamikoOptions options;
    // With 300 ms the server starts the re-exchange itself. The client-started run passes 0 and
    // calls RenegotiateCiphers instead.
    options.rekeyAfterMs = clientStarts ? 0 : 300;
    options.compression = "zlib";
    ParamikoPeer server(options);
    Client client(ParamikoKeys(server));
    // Keeps the cipher fixed for both exchanges.
    client.Restrict(Category::Cipher, "aes256-ctr");
    int negotiated = 0;
    // Counts only re-exchanges, since the first exchange doesn't fire this event (checked below).
    client.engine.OnCiphersNegotiated = [&](TKvSSHClass&) { ++negotiated; };
    TSSHSocketDriver driver(client.engine, server.Port());
    ASSERT_TRUE(driver.Handshake()) << driver.Describe();
    EXPECT_EQ(negotiated, 0);  // not for the first exchange
    // Captured after the first exchange; a re-exchange must keep it.
    const ByteString sessionId = client.engine.SessionIdentifier();
    if (clientStarts) {
      // RenegotiateCiphers needs an authenticated session, so this call comes first.
      client.engine.DoOpenConnection();  // RenegotiateCiphers wants an authenticated session
      client.engine.RenegotiateCiphers();
    }
    // The first completed re-exchange bumps the count to 1. Either side starting another before
    // this check would make it miss.
    ASSERT_TRUE(driver.RunUntil([&] { return negotiated == 1; }))
        << driver.Describe() << server.Log();
    EXPECT_EQ(client.engine.SessionIdentifier(), sessionId);
    // Also checks that no second exchange is still running.
    EXPECT_FALSE(client.engine.KeyExchangeInProgress());
    EXPECT_TRUE(client.engine.CompressionActive());
    if (!clientStarts) {
      EXPECT_TRUE(server.WaitForLog("REKEY 1 done"));
    }

    // A rise in the incoming sequence number shows the server's reply was decrypted and accepted
    // under the new keys and the fresh zlib streams.
    const std::uint32_t before = client.engine.IncomingSequence();
    TSSHWireWriter w = client.engine.BeginPayload(SSH_MSG_SERVICE_REQUEST);
    w.String("ssh-userauth");
    // The request is sent directly, bypassing the engine's own authentication flow, so any reply
    // packet counts.
    client.engine.SendPayload(w);
    ASSERT_TRUE(driver.RunUntil([&] { return client.engine.IncomingSequence() > before; }))
        << driver.Describe();
    // No errors may have been reported across the re-exchange and the request.
    EXPECT_TRUE(driver.Errors().empty()) << driver.Describe();
  }
}

}  // namespace
}  // namespace pelorin::testing
