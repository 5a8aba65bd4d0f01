// Algorithm negotiation: the preference lists and their exact order, the client KEXINIT,
// the choice per category against scripted server lists, and the server restrictions.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "crypto/AlgorithmIds.h"
#include "crypto/CryptoProvider.h"
#include "crypto/CryptoProviderManager.h"
#include "ssh/QBSSHClient.h"
#include "ssh/wire/WireEncoding.h"
#include "tests/ssh/peer/ScriptedSSHPeer.h"

using namespace pelorin;
using namespace pelorin::testing;

namespace {

// A provider that has every algorithm except IDEA, like the built-in one will.
class AllButIdeaProvider : public TKvCustomCryptoProvider {
 public:
  bool SupportsAlgorithm(int algorithm, int) override { return algorithm != kAlgIDEA; }
};

struct Session {
  AllButIdeaProvider provider;
  TKvCustomCryptoProviderManager manager;
  TSSHClientUnderTest client;
  TScriptedSSHPeer peer{client};
  std::vector<int> errors;
  explicit Session(bool everythingEnabled = true) {
    manager.AddProvider(&provider);
    client.SetCryptoProviderManager(&manager);
    client.AutoAdjustCiphers = false;
    if (everythingEnabled)
      for (auto& k : client.KexAlgorithms) k.Enabled = true;
    client.OnError = [this](TKvSSHClass&, int code) { errors.push_back(code); };
    client.Open();
  }
};

template <typename Names>
std::string Join(const std::vector<int>& list, Names names) {
  std::string out;
  for (int i : list) out += (out.empty() ? "" : ",") + std::string(names(i));
  return out;
}
std::string KexNames(const std::vector<int>& l) {
  return Join(l, [](int i) { return kSSHKexAlgorithms[std::size_t(i)].name; });
}

const char* kSystemKex =
    "gss-gex-sha1-,rsa2048-sha256,gss-group14-sha1-,gss-group1-sha1-,rsa1024-sha1,diffie-hellman-group1-sha1,"
    "diffie-hellman-group-exchange-sha1,diffie-hellman-group-exchange-sha256,diffie-hellman-group14-sha1";
const char* kSystemHostKeys =
    "spki-sign-dss,spki-sign-rsa,pgp-sign-dss,pgp-sign-rsa,ssh-rsa,ssh-dss,x509v3-sign-dss,x509v3-sign-rsa";
const char* kSystemCiphers =
    "blowfish-ctr,twofish128-ctr,twofish192-ctr,3des-ctr,aes128-ctr,aes192-ctr,aes256-ctr,cast128-ctr,arcfour128,"
    "arcfour256,serpent256-ctr,twofish256-ctr,serpent128-ctr,serpent192-ctr,des-cbc,twofish128-cbc,aes256-cbc,"
    "aes192-cbc,twofish192-cbc,3des-cbc,blowfish-cbc,twofish256-cbc,arcfour,cast128-cbc,serpent128-cbc,"
    "aes128-cbc,serpent256-cbc,serpent192-cbc";
const char* kSystemMacs =
    "hmac-sha2-256-96,hmac-sha2-256,hmac-ripemd160@openssh.com,umac-32@openssh.com,umac-128@openssh.com,"
    "umac-96@openssh.com,umac-64@openssh.com,hmac-md5,hmac-sha1-96,hmac-sha1,hmac-md5-96,hmac-ripemd,"
    "hmac-ripemd160";

// The rule for a preference list, written out here independently of the engine: the entries
// (index, priority) in increasing index order, sorted by decreasing priority with a fixed
// quicksort that is not stable: pivot the middle entry; move I up past higher priorities and
// J down past lower ones; swap while I <= J; sort the left part, then loop on the right part.
struct Entry {
  int index, priority;
};
void ReferenceSort(std::vector<Entry>& entries, int left, int right) {
  for (;;) {
    int i = left, j = right;
    const int pivot = entries[std::size_t((left + right) / 2)].priority;
    do {
      while (entries[std::size_t(i)].priority > pivot) ++i;
      while (entries[std::size_t(j)].priority < pivot) --j;
      if (i <= j) std::swap(entries[std::size_t(i++)], entries[std::size_t(j--)]);
    } while (i <= j);
    if (left < j) ReferenceSort(entries, left, j);
    left = i;
    if (i >= right) return;
  }
}
// The names of `indexes` (given in increasing order) in the order the rule gives them. The
// "none" entry (`hidden`) takes part in the sort even while it is not offered, so that turning
// it on moves no other entry; it is left out of the result.
template <typename Name>
std::string ReferenceOrder(const std::vector<int>& indexes, const std::vector<int>& priorities,
                           Name name, int hidden = -1) {
  std::vector<Entry> entries;
  for (int index : indexes) entries.push_back({index, priorities[std::size_t(index)]});
  if (entries.size() > 1) ReferenceSort(entries, 0, int(entries.size()) - 1);
  std::string out;
  for (const Entry& e : entries)
    if (e.index != hidden) out += (out.empty() ? "" : ",") + std::string(name(e.index));
  return out;
}
std::vector<int> Range(int from, int to, std::set<int> without = {}) {
  std::vector<int> out;
  for (int i = from; i <= to; ++i)
    if (!without.count(i)) out.push_back(i);
  return out;
}
const auto kKexName = [](int i) { return kSSHKexAlgorithms[std::size_t(i)].name; };
const auto kHostKeyName = [](int i) { return kSSHPublicKeyAlgorithms[std::size_t(i)].name; };
const auto kCipherName = [](int i) { return kSSHCiphers[std::size_t(i)].name; };
const auto kMacName = [](int i) { return kSSHMacs[std::size_t(i)].name; };

// The stronger, appended algorithms lead with the engine's default priorities; the classic
// lists follow them unchanged.
const std::string kModernKex =
    "curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group16-sha512,diffie-hellman-group18-sha512,"
    "diffie-hellman-group14-sha256";
const std::string kModernHostKeys = "ssh-ed25519,rsa-sha2-512,rsa-sha2-256";
const std::string kModernCiphers =
    "aes256-gcm@openssh.com,aes128-gcm@openssh.com,chacha20-poly1305@openssh.com";
const std::string kModernMacs =
    "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,umac-128-etm@openssh.com,hmac-sha2-512,"
    "umac-64-etm@openssh.com,hmac-sha1-etm@openssh.com";

// The client KEXINIT as the server sees it.
TEST(Negotiation, ClientKexInitCarriesTheSortedLists) {
  Session s;
  s.peer.Identify();
  const ByteString kexinit = s.peer.Negotiate({});
  const auto lists = TScriptedSSHPeer::ParseKexInit(kexinit);
  // The first KEXINIT also asks for the server's EXT_INFO and for the strict key exchange.
  EXPECT_EQ(lists[0], kModernKex + "," + kSystemKex + ",ext-info-c,kex-strict-c-v00@openssh.com");
  EXPECT_EQ(lists[1], kModernHostKeys + "," + kSystemHostKeys);
  EXPECT_EQ(lists[2], kModernCiphers + "," + kSystemCiphers);
  EXPECT_EQ(lists[3], kModernCiphers + "," + kSystemCiphers);
  EXPECT_EQ(lists[4], kModernMacs + "," + kSystemMacs);
  EXPECT_EQ(lists[5], kModernMacs + "," + kSystemMacs);
  EXPECT_EQ(lists[6], "none,zlib,zlib@openssh.com");
  EXPECT_EQ(lists[7], "none,zlib,zlib@openssh.com");
  EXPECT_EQ(lists[8], "");
  EXPECT_EQ(lists[9], "");
  EXPECT_EQ(s.client.ClientKexInit(), kexinit);
  EXPECT_EQ(kexinit.substr(1, 16), s.client.ClientCookie());
  EXPECT_EQ(s.client.ServerKexInit(), TScriptedSSHPeer::KexInitPayload({}));
  EXPECT_EQ(s.client.ServerCookie(), ByteString(16, '\x5a'));
  EXPECT_TRUE(s.client.KeyExchangeInProgress());
}

TEST(Negotiation, EngineDefaultsOfferThreeExchangesAndForcedCompressionReverses) {
  Session s(false);
  s.client.ForceCompression = true;
  s.client.CompressionAlgorithms[SSH_CMP_ZLIB].Enabled = false;
  s.client.BuildPreferenceLists();
  EXPECT_EQ(
      KexNames(s.client.PreferenceLists().Kex),
      kModernKex +
          ",diffie-hellman-group14-sha1,diffie-hellman-group1-sha1,diffie-hellman-group-exchange-sha1");
  EXPECT_EQ(s.client.PreferenceLists().Compression,
            (std::vector<int>{SSH_CMP_ZLIB_OPENSSH, SSH_CMP_NONE}));
}

TEST(Negotiation, PriorityMovesAnEntryToTheFront) {
  Session s;
  for (int i = kSSHClassicKexCount; i < kSSHKexCount; ++i)
    s.client.KexAlgorithms[std::size_t(i)].Enabled = false;
  s.client.KexAlgorithms[SSH_KEX_DH_GROUP14].Priority = 1;
  s.client.BuildPreferenceLists();
  const std::vector<int>& kex = s.client.PreferenceLists().Kex;
  ASSERT_EQ(kex.size(), 9u);
  EXPECT_EQ(kex[0], SSH_KEX_DH_GROUP14);
  EXPECT_EQ(std::set<int>(kex.begin(), kex.end()).size(), 9u);
  // Entries of one priority stay in the order the quicksort leaves them.
  s.client.KexAlgorithms[SSH_KEX_DH_GROUP14].Priority = 0;
  for (int i = 1; i <= 9; ++i) s.client.KexAlgorithms[std::size_t(i)].Priority = i;
  s.client.BuildPreferenceLists();
  EXPECT_EQ(s.client.PreferenceLists().Kex, (std::vector<int>{9, 8, 7, 6, 5, 4, 3, 2, 1}));
}

// The appended entries take flags and priorities as the classic ones do; with equal
// priorities they lead (in table order) and the classic order behind them is unchanged.
TEST(Negotiation, AppendedEntriesFollowFlagsAndPriorities) {
  Session s;
  for (auto& k : s.client.KexAlgorithms) k.Priority = 0;
  s.client.BuildPreferenceLists();
  EXPECT_EQ(KexNames(s.client.PreferenceLists().Kex),
            "curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group14-sha256,"
            "diffie-hellman-group16-sha512,diffie-hellman-group18-sha512," +
                std::string(kSystemKex));
  s.client.KexAlgorithms[SSH_KEX_DH_GROUP18_SHA512].Priority = 2;
  s.client.KexAlgorithms[SSH_KEX_DH_GROUP1].Priority = 1;
  s.client.KexAlgorithms[SSH_KEX_CURVE25519_SHA256].Enabled = false;
  s.client.BuildPreferenceLists();
  const std::vector<int>& kex = s.client.PreferenceLists().Kex;
  ASSERT_EQ(kex.size(), 13u);
  EXPECT_EQ(kex[0], SSH_KEX_DH_GROUP18_SHA512);
  EXPECT_EQ(kex[1], SSH_KEX_DH_GROUP1);
  EXPECT_EQ(kex[2], SSH_KEX_CURVE25519_SHA256_LIBSSH);
  EXPECT_EQ(std::find(kex.begin(), kex.end(), SSH_KEX_CURVE25519_SHA256), kex.end());
}

TEST(Negotiation, TwoKexInitsDifferOnlyInTheirCookies) {
  Session s;
  s.peer.Identify();
  s.peer.Negotiate({});
  const ByteString first = s.client.ClientKexInit();
  s.client.DoOpenConnection();  // RenegotiateCiphers needs an authenticated session
  s.client.RenegotiateCiphers();
  const ByteString second = s.peer.NextPacket();
  EXPECT_EQ(TScriptedSSHPeer::ParseKexInit(first), TScriptedSSHPeer::ParseKexInit(second));
  EXPECT_NE(first.substr(1, 16), second.substr(1, 16));
  for (char c : first.substr(1, 16) + second.substr(1, 16)) EXPECT_NE(std::uint8_t(c), 255);
}

TEST(Negotiation, ClientOrderDecides) {
  struct Case {
    TKexInitLists server;
    TSSHNegotiatedAlgorithms expected;
  } cases[] = {
      {{"diffie-hellman-group14-sha1", "ssh-rsa", "aes128-ctr", "aes128-ctr", "hmac-sha1",
        "hmac-sha1", "none", "none"},
       {SSH_KEX_DH_GROUP14, SSH_PK_RSA, 16, 16, 0, 0, SSH_CMP_NONE, SSH_CMP_NONE, false}},
      {{"diffie-hellman-group14-sha1,diffie-hellman-group-exchange-sha256", "ssh-dss,ssh-rsa",
        "aes128-ctr,blowfish-ctr", "aes256-cbc,AES128-CTR,3des-cbc",
        "hmac-sha2-256,hmac-sha2-256-96", "hmac-sha2-256", "zlib", "zlib@openssh.com,none"},
       {SSH_KEX_DH_GEX_SHA256, SSH_PK_RSA, 20, 5, 9, 8, SSH_CMP_ZLIB, SSH_CMP_NONE, true}},
      {{"unknown-kex,diffie-hellman-group1-sha1", "x509v3-sign-rsa", "none", "arcfour", "none",
        "umac-64@openssh.com", "none,zlib", "none"},
       {SSH_KEX_DH_GROUP1, SSH_PK_X509_RSA, SSH_CIPHER_NONE, 11, SSH_MAC_NONE, 11, SSH_CMP_NONE,
        SSH_CMP_NONE, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server.CipherC2S);
    Session s;
    // "none" is chosen only when turned on after construction.
    s.client.CipherAlgorithms[SSH_CIPHER_NONE].Enabled = true;
    s.client.MacAlgorithms[SSH_MAC_NONE].Enabled = true;
    s.peer.Identify();
    s.peer.Negotiate(c.server);
    EXPECT_TRUE(s.errors.empty());
    const TSSHNegotiatedAlgorithms& n = s.client.Negotiated();
    EXPECT_EQ(n.Kex, c.expected.Kex);
    EXPECT_EQ(n.HostKey, c.expected.HostKey);
    EXPECT_EQ(n.CipherOut, c.expected.CipherOut);
    EXPECT_EQ(n.CipherIn, c.expected.CipherIn);
    EXPECT_EQ(n.MacOut, c.expected.MacOut);
    EXPECT_EQ(n.MacIn, c.expected.MacIn);
    EXPECT_EQ(n.CompressionOut, c.expected.CompressionOut);
    EXPECT_EQ(n.CompressionIn, c.expected.CompressionIn);
    EXPECT_EQ(n.KexHashSHA256, c.expected.KexHashSHA256);
  }
}

// A server that would pick "none" gets error 7 unless a caller turned "none" on: it is never
// offered by default, and turning it on changes the position of no other entry.
TEST(Negotiation, NoneIsOfferedOnlyWhenTurnedOn) {
  for (const bool turnedOn : {false, true}) {
    SCOPED_TRACE(turnedOn ? "turned on" : "default");
    Session s;
    s.client.CipherAlgorithms[SSH_CIPHER_NONE].Enabled = turnedOn;
    s.client.MacAlgorithms[SSH_MAC_NONE].Enabled = turnedOn;
    s.client.BuildPreferenceLists();
    std::string expected = kModernCiphers + "," + kSystemCiphers;
    if (turnedOn)
      expected.insert(expected.find("cast128-cbc,") + 12, "none,");  // its place in the sort
    EXPECT_EQ(Join(s.client.PreferenceLists().Cipher,
                   [](int i) { return kSSHCiphers[std::size_t(i)].name; }),
              expected);
    const std::vector<int>& macs = s.client.PreferenceLists().Mac;
    EXPECT_EQ(std::find(macs.begin(), macs.end(), SSH_MAC_NONE) != macs.end(), turnedOn);

    s.peer.Identify();
    TKexInitLists server;
    server.CipherC2S = server.CipherS2C = "none";
    server.MacC2S = server.MacS2C = "none";
    s.peer.SendPacket(TScriptedSSHPeer::KexInitPayload(server));
    s.peer.Pump();
    if (turnedOn) {
      EXPECT_TRUE(s.errors.empty());
      EXPECT_EQ(s.client.Negotiated().CipherOut, SSH_CIPHER_NONE);
    } else {
      EXPECT_EQ(s.errors, std::vector<int>{SSH_ERROR_UNSUPPORTED_CIPHER});
    }
  }
}

TEST(Negotiation, NoCommonAlgorithmIsFatal) {
  TKexInitLists base;
  std::vector<TKexInitLists> cases(6, base);
  cases[0].Kex = "sntrup761x25519-sha512@openssh.com,CURVE25519-SHA256";
  cases[1].HostKey = "ecdsa-sha2-nistp256,SSH-ED25519";
  cases[2].CipherS2C = "rijndael-cbc@lysator.liu.se,AES128-CTR,AES256-GCM@openssh.com";
  cases[3].MacC2S = "hmac-sha2-384,HMAC-SHA2-512-ETM@openssh.com";
  cases[4].CompressionS2C = "lz4";
  cases[5].CipherC2S = "idea-cbc";  // no provider has IDEA, so it is never offered
  for (const TKexInitLists& lists : cases) {
    Session s;
    s.peer.Identify();
    s.peer.SendPacket(TScriptedSSHPeer::KexInitPayload(lists));
    s.peer.Pump();
    EXPECT_EQ(s.errors, std::vector<int>{7});
    // The negotiation stops before our KEXINIT: the DISCONNECT is the only packet.
    ASSERT_EQ(s.peer.Unread(), 1u);
    const ByteString payload = s.peer.NextPacket();
    ASSERT_EQ(payload[0], char(SSH_MSG_DISCONNECT));
    TSSHWireReader r(std::string_view(payload).substr(1));
    EXPECT_EQ(r.UINT32(), 11u);
    EXPECT_EQ(r.String(), "Unsupported cipher");
    EXPECT_EQ(s.client.SessionState(), TSSHSessionState::Closed);
  }
}

TEST(Negotiation, AutoAdjustRestrictsOldServers) {
  struct Case {
    std::string software;
    std::set<std::string> ciphers, macs, kex;
  } cases[] = {
      {"OpenSSH_3.6.1p2",
       {"des-cbc", "3des-cbc", "aes128-cbc", "aes256-cbc"},
       {"hmac-sha1", "hmac-md5"},
       {"diffie-hellman-group1-sha1"}},
      {"OpenSSH_3.4p1",
       {"des-cbc", "3des-cbc"},
       {"hmac-sha1", "hmac-md5"},
       {"diffie-hellman-group1-sha1"}},
      {"NOS-SSH_2.0", {"3des-cbc"}, {"hmac-sha1"}, {"diffie-hellman-group1-sha1"}},
      {"FreSSH.0.8",
       {"3des-cbc", "des-cbc"},
       {"hmac-sha1", "hmac-md5"},
       {"diffie-hellman-group1-sha1", "diffie-hellman-group-exchange-sha1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.software);
    Session s;
    s.client.AutoAdjustCiphers = true;
    s.peer.Identify("SSH-2.0-" + c.software + "\r\n");
    TKexInitLists all;
    all.Kex = "diffie-hellman-group1-sha1,diffie-hellman-group-exchange-sha1";
    all.CipherC2S = all.CipherS2C = "3des-cbc,des-cbc,aes128-cbc,aes256-cbc,aes128-ctr";
    all.MacC2S = all.MacS2C = "hmac-sha1,hmac-md5,hmac-sha2-256";
    const auto lists = TScriptedSSHPeer::ParseKexInit(s.peer.Negotiate(all));
    const auto split = [](const std::string& l) {
      std::set<std::string> out;
      std::size_t p = 0;
      while (p <= l.size()) {
        const std::size_t e = std::min(l.find(',', p), l.size());
        out.insert(l.substr(p, e - p));
        p = e + 1;
      }
      return out;
    };
    EXPECT_EQ(split(lists[2]), c.ciphers);
    EXPECT_EQ(split(lists[4]), c.macs);
    EXPECT_EQ(split(lists[0]), c.kex);
    EXPECT_EQ(split(lists[1]), (std::set<std::string>{"ssh-rsa", "ssh-dss"}));
  }
}

TEST(Negotiation, MikrotikLosesTheRipemdMacs) {
  Session s;
  s.client.AutoAdjustCiphers = true;
  s.peer.Identify("SSH-2.0-ROSSSH Mikrotik_v2.9\r\n");
  const auto lists = TScriptedSSHPeer::ParseKexInit(s.peer.Negotiate({}));
  EXPECT_EQ(lists[4].find("ripemd"), ByteString::npos);
  EXPECT_NE(lists[4].find("hmac-sha1"), ByteString::npos);
  // Only this session's offer is narrowed: the caller's settings stay as they were.
  for (int i : {5, 6, 7}) EXPECT_TRUE(s.client.MacAlgorithms[std::size_t(i)].Enabled);
}

// A server line is read before any host key is checked: whatever it makes this session
// offer, the next session on the same object offers the caller's lists again.
TEST(Negotiation, RestrictionsForOneServerDoNotOutliveItsSession) {
  Session s;
  s.client.AutoAdjustCiphers = true;
  s.peer.Identify("SSH-2.0-NOS-SSH_2.0\r\n");
  TKexInitLists old;
  old.Kex = "diffie-hellman-group1-sha1";
  old.CipherC2S = old.CipherS2C = "3des-cbc";
  const auto restricted = TScriptedSSHPeer::ParseKexInit(s.peer.Negotiate(old));
  EXPECT_EQ(restricted[2], "3des-cbc");
  s.client.RenegotiateCiphers();  // not yet authenticated: nothing is sent
  s.client.Close(true);
  for (int i = 0; i < kSSHClassicCipherCount; ++i)
    EXPECT_EQ(s.client.CipherAlgorithms[std::size_t(i)].Priority, 0);
  for (const TSSHDefaultRank& r : kSSHCipherRanks)
    EXPECT_EQ(s.client.CipherAlgorithms[std::size_t(r.index)].Priority, r.priority);
  for (int i = 0; i < kSSHCipherCount; ++i)
    EXPECT_EQ(s.client.CipherAlgorithms[std::size_t(i)].Enabled, i != SSH_CIPHER_NONE);
  for (const auto& setting : s.client.KexAlgorithms)
    EXPECT_TRUE(setting.Enabled);  // as the session set them

  TScriptedSSHPeer next(s.client);
  s.client.Open();
  next.Identify();
  const auto lists = TScriptedSSHPeer::ParseKexInit(next.Negotiate({}));
  EXPECT_EQ(lists[0], kModernKex + "," + kSystemKex + ",ext-info-c,kex-strict-c-v00@openssh.com");
  EXPECT_EQ(lists[2], kModernCiphers + "," + kSystemCiphers);
  EXPECT_EQ(lists[4], kModernMacs + "," + kSystemMacs);
}

// The expected lists above follow from the rule alone: every entry at priority 0, IDEA (cipher
// 12 and 27) unsupported by the provider, the "none" cipher (14) and MAC (4) sorted but not
// offered.
TEST(Negotiation, ExpectedListsFollowFromTheOrderingRule) {
  const std::vector<int> zero(64, 0);
  EXPECT_EQ(ReferenceOrder(Range(1, 9), zero, kKexName), kSystemKex);
  EXPECT_EQ(ReferenceOrder(Range(0, 7), zero, kHostKeyName), kSystemHostKeys);
  EXPECT_EQ(ReferenceOrder(Range(0, 30, {12, 27}), zero, kCipherName, SSH_CIPHER_NONE),
            kSystemCiphers);
  EXPECT_EQ(ReferenceOrder(Range(0, 13), zero, kMacName, SSH_MAC_NONE), kSystemMacs);
}

// Mixed priorities (several entries sharing each value) order the engine's lists as the rule
// does; with distinct priorities the rule reduces to plain decreasing priority.
TEST(Negotiation, MixedPrioritiesFollowTheOrderingRule) {
  Session s;
  std::vector<int> kexPriorities(64, 0), cipherPriorities(64, 0), macPriorities(64, 0);
  for (int i = 1; i <= 9; ++i)
    s.client.KexAlgorithms[std::size_t(i)].Priority = kexPriorities[std::size_t(i)] = (i * 5) % 3;
  for (int i = 0; i <= 30; ++i)
    s.client.CipherAlgorithms[std::size_t(i)].Priority = cipherPriorities[std::size_t(i)] =
        (i * 7) % 4 - 1;
  for (int i = 0; i <= 13; ++i)
    s.client.MacAlgorithms[std::size_t(i)].Priority = macPriorities[std::size_t(i)] =
        i % 2 ? 10 : 0;
  // Only the classic entries: the appended ones are merged in by a rule of their own.
  for (std::size_t i = 10; i < s.client.KexAlgorithms.size(); ++i)
    s.client.KexAlgorithms[i].Enabled = false;
  for (std::size_t i = 31; i < s.client.CipherAlgorithms.size(); ++i)
    s.client.CipherAlgorithms[i].Enabled = false;
  for (std::size_t i = 14; i < s.client.MacAlgorithms.size(); ++i)
    s.client.MacAlgorithms[i].Enabled = false;
  s.client.BuildPreferenceLists();
  EXPECT_EQ(KexNames(s.client.PreferenceLists().Kex),
            ReferenceOrder(Range(1, 9), kexPriorities, kKexName));
  EXPECT_EQ(Join(s.client.PreferenceLists().Cipher, kCipherName),
            ReferenceOrder(Range(0, 30, {12, 27}), cipherPriorities, kCipherName, SSH_CIPHER_NONE));
  EXPECT_EQ(Join(s.client.PreferenceLists().Mac, kMacName),
            ReferenceOrder(Range(0, 13), macPriorities, kMacName, SSH_MAC_NONE));
  // Distinct priorities: 9 first, 1 last, whatever the sort's quirks.
  std::vector<int> distinct(64, 0);
  for (int i = 1; i <= 9; ++i) distinct[std::size_t(i)] = i;
  EXPECT_EQ(
      ReferenceOrder(Range(1, 9), distinct, kKexName),
      "gss-group14-sha1-,gss-group1-sha1-,gss-gex-sha1-,rsa2048-sha256,rsa1024-sha1,"
      "diffie-hellman-group-exchange-sha256,diffie-hellman-group14-sha1,diffie-hellman-group1-sha1,"
      "diffie-hellman-group-exchange-sha1");
}

}  // namespace
