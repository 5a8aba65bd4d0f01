// Every cipher and MAC name the engine knows, both directions, against oracles that share
// none of our cryptography, keyed with the modes and key, IV and MAC lengths the defining
// documents give each name (ExpectedAlgorithms.h): Nettle for the classic packet form,
// OpenSSL's libcrypto for chacha20-poly1305, AES-GCM and the encrypt-then-MAC forms (with
// Nettle's UMAC, which OpenSSL lacks). Client to server, the oracle opens what the engine
// sends; server to client, the oracle seals packets the engine must accept, and a packet with
// a flipped tag or ciphertext bit is refused. The scripted peer builds its own side from the
// engine's table and cipher classes, so only a check like this one sees a wrong table entry
// or a fault both sides would share.
#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ssh/QBSSHConstants.h"
#include "ssh/wire/WireEncoding.h"
#include "tests/ssh/engine/EngineSession.h"
#include "tests/ssh/engine/ExpectedAlgorithms.h"
#include "tests/ssh/engine/OpenSslPacketOracle.h"

using namespace pelorin;
using namespace pelorin::testing;

namespace {

ByteString RandomBytes(std::mt19937& rng, std::size_t n) {
  ByteString s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Key material longer than any name needs: the engine must take the leading bytes its
// table names, and the oracle takes as many as the expected facts say.
TSSHDirectionKeys RandomKeys(std::mt19937& rng) {
  return {RandomBytes(rng, 64), RandomBytes(rng, 32), RandomBytes(rng, 64)};
}

bool NoOracle(const CipherFacts& facts) { return facts.algorithm == kAlgIDEA; }
bool Authenticated(const CipherFacts& facts) {
  return facts.mode == CipherMode::ChaChaPoly || facts.mode == CipherMode::GCM;
}

// Every cipher the oracles have (all but IDEA) and every MAC, paired so that each name of both
// lists appears at least once; the authenticated ciphers once each, their MAC unused.
struct Pairing {
  std::string cipher, mac;
};
std::vector<Pairing> EveryName() {
  std::vector<std::string> ciphers, authenticated, macs;
  for (const TSSHCipherInfo& c : kSSHCiphers) {
    const std::string name(c.name);
    if (name == "none") continue;
    const auto it = ExpectedCiphers().find(name);
    if (it == ExpectedCiphers().end())
      ADD_FAILURE() << name << " has no expected entry: add it from its definition";
    else if (Authenticated(it->second))
      authenticated.push_back(name);
    else if (!NoOracle(it->second))
      ciphers.push_back(name);
  }
  for (const TSSHMacInfo& m : kSSHMacs) {
    const std::string name(m.name);
    if (name == "none") continue;
    if (ExpectedMacs().count(name) == 0)
      ADD_FAILURE() << name << " has no expected entry: add it from its definition";
    else
      macs.push_back(name);
  }
  std::vector<Pairing> pairs;
  for (std::size_t i = 0; i < std::max(ciphers.size(), macs.size()); ++i)
    pairs.push_back({ciphers[i % ciphers.size()], macs[i % macs.size()]});
  for (const std::string& name : authenticated) pairs.push_back({name, "hmac-sha2-256"});
  return pairs;
}

// Every expected name (but IDEA's) went through the check.
void ExpectEveryNameCovered(const std::set<std::string>& ciphers,
                            const std::set<std::string>& macs) {
  for (const auto& [name, facts] : ExpectedCiphers()) {
    if (NoOracle(facts)) continue;
    EXPECT_EQ(ciphers.count(name), 1u) << name << " not checked";
  }
  for (const auto& [name, facts] : ExpectedMacs())
    EXPECT_EQ(macs.count(name), 1u) << name << " not checked";
}

// The engine with `cipher` and `mac` negotiated both ways and random session keys in force.
// The peer sent KEXINIT and NEWKEYS (sequence numbers 0 and 1); the client sent its
// identification line, KEXINIT and KEXDH_INIT, then the protected SERVICE_REQUEST.
struct Session : EngineSession {
  std::mt19937 rng;
  TSSHDirectionKeys c2s, s2c;

  Session(const std::string& cipher, const std::string& mac, unsigned seed) : rng(seed) {
    client.AutoAdjustCiphers = false;
    client.Open();
    peer.Identify();
    TKexInitLists lists;
    lists.CipherC2S = lists.CipherS2C = cipher;
    lists.MacC2S = lists.MacS2C = mac;
    peer.Negotiate(lists);
    c2s = RandomKeys(rng);
    s2c = RandomKeys(rng);
    // The client's side only: the oracles read and write the protected packets, so the
    // peer's own packet code (which has no authenticated ciphers) stays out of it.
    client.InstallKeys(c2s, s2c);
    peer.SendPacket(ByteString(1, char(SSH_MSG_NEWKEYS)));
    peer.Pump();
  }
};

const CipherFacts& Cipher(const std::string& name) { return ExpectedCiphers().at(name); }
const MacFacts& Mac(const std::string& name) { return ExpectedMacs().at(name); }

// The oracle for one direction of the session; the MAC counts only without an authenticated
// cipher.
std::unique_ptr<PacketOracle> Oracle(const Pairing& p, const TSSHDirectionKeys& keys,
                                     bool encrypt) {
  return MakePacketOracle(Cipher(p.cipher), Mac(p.mac), keys.Key, keys.IV, keys.MacKey, encrypt, 2);
}

ByteString Ignore(std::string_view data) {
  return ByteString(1, char(SSH_MSG_IGNORE)) + ByteString(data);
}
ByteString Debug(std::string_view message) {
  return ByteString(1, char(SSH_MSG_DEBUG)) + WriteBoolean(false) + WriteString(message) +
         WriteString("");
}

const std::size_t kSizes[] = {0, 1, 7, 8, 15, 16, 17, 31, 100, 1000, 30000};

TEST(PacketOracle, ClientToServerOpenedByTheOracles) {
  std::set<std::string> ciphers, macs;
  unsigned seed = 1;
  for (const Pairing& p : EveryName()) {
    SCOPED_TRACE(p.cipher + " + " + p.mac);
    Session s(p.cipher, p.mac, seed++);
    ASSERT_TRUE(s.errors.empty());
    ASSERT_TRUE(s.client.EncryptionInForce());
    std::vector<ByteString> expected{ByteString(1, char(SSH_MSG_SERVICE_REQUEST)) +
                                     WriteString("ssh-userauth")};
    for (std::size_t n : kSizes) {
      expected.push_back(Ignore(RandomBytes(s.rng, n)));
      TSSHWireWriter w = s.client.BeginPayload(SSH_MSG_IGNORE);
      w.Raw(std::string_view(expected.back()).substr(1));
      s.client.SendPayload(w);
    }
    // Sends()[0] is the identification line, [1] KEXINIT and [2] KEXDH_INIT, so the client's
    // send i carries sequence number i - 1.
    const std::vector<ByteString>& sends = s.peer.Sends();
    ASSERT_EQ(sends.size(), 3 + expected.size());
    const auto oracle = Oracle(p, s.c2s, false);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      try {
        EXPECT_EQ(oracle->Open(sends[3 + i]), expected[i]) << "packet " << i;
      } catch (const std::exception& e) {
        ADD_FAILURE() << "packet " << i << ": " << e.what();
        break;  // the stream is out of step from here on
      }
    }
    EXPECT_TRUE(s.errors.empty());
    ciphers.insert(p.cipher);
    macs.insert(p.mac);
  }
  std::cout << "client to server: " << ciphers.size() << " cipher names and " << macs.size()
            << " MAC names opened by the oracles\n";
  ExpectEveryNameCovered(ciphers, macs);
}

TEST(PacketOracle, ServerToClientSealedByTheOraclesIsAccepted) {
  std::set<std::string> ciphers, macs;
  unsigned seed = 100;
  for (const Pairing& p : EveryName()) {
    SCOPED_TRACE(p.cipher + " + " + p.mac);
    Session s(p.cipher, p.mac, seed++);
    ASSERT_TRUE(s.errors.empty());
    const auto oracle = Oracle(p, s.s2c, true);
    std::vector<ByteString> messages;
    std::size_t extra = 0;
    for (std::size_t n : kSizes) {
      s.peer.SendRaw(oracle->Seal(Ignore(RandomBytes(s.rng, n)), extra++ % 4, s.rng));
      messages.push_back("oracle " + std::to_string(n));
      s.peer.SendRaw(oracle->Seal(Debug(messages.back()), 0, s.rng));
    }
    s.peer.ReadChunk = 5 + seed % 11;  // reads that split headers, payloads and MACs
    s.peer.Pump();
    EXPECT_TRUE(s.errors.empty());
    EXPECT_EQ(s.closed, 0);
    EXPECT_EQ(s.debug, messages);
    EXPECT_EQ(s.peer.Queued(), 0u);
    EXPECT_EQ(s.client.IncomingSequence(), oracle->Sequence());
    ciphers.insert(p.cipher);
    macs.insert(p.mac);
  }
  std::cout << "server to client: " << ciphers.size() << " cipher names and " << macs.size()
            << " MAC names sealed by the oracles and accepted\n";
  ExpectEveryNameCovered(ciphers, macs);
}

// One packet of each MAC family and packet form with one bit of its tag (or, where the tag
// covers the ciphertext, of its encrypted body) flipped: the engine ends the session
// with the MAC error and delivers nothing of it.
TEST(PacketOracle, FlippedTagOrCiphertextIsRefused) {
  enum Where { Tag, Body };
  struct Case {
    const char* cipher;
    const char* mac;
    Where where;
    std::size_t bit;  // counted from the first bit of the part
  } cases[] = {
      {"aes192-ctr", "hmac-md5", Tag, 0},
      {"3des-cbc", "hmac-sha1-96", Tag, 95},
      {"twofish256-ctr", "hmac-sha2-256", Tag, 130},
      {"serpent128-cbc", "hmac-ripemd160@openssh.com", Tag, 7},
      {"arcfour256", "umac-32@openssh.com", Tag, 31},
      {"blowfish-ctr", "umac-128@openssh.com", Tag, 64},
      {"aes256-ctr", "hmac-sha2-512", Tag, 511},
      {"chacha20-poly1305@openssh.com", "hmac-sha2-256", Tag, 3},
      {"chacha20-poly1305@openssh.com", "hmac-sha2-256", Body, 9},
      {"aes128-gcm@openssh.com", "hmac-sha2-256", Tag, 127},
      {"aes256-gcm@openssh.com", "hmac-sha2-256", Body, 40},
      {"aes128-ctr", "hmac-sha2-256-etm@openssh.com", Tag, 100},
      {"aes128-cbc", "hmac-sha2-512-etm@openssh.com", Body, 0},
      {"3des-ctr", "hmac-sha1-etm@openssh.com", Tag, 159},
      {"aes256-ctr", "umac-64-etm@openssh.com", Body, 70},
      {"cast128-cbc", "umac-128-etm@openssh.com", Tag, 1},
  };
  unsigned seed = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cipher) + " + " + c.mac + " bit " + std::to_string(c.bit) +
                 " of part " + std::to_string(c.where));
    Session s(c.cipher, c.mac, seed++);
    const auto oracle = Oracle({c.cipher, c.mac}, s.s2c, true);
    s.peer.SendRaw(oracle->Seal(Debug("before"), 0, s.rng));
    ByteString damaged = oracle->Seal(Debug("damaged"), 2, s.rng);
    const std::size_t start =
        c.where == Tag ? damaged.size() - oracle->TagLength() : 4;  // the body after the length
    damaged[start + c.bit / 8] ^= char(0x80 >> (c.bit % 8));
    s.peer.SendRaw(damaged);
    s.peer.Pump();
    EXPECT_EQ(s.debug, std::vector<ByteString>{"before"});
    EXPECT_EQ(s.errors, std::vector<int>{SSH_ERROR_INVALID_MAC});
    EXPECT_EQ(s.closed, 1);
  }
}

// IDEA has no implementation in Nettle or in this machine's OpenSSL, and none in the engine:
// the engine must neither offer its names nor accept a server that offers only them. Should
// the engine gain IDEA, this fails so that an oracle (the published IDEA vectors at the block
// level at least) comes with it.
TEST(PacketOracle, NamesWithoutAnyImplementationAreNeverOffered) {
  for (const TSSHCipherInfo& c : kSSHCiphers) {
    const std::string name(c.name);
    if (name == "none" || !NoOracle(Cipher(name))) continue;
    SCOPED_TRACE(name);
    for (const bool alone : {false, true}) {
      EngineSession s;
      s.client.AutoAdjustCiphers = false;
      s.client.Open();
      s.peer.Identify();
      TKexInitLists lists;
      lists.CipherC2S = lists.CipherS2C = alone ? name : name + ",aes128-ctr";
      s.peer.SendPacket(TScriptedSSHPeer::KexInitPayload(lists));
      s.peer.Pump();
      const ByteString first = s.peer.NextPacket();
      if (alone) {  // refused before the client's own KEXINIT
        EXPECT_EQ(first,
                  TScriptedSSHPeer::Disconnect(SSH_DISCONNECT_BY_APPLICATION, SUnsupportedCipher));
        EXPECT_EQ(s.errors, std::vector<int>{SSH_ERROR_UNSUPPORTED_CIPHER});
        EXPECT_EQ(s.closed, 1);
      } else {
        const auto offered = TScriptedSSHPeer::ParseKexInit(first);
        for (const std::size_t list : {2u, 3u})
          EXPECT_EQ(("," + offered[list] + ",").find("," + name + ","), std::string::npos)
              << "offered: " << offered[list];
        EXPECT_TRUE(s.errors.empty());
      }
    }
  }
}

}  // namespace
