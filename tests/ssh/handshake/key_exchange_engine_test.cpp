// The engine's key exchange against the scripted peer's server half, where a real server
// cannot be made to misbehave: the message flow of each Diffie-Hellman method, the exact
// moment keys change in a re-exchange (started by either side), channel data held back and
// released, and every failure ending with its error and DISCONNECT (reason 11).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "crypto/CryptoProvider.h"
#include "crypto/CryptoProviderManager.h"
#include "ssh/SSHError.h"
#include "ssh/kex/SSHKeyExchange.h"
#include "ssh/keys/QBSSHKeyStorage.h"
#include "ssh/keys/SSHKeyFiles.h"
#include "ssh/keys/SSHPublicKeyMath.h"
#include "ssh/wire/WireEncoding.h"
#include "tests/ssh/peer/ScriptedKeyExchange.h"
#include "tests/ssh/peer/ScriptedSSHPeer.h"
#include "tests/support/PeerKeys.h"
#include "tests/support/PeerProcess.h"

namespace pelorin::testing {
namespace {

const TKvSSHKey& HostKey(PeerKeyType type) {
  static const auto load = [](PeerKeyType t) {
    auto key = std::make_unique<TKvSSHKey>();
    if (LoadKeyFile(TestClientKey(t).privateKeyPath, "", *key) != SSH_KEY_SUCCESS)
      throw std::runtime_error("key");
    return key;
  };
  static const std::unique_ptr<TKvSSHKey> rsa = load(PeerKeyType::Rsa),
                                          dsa = load(PeerKeyType::Dsa);
  return type == PeerKeyType::Rsa ? *rsa : *dsa;
}

ByteString Bytes(std::initializer_list<int> values) {
  ByteString s;
  for (int v : values) s += char(v);
  return s;
}

struct Session {
  TSSHClientUnderTest client;
  TScriptedSSHPeer peer{client};
  TKvSSHMemoryKeyStorage trusted;
  std::vector<int> errors;
  int closed = 0, ciphersNegotiated = 0;
  TKexInitLists lists;

  Session() {
    client.Versions = {qbSSH2};
    client.AutoAdjustCiphers = false;
    for (int kex : {SSH_KEX_DH_GEX_SHA256, SSH_KEX_RSA1024_SHA1, SSH_KEX_RSA2048_SHA256})
      client.KexAlgorithms[std::size_t(kex)].Enabled = true;
    client.OnError = [this](TKvSSHClass&, int code) { errors.push_back(code); };
    client.OnCloseConnection = [this](TKvSSHClass&) { ++closed; };
    client.OnCiphersNegotiated = [this](TKvSSHClass&) { ++ciphersNegotiated; };
    trusted.Add(HostKey(PeerKeyType::Rsa));
    trusted.Add(HostKey(PeerKeyType::Dsa));
    client.SetTrustedKeys(&trusted);
    client.Open();
    peer.Identify();
  }

  // Both KEXINITs; returns the client's opening message of the exchange.
  ByteString Negotiate(const std::string& kex, const std::string& hostKey) {
    lists.Kex = kex;
    lists.HostKey = hostKey;
    peer.Negotiate(lists);
    return peer.ExchangeStart();
  }

  // The server's NEWKEYS and the peer's protection switched to the keys of `kex`.
  void ServerNewKeys(const TScriptedServerKex& kex, std::string_view sessionId) {
    TSSHDirectionKeys c2s, s2c;
    kex.SessionKeys(client, sessionId, c2s, s2c);
    const TSSHNegotiatedAlgorithms& n = client.Negotiated();
    peer.SendPacket(Bytes({SSH_MSG_NEWKEYS}));
    peer.SetIncomingKeys(n.CipherOut, n.MacOut, c2s);
    peer.SetOutgoingKeys(n.CipherIn, n.MacIn, s2c);
    peer.SetProtection(true);
    peer.Pump();
  }

  // A whole group14 exchange with an RSA host key, up to the SERVICE_REQUEST.
  void FirstExchange(TScriptedServerKex& kex) {
    const ByteString init = Negotiate("diffie-hellman-group14-sha1", "ssh-rsa");
    peer.SendPacket(kex.FixedGroupReply(client, init, SSHGroup14()));
    peer.Pump();
    ASSERT_EQ(peer.NextPacket(), Bytes({SSH_MSG_NEWKEYS}));
    ServerNewKeys(kex, kex.H());
    ASSERT_EQ(peer.NextPacket(), Bytes({SSH_MSG_SERVICE_REQUEST}) + WriteString("ssh-userauth"));
  }

  // The fatal ending: one error, its DISCONNECT as the last packet, the session closed.
  void ExpectFatal(int code, std::string_view text) {
    EXPECT_EQ(errors, std::vector<int>{code});
    EXPECT_EQ(closed, 1);
    ByteString last;
    while (peer.Unread() > 0) last = peer.NextPacket();
    EXPECT_EQ(last, TScriptedSSHPeer::Disconnect(SSH_DISCONNECT_BY_APPLICATION, text));
  }
};

// A group the server may send in a group exchange: RFC 3526 group 14.
TSSHDHGroup ExchangeGroup() { return SSHGroup14(); }

void RunToNewKeys(Session& s, TScriptedServerKex& kex, const std::string& method,
                  const std::string& hostKey, const TScriptedReplyFaults& faults = {}) {
  const ByteString start = s.Negotiate(method, hostKey);
  if (method.find("group-exchange") != std::string::npos) {
    ASSERT_EQ(start, Bytes({SSH_MSG_KEX_DH_GEX_REQUEST}) + WriteUINT32(1024) + WriteUINT32(1024) +
                         WriteUINT32(8192));
    s.peer.SendPacket(TScriptedServerKex::GroupMessage(ExchangeGroup().P, ExchangeGroup().G));
    s.peer.Pump();
    const ByteString init = s.peer.NextPacket();
    ASSERT_EQ(init.at(0), char(SSH_MSG_KEX_DH_GEX_INIT));
    s.peer.SendPacket(kex.GroupExchangeReply(s.client, init, ExchangeGroup(), faults));
  } else {
    ASSERT_EQ(start.at(0), char(SSH_MSG_KEXDH_INIT));
    s.peer.SendPacket(kex.FixedGroupReply(
        s.client, start, method.find("group1-") != std::string::npos ? SSHGroup1() : SSHGroup14(),
        faults));
  }
  s.peer.Pump();
}

TEST(KeyExchangeEngine, EachDiffieHellmanMethodReachesServiceAccept) {
  struct Case {
    const char* method;
    const char* hostKey;
    bool bareDsa;
  } cases[] = {
      {"diffie-hellman-group1-sha1", "ssh-rsa", false},
      {"diffie-hellman-group14-sha1", "ssh-dss", false},
      {"diffie-hellman-group14-sha1", "ssh-dss", true},  // bare r || s: a fixed-group form
      {"diffie-hellman-group-exchange-sha1", "ssh-dss", false},
      {"diffie-hellman-group-exchange-sha256", "ssh-rsa", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.hostKey + (c.bareDsa ? " bare" : ""));
    Session s;
    const TKvSSHKey& key =
        HostKey(std::string_view(c.hostKey) == "ssh-rsa" ? PeerKeyType::Rsa : PeerKeyType::Dsa);
    TScriptedServerKex kex(key);
    TScriptedReplyFaults faults;
    faults.bareDsaSignature = c.bareDsa;
    RunToNewKeys(s, kex, c.method, c.hostKey, faults);
    ASSERT_EQ(s.peer.NextPacket(), Bytes({SSH_MSG_NEWKEYS}));
    EXPECT_FALSE(s.client.EncryptionInForce());  // our keys wait for the server's NEWKEYS
    EXPECT_EQ(s.client.SessionIdentifier(), kex.H());
    EXPECT_EQ(s.client.ServerKey().EncodePublicKey(), key.EncodePublicKey());
    s.ServerNewKeys(kex, kex.H());
    ASSERT_EQ(s.peer.NextPacket(), Bytes({SSH_MSG_SERVICE_REQUEST}) + WriteString("ssh-userauth"));
    s.peer.SendPacket(Bytes({SSH_MSG_SERVICE_ACCEPT}) + WriteString("ssh-userauth"));
    s.peer.Pump();
    EXPECT_TRUE(s.client.ServiceAccepted());
    EXPECT_TRUE(s.errors.empty());
    EXPECT_EQ(s.ciphersNegotiated, 0);  // not for the first exchange
  }
}

// The certificate host-key forms: K_S carries a DER certificate for the host key, the
// signature names the x509v3 algorithm; the key read from the certificate is the one trusted.
TEST(KeyExchangeEngine, CertificateHostKeys) {
  for (PeerKeyType type : {PeerKeyType::Rsa, PeerKeyType::Dsa}) {
    const std::string algorithm = type == PeerKeyType::Rsa ? "x509v3-sign-rsa" : "x509v3-sign-dss";
    SCOPED_TRACE(algorithm);
    TempDir dir("pelorin-cert");
    std::string output;
    ASSERT_EQ(
        RunCommand("openssl req -x509 -new -key " + ShellQuote(TestClientKey(type).privateKeyPath) +
                       " -subj /CN=pelorin-host -days 2 -sha256 -outform DER -out " +
                       dir.File("cert.der") + " 2>&1",
                   &output),
        0)
        << output;
    const ByteString certificate = ReadTextFile(dir.File("cert.der"));
    TScriptedReplyFaults faults;
    faults.hostKeyBlob = WriteString(algorithm) + certificate;
    faults.signature = [&](ByteString& sig) {
      TSSHWireReader r(sig);
      r.String();
      sig = WriteString(algorithm) + WriteString(r.String());
    };
    Session s;
    TScriptedServerKex kex(HostKey(type));
    RunToNewKeys(s, kex, "diffie-hellman-group14-sha1", algorithm, faults);
    EXPECT_TRUE(s.errors.empty());
    EXPECT_EQ(s.peer.NextPacket(), Bytes({SSH_MSG_NEWKEYS}));
    EXPECT_EQ(s.client.ServerKey().EncodePublicKey(), HostKey(type).EncodePublicKey());
  }
}

TEST(KeyExchangeEngine, SpoiledRepliesEndTheSession) {
  const ByteString p14 = SSHGroup14().P;
  const auto plus = [](const ByteString& magnitude, int n) {
    PBigInt v = BigFromMagnitude(magnitude);
    PBigInt result = BigNew();
    if (n >= 0)
      BigAddWord(*v, std::uint32_t(n), *result);
    else
      BigSubWord(*v, std::uint32_t(-n), *result);
    return BigToMagnitude(*result);
  };
  struct Case {
    const char* name;
    const char* method;
    const char* hostKey;
    TScriptedReplyFaults faults;
    int error;
    std::string_view text;
  };
  const auto flipLast = [](ByteString& sig) { sig.back() = char(sig.back() ^ 1); };
  const auto renameDss = [](ByteString& sig) {
    TSSHWireReader r(sig);
    r.String();
    sig = WriteString("ssh-dss") + WriteString(r.String());
  };
  const ByteString dsaBlob = HostKey(PeerKeyType::Dsa).EncodePublicKey();
  const Case cases[] = {
      {"tampered signature",
       "diffie-hellman-group14-sha1",
       "ssh-rsa",
       {.signature = flipLast},
       6,
       SInvalidPacket},
      {"tampered DSA signature",
       "diffie-hellman-group-exchange-sha1",
       "ssh-dss",
       {.signature = flipLast},
       6,
       SInvalidPacket},
      {"signature named ssh-dss",
       "diffie-hellman-group14-sha1",
       "ssh-rsa",
       {.signature = renameDss},
       103,
       SKeyExchangeFailed},
      {"host key of the other type",
       "diffie-hellman-group14-sha1",
       "ssh-rsa",
       {.hostKeyBlob = dsaBlob},
       103,
       SKeyExchangeFailed},
      {"f = p", "diffie-hellman-group14-sha1", "ssh-rsa", {.f = p14}, 103, SKeyExchangeFailed},
      {"f = p + 1",
       "diffie-hellman-group14-sha1",
       "ssh-rsa",
       {.f = plus(p14, 1)},
       103,
       SKeyExchangeFailed},
      {"f = 1",
       "diffie-hellman-group1-sha1",
       "ssh-rsa",
       {.f = Bytes({1})},
       103,
       SKeyExchangeFailed},
      {"f = p - 1 in a group exchange",
       "diffie-hellman-group-exchange-sha256",
       "ssh-rsa",
       {.f = plus(p14, -1)},
       103,
       SKeyExchangeFailed},
      {"bare DSA signature in a group exchange",
       "diffie-hellman-group-exchange-sha1",
       "ssh-dss",
       {.bareDsaSignature = true},
       6,
       SInvalidPacket},
      {"spki-sign-rsa negotiated",
       "diffie-hellman-group14-sha1",
       "spki-sign-rsa",
       {},
       103,
       SKeyExchangeFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    TScriptedServerKex kex(
        HostKey(std::string_view(c.hostKey) == "ssh-rsa" ? PeerKeyType::Rsa : PeerKeyType::Dsa));
    RunToNewKeys(s, kex, c.method, c.hostKey, c.faults);
    s.ExpectFatal(c.error, c.text);
    EXPECT_FALSE(s.client.EncryptionInForce());
  }
}

TEST(KeyExchangeEngine, GroupExchangeRefusesUnsafeGroups) {
  const TSSHDHGroup g1 = SSHGroup1();
  const ByteString p512 = g1.P.substr(0, 64) + ByteString(1, '\x01');  // odd, 520 bits
  ByteString p8200(1026, '\xff');                                      // above 8192 bits
  const ByteString pMinus1 = [&] {
    ByteString v = g1.P;
    v.back() = char(v.back() - 1);
    return v;
  }();
  struct Case {
    const char* name;
    ByteString p, g;
  } cases[] = {{"prime below 1024 bits", p512, Bytes({2})},
               {"prime above 8192 bits", p8200, Bytes({2})},
               {"generator 1", g1.P, Bytes({1})},
               {"generator p - 1", g1.P, pMinus1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    s.Negotiate("diffie-hellman-group-exchange-sha1", "ssh-rsa");
    s.peer.SendPacket(TScriptedServerKex::GroupMessage(c.p, c.g));
    s.peer.Pump();
    s.ExpectFatal(SSH_ERROR_KEY_EXCHANGE_FAILED, SKeyExchangeFailed);
  }
}

// TrustedKeys and OnKeyValidate decide together.
TEST(KeyExchangeEngine, HostKeyValidationContract) {
  struct Case {
    const char* name;
    bool storage, storageHasKey, handler;
    bool handlerSets, handlerValue;
    bool accepted, handlerCalled;
  } cases[] = {
      {"stored key wins over a rejecting handler", true, true, true, true, false, true, false},
      {"storage without the key, handler leaves Validate", true, false, true, false, false, false,
       true},
      {"storage without the key, handler accepts", true, false, true, true, true, true, true},
      {"storage without the key, no handler", true, false, false, false, false, false, false},
      {"no storage, handler leaves Validate", false, false, true, false, false, true, true},
      {"no storage, handler rejects", false, false, true, true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    TKvSSHMemoryKeyStorage other;
    if (c.storageHasKey) other.Add(HostKey(PeerKeyType::Rsa));
    other.Add(HostKey(PeerKeyType::Dsa));
    s.client.SetTrustedKeys(c.storage ? &other : nullptr);
    bool called = false;
    if (c.handler)
      s.client.OnKeyValidate = [&](TKvSSHClass&, TKvSSHKey& key, bool& validate) {
        called = true;
        EXPECT_EQ(key.EncodePublicKey(), HostKey(PeerKeyType::Rsa).EncodePublicKey());
        if (c.handlerSets) validate = c.handlerValue;
      };
    TScriptedServerKex kex(HostKey(PeerKeyType::Rsa));
    RunToNewKeys(s, kex, "diffie-hellman-group14-sha1", "ssh-rsa");
    EXPECT_EQ(called, c.handlerCalled);
    if (c.accepted) {
      EXPECT_TRUE(s.errors.empty());
      EXPECT_EQ(s.peer.NextPacket(), Bytes({SSH_MSG_NEWKEYS}));
    } else {
      s.ExpectFatal(SSH_ERROR_HOST_KEY_NOT_VERIFIABLE, SHostKeyNotVerifiable);
    }
    EXPECT_EQ(s.client.ServerKey().EncodePublicKey(), HostKey(PeerKeyType::Rsa).EncodePublicKey());
  }
}

TEST(KeyExchangeEngine, NoHandlerAndNoStorageRaisesAndSendsNothing) {
  Session s;
  s.client.SetTrustedKeys(nullptr);
  TScriptedServerKex kex(HostKey(PeerKeyType::Rsa));
  const ByteString init = s.Negotiate("diffie-hellman-group14-sha1", "ssh-rsa");
  s.peer.SendPacket(kex.FixedGroupReply(s.client, init, SSHGroup14()));
  try {
    s.peer.Pump();
    ADD_FAILURE() << "no exception";
  } catch (const EKvSSHError& e) {
    EXPECT_EQ(std::string(e.what()), std::string(SKeyValidationHandlerMissing));
  }
  EXPECT_EQ(s.peer.Unread(), 0u);
  EXPECT_TRUE(s.errors.empty());
  EXPECT_EQ(s.closed, 0);
}

// An owner that closes the session from inside OnKeyValidate ends the exchange there.
TEST(KeyExchangeEngine, HandlerClosingTheSessionEndsTheExchange) {
  Session s;
  s.client.SetTrustedKeys(nullptr);
  s.client.OnKeyValidate = [&](TKvSSHClass&, TKvSSHKey&, bool& validate) {
    validate = true;
    s.client.Close(false);
  };
  TScriptedServerKex kex(HostKey(PeerKeyType::Rsa));
  RunToNewKeys(s, kex, "diffie-hellman-group14-sha1", "ssh-rsa");
  EXPECT_EQ(s.closed, 1);
  EXPECT_TRUE(s.errors.empty());
  EXPECT_EQ(s.peer.NextPacket(),
            TScriptedSSHPeer::Disconnect(SSH_DISCONNECT_BY_APPLICATION, SConnectionClosed));
  EXPECT_EQ(s.peer.Unread(), 0u);  // no NEWKEYS after the close
}

TEST(KeyExchangeEngine, OutOfPlaceMessagesAndRsaTransientKey) {
  {
    SCOPED_TRACE("GEX reply during a fixed-group exchange");
    Session s;
    s.Negotiate("diffie-hellman-group14-sha1", "ssh-rsa");
    s.peer.SendPacket(Bytes({SSH_MSG_KEX_DH_GEX_REPLY}) + WriteString("x"));
    s.peer.Pump();
    s.ExpectFatal(SSH_ERROR_INVALID_MESSAGE_CODE, SInvalidPacket);
  }
  {
    SCOPED_TRACE("NEWKEYS before any exchange finished");
    Session s;
    s.Negotiate("diffie-hellman-group14-sha1", "ssh-rsa");
    s.peer.SendPacket(Bytes({SSH_MSG_NEWKEYS}));
    s.peer.Pump();
    s.ExpectFatal(SSH_ERROR_INVALID_PACKET, SInvalidPacket);
  }
  {
    SCOPED_TRACE("truncated KEXDH_REPLY");
    Session s;
    s.Negotiate("diffie-hellman-group14-sha1", "ssh-rsa");
    s.peer.SendPacket(Bytes({SSH_MSG_KEXDH_REPLY}) + WriteUINT32(500));
    s.peer.Pump();
    s.ExpectFatal(SSH_ERROR_INVALID_PACKET, SInvalidPacket);
  }
  {
    SCOPED_TRACE("a GSS-API prefix offered bare by the server");
    Session s;
    s.client.KexAlgorithms[SSH_KEX_GSS_GEX_SHA1].Enabled = true;
    EXPECT_EQ(s.Negotiate("gss-gex-sha1-", "ssh-rsa"),
              TScriptedSSHPeer::Disconnect(11, SKeyExchangeFailed));
    EXPECT_EQ(s.errors, std::vector<int>{SSH_ERROR_KEY_EXCHANGE_FAILED});
  }
  {
    SCOPED_TRACE("RSA exchange: a DSA transient key");
    Session s;
    EXPECT_TRUE(s.Negotiate("rsa2048-sha256", "ssh-rsa").empty());  // the server speaks first
    s.peer.SendPacket(Bytes({30}) + WriteString(HostKey(PeerKeyType::Rsa).EncodePublicKey()) +
                      WriteString(HostKey(PeerKeyType::Dsa).EncodePublicKey()));
    s.peer.Pump();
    s.ExpectFatal(SSH_ERROR_INVALID_PACKET, SInvalidPacket);
  }
}

TEST(KeyExchangeEngine, FlippedMacByteIsFatal) {
  Session s;
  TScriptedServerKex kex(HostKey(PeerKeyType::Rsa));
  s.FirstExchange(kex);
  ByteString packet =
      s.peer.FramePacket(Bytes({SSH_MSG_SERVICE_ACCEPT}) + WriteString("ssh-userauth"));
  packet.back() = char(packet.back() ^ 0x80);
  s.peer.SendRaw(packet);
  s.peer.Pump();
  s.ExpectFatal(SSH_ERROR_INVALID_MAC, SInvalidMAC);
  EXPECT_FALSE(s.client.ServiceAccepted());
}

// In the first exchange too our sending side changes right after our NEWKEYS (RFC 4253
// section 7.3), while the server's packets stay clear until its NEWKEYS: a fatal error in
// between sends its DISCONNECT under the new keys.
TEST(KeyExchangeEngine, FirstExchangeSendsUnderTheNewKeysFromOurNewKeys) {
  Session s;
  TScriptedServerKex kex(HostKey(PeerKeyType::Rsa));
  const ByteString init = s.Negotiate("diffie-hellman-group14-sha1", "ssh-rsa");
  s.peer.SendPacket(kex.FixedGroupReply(s.client, init, SSHGroup14()));
  s.peer.Pump();
  ASSERT_EQ(s.peer.NextPacket(), Bytes({SSH_MSG_NEWKEYS}));
  TSSHDirectionKeys c2s, s2c;
  kex.SessionKeys(s.client, kex.H(), c2s, s2c);
  const TSSHNegotiatedAlgorithms n = s.client.Negotiated();
  s.peer.SetIncomingKeys(n.CipherOut, n.MacOut, c2s);
  s.peer.SendPacket(Bytes({SSH_MSG_IGNORE}) + WriteString("still clear"));
  s.peer.SendPacket(Bytes({7}));
  s.peer.Pump();
  EXPECT_FALSE(s.client.EncryptionInForce());
  s.peer.SetProtection(true);  // for reading the client's packets
  EXPECT_EQ(s.peer.NextPacket(),
            TScriptedSSHPeer::Disconnect(SSH_DISCONNECT_BY_APPLICATION, SInvalidPacket));
  EXPECT_EQ(s.errors, std::vector<int>{SSH_ERROR_INVALID_MESSAGE_CODE});
}

// The prefix-truncation attack's move: an IGNORE slipped in right before the server's NEWKEYS
// of the first exchange. With the strict key exchange agreed it ends the session (the
// DISCONNECT goes out under the new keys with the sequence number restarted at 0); without
// it the IGNORE passes and the login goes on. With strict kex and nothing injected, both
// sides restart their numbers at NEWKEYS, so the first protected packets check at 0.
TEST(KeyExchangeEngine, IgnoreRightBeforeTheFirstNewKeysUnderStrictKex) {
  struct Case {
    const char* what;
    bool strict, inject;
  } cases[] = {
      {"strict, IGNORE injected", true, true},
      {"not strict, IGNORE injected", false, true},
      {"strict, nothing injected", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    TScriptedServerKex kex(HostKey(PeerKeyType::Rsa));
    const ByteString init = s.Negotiate(std::string("diffie-hellman-group14-sha1") +
                                            (c.strict ? ",kex-strict-s-v00@openssh.com" : ""),
                                        "ssh-rsa");
    EXPECT_EQ(s.client.StrictKeyExchange(), c.strict);
    s.peer.SendPacket(kex.FixedGroupReply(s.client, init, SSHGroup14()));
    if (c.inject)
      s.peer.SendPacket(Bytes({SSH_MSG_IGNORE}) + WriteString("shifts the sequence numbers"));
    const std::uint32_t serverOut = s.peer.OutgoingSequence() + 1;  // after its NEWKEYS
    s.peer.SendPacket(Bytes({SSH_MSG_NEWKEYS}));
    s.peer.Pump();
    ASSERT_EQ(s.peer.NextPacket(), Bytes({SSH_MSG_NEWKEYS}));
    TSSHDirectionKeys c2s, s2c;
    kex.SessionKeys(s.client, kex.H(), c2s, s2c);
    const TSSHNegotiatedAlgorithms n = s.client.Negotiated();
    s.peer.SetIncomingKeys(n.CipherOut, n.MacOut, c2s);
    s.peer.SetOutgoingKeys(n.CipherIn, n.MacIn, s2c);
    s.peer.SetSequences(c.strict ? 0 : serverOut, c.strict ? 0 : s.peer.IncomingSequence());
    s.peer.SetProtection(true);
    if (c.strict && c.inject) {
      EXPECT_FALSE(s.client.EncryptionInForce());
      s.ExpectFatal(SSH_ERROR_INVALID_MESSAGE_CODE, SInvalidPacket);
      continue;
    }
    ASSERT_TRUE(s.errors.empty());
    ASSERT_EQ(s.peer.NextPacket(), Bytes({SSH_MSG_SERVICE_REQUEST}) + WriteString("ssh-userauth"));
    s.peer.SendPacket(Bytes({SSH_MSG_SERVICE_ACCEPT}) + WriteString("ssh-userauth"));
    s.peer.Pump();
    EXPECT_TRUE(s.errors.empty());
    EXPECT_TRUE(s.client.ServiceAccepted());
    EXPECT_EQ(s.client.IncomingSequence(), s.peer.OutgoingSequence());
  }
}

// A re-exchange, started by the server's KEXINIT or by RenegotiateCiphers: we send under the
// new keys from our NEWKEYS on and read under the old ones until the server's; channel data
// waits until both are in force; the session identifier stays.
TEST(KeyExchangeEngine, ReExchangeSwitchesKeysAtTheServersNewKeys) {
  for (bool clientStarts : {false, true}) {
    SCOPED_TRACE(clientStarts ? "RenegotiateCiphers" : "server KEXINIT");
    Session s;
    TScriptedServerKex first(HostKey(PeerKeyType::Rsa));
    s.FirstExchange(first);
    s.client.DoOpenConnection();  // an authenticated session with one open channel
    auto owned = std::make_unique<TKvSSHClientTunnelConnection>();
    owned->SetParent(&s.client);
    owned->RemoteChannel = 7;
    owned->RemoteWindow = 1000;
    owned->RemoteMaxPacket = 1000;
    TKvSSHClientTunnelConnection* channel = owned.get();
    s.client.AddChannel(std::move(owned));  // the channel table owns it now

    if (clientStarts) {
      s.client.RenegotiateCiphers();
      EXPECT_EQ(s.peer.NextPacket().at(0), char(SSH_MSG_KEXINIT));
    }
    s.lists.CipherC2S = s.lists.CipherS2C = "aes256-cbc";
    s.lists.MacC2S = s.lists.MacS2C = "hmac-sha2-256";
    s.peer.SendPacket(TScriptedSSHPeer::KexInitPayload(s.lists));
    s.peer.Pump();
    if (!clientStarts) {
      EXPECT_EQ(s.peer.NextPacket().at(0), char(SSH_MSG_KEXINIT));
    }
    const ByteString init = s.peer.NextPacket();
    ASSERT_EQ(init.at(0), char(SSH_MSG_KEXDH_INIT));
    channel->SendData("held back", 9);  // the exchange holds channel data
    s.client.SendEOF(7);                // and every connection message until our NEWKEYS
    EXPECT_EQ(s.peer.Unread(), 0u);

    TScriptedServerKex second(HostKey(PeerKeyType::Rsa));
    s.peer.SendPacket(second.FixedGroupReply(s.client, init, SSHGroup14()));
    s.peer.Pump();
    ASSERT_EQ(s.peer.NextPacket(), Bytes({SSH_MSG_NEWKEYS}));  // under the old keys
    // From here on the client sends under the new keys; the server still sends under the old.
    TSSHDirectionKeys c2s, s2c;
    second.SessionKeys(s.client, first.H(), c2s, s2c);
    const TSSHNegotiatedAlgorithms n = s.client.Negotiated();
    s.peer.SetIncomingKeys(n.CipherOut, n.MacOut, c2s);
    EXPECT_EQ(s.peer.NextPacket(),
              Bytes({SSH_MSG_CHANNEL_EOF}) + WriteUINT32(7));  // right after NEWKEYS
    TSSHWireWriter w = s.client.BeginPayload(SSH_MSG_IGNORE);
    w.String("between the two NEWKEYS");
    s.client.SendPayload(w);
    EXPECT_EQ(s.peer.NextPacket(),
              Bytes({SSH_MSG_IGNORE}) + WriteString("between the two NEWKEYS"));
    s.peer.SendPacket(Bytes({SSH_MSG_IGNORE}) + WriteString("old keys still"));
    s.peer.Pump();
    EXPECT_EQ(s.ciphersNegotiated, 0);
    EXPECT_TRUE(s.client.KeyExchangeInProgress());
    EXPECT_EQ(s.peer.Unread(), 0u);  // channel data still held

    s.peer.SendPacket(Bytes({SSH_MSG_NEWKEYS}));
    s.peer.SetOutgoingKeys(n.CipherIn, n.MacIn, s2c);
    s.peer.Pump();
    EXPECT_TRUE(s.errors.empty());
    EXPECT_EQ(s.ciphersNegotiated, 1);
    EXPECT_FALSE(s.client.KeyExchangeInProgress());
    EXPECT_EQ(s.client.SessionIdentifier(), first.H());
    EXPECT_EQ(kSSHCiphers[std::size_t(s.client.Negotiated().CipherOut)].name, "aes256-cbc");
    // Released under the new keys as soon as they are in force.
    EXPECT_EQ(s.peer.NextPacket(),
              Bytes({SSH_MSG_CHANNEL_DATA}) + WriteUINT32(7) + WriteString("held back"));
    s.peer.SendPacket(Bytes({SSH_MSG_IGNORE}) + WriteString("new keys"));
    s.peer.Pump();
    EXPECT_TRUE(s.errors.empty());
    EXPECT_EQ(s.closed, 0);
  }
}

// A provider that claims every algorithm, IDEA included, though no IDEA cipher exists: the
// negotiation can then pick a cipher whose keys cannot be installed.
class ClaimsEverythingProvider : public TKvCustomCryptoProvider {
 public:
  bool SupportsAlgorithm(int, int) override { return true; }
};

// Keys that cannot be installed (the provider lacks the negotiated primitive) end the session
// with "Unsupported cipher" instead of our NEWKEYS: nothing goes out under half-installed keys.
TEST(KeyExchangeEngine, KeysThatCannotBeInstalledAreAnUnsupportedCipher) {
  ClaimsEverythingProvider provider;
  TKvCustomCryptoProviderManager manager;
  manager.AddProvider(&provider);
  Session s;
  s.client.CipherAlgorithms[std::size_t(27)].Enabled = true;  // idea-ctr
  s.client.SetCryptoProviderManager(&manager);
  s.lists.CipherC2S = s.lists.CipherS2C = "idea-ctr";
  TScriptedServerKex kex(HostKey(PeerKeyType::Rsa));
  RunToNewKeys(s, kex, "diffie-hellman-group14-sha1", "ssh-rsa");
  EXPECT_FALSE(s.client.EncryptionInForce());
  s.ExpectFatal(SSH_ERROR_UNSUPPORTED_CIPHER, "Unsupported cipher");
}

}  // namespace
}  // namespace pelorin::testing
