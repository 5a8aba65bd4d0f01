// Exchange hash and session keys against tests/data/ssh/kex_derivation.txt, whose values its
// generator (kex_derivation.py beside it) computes with python's hashlib alone: the fixed-group
// Diffie-Hellman values, H for SHA-1, SHA-256 and SHA-512 exchanges and for curve25519, and
// keys A to F, including a repeated exchange whose session id is an earlier H.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "ssh/kex/SSHKeyExchange.h"
#include "tests/support/VectorFile.h"

namespace pelorin {
namespace {

// Each record of the vector file is run through the code under test: H is recomputed by the
// fixed-group or curve25519 path, then the six keys A to F are derived. The record count and the
// method set are checked after the loop, so an empty or shortened file fails instead of passing
// with no checks.
TEST(KexVectors, ExchangeHashAndSessionKeysMatchTheIndependentValues) {
  // hashes.at throws on a hash name missing from this map, and gtest reports the throw as a
  // failure of this test.
  const std::map<std::string, TDigest::Kind> hashes = {
      {"sha1", TDigest::kSHA1}, {"sha256", TDigest::kSHA256}, {"sha512", TDigest::kSHA512}};
  const auto records = testing::ReadVectorFile("ssh/kex_derivation.txt");
  std::set<std::string> methods;
  for (const auto& v : records) {
    // Every failure inside this iteration carries the record's location and method, which tells
    // the four records apart.
    SCOPED_TRACE(v.Where() + " " + v.Text("method"));
    methods.insert(v.Text("method"));
    const TDigest::Kind hash = hashes.at(v.Text("hash"));
    const ByteString clientVersion = v.Bytes("V_C"), serverVersion = v.Bytes("V_S");
    const ByteString clientKexInit = v.Bytes("I_C"), serverKexInit = v.Bytes("I_S"),
                     hostKey = v.Bytes("K_S");
    const TSSHExchangeTexts texts{clientVersion, serverVersion, clientKexInit, serverKexInit,
                                  hostKey};
    const ByteString k = v.Bytes("K");
    ByteString h;
    // Only the Diffie-Hellman records carry "e"; a record without it is taken as curve25519 and
    // must supply Q_C and Q_S.
    if (v.Has("e")) {
      // Only a group_bits of exactly 2048 selects group 14; every other value, not just 4096,
      // selects group 16.
      const TSSHDHGroup& group = v.Number("group_bits") == 2048 ? SSHGroup14() : SSHGroup16();
      TSSHDiffieHellman dh(group.P, group.G, v.Bytes("x"));
      EXPECT_EQ(ToHex(dh.E()), ToHex(v.Bytes("e")));
      ByteString secret;
      // An ASSERT inside the loop returns from the whole test, so later records are skipped once a
      // secret fails to compute.
      ASSERT_EQ(dh.ComputeSecret(v.Bytes("f"), secret), TSSHKexOutcome::kOk);
      EXPECT_EQ(ToHex(secret), ToHex(k));
      // H is built from the record's K and not from the computed secret, so a wrong secret fails
      // only the K check above and is not reported again as a wrong H.
      h = FixedGroupExchangeHash(hash, texts, v.Bytes("e"), v.Bytes("f"), k);
    } else {
      h = Curve25519ExchangeHash(hash, texts, v.Bytes("Q_C"), v.Bytes("Q_S"), k);
    }
    EXPECT_EQ(ToHex(h), ToHex(v.Bytes("H")));

    const ByteString a = v.Bytes("A"), b = v.Bytes("B"), c = v.Bytes("C"), d = v.Bytes("D"),
                     e = v.Bytes("E"), f = v.Bytes("F");
    // Each requested length is the size of the expected key, so the derivation must stop at
    // exactly that many bytes; a 20-byte expected E, for example, requests a 20-byte
    // client-to-server MAC key.
    TSSHKeyLengths lengths;
    lengths.IVClientToServer = a.size(), lengths.IVServerToClient = b.size();
    lengths.KeyClientToServer = c.size(), lengths.KeyServerToClient = d.size();
    lengths.MacClientToServer = e.size(), lengths.MacServerToClient = f.size();
    TSSHSessionKeys keys;
    // The session id is read from the record and not taken from h; in the repeated exchange it is
    // an earlier H, so a derivation that reused the current H would fail there.
    DeriveSessionKeys(hash, k, h, v.Bytes("session_id"), lengths, keys);
    EXPECT_EQ(ToHex(keys.IVClientToServer), ToHex(a));
    EXPECT_EQ(ToHex(keys.IVServerToClient), ToHex(b));
    EXPECT_EQ(ToHex(keys.KeyClientToServer), ToHex(c));
    EXPECT_EQ(ToHex(keys.KeyServerToClient), ToHex(d));
    EXPECT_EQ(ToHex(keys.MacClientToServer), ToHex(e));
    EXPECT_EQ(ToHex(keys.MacServerToClient), ToHex(f));
  }
  // The file must hold exactly four records, one for each listed method.
  EXPECT_EQ(records.size(), 4u);
  EXPECT_EQ(methods,
            (std::set<std::string>{"diffie-hellman-group14-sha1", "diffie-hellman-group14-sha256",
                                   "diffie-hellman-group16-sha512", "curve25519-sha256"}));
}

}  // namespace
}  // namespace pelorin
