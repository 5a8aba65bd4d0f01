// Host key checks: K_S against the negotiated algorithm, the DER certificate reader, the
// TrustedKeys / OnKeyValidate contract, and signatures made by OpenSSL in every form.
#include <gtest/gtest.h>

#include <random>

#include "crypto/random/Random.h"
#include "ssh/SSHError.h"
#include "ssh/keys/SSHHostKey.h"
#include "ssh/keys/SSHKeyFiles.h"
#include "ssh/wire/WireEncoding.h"
#include "tests/support/OpenSslOracle.h"
#include "tests/support/PeerKeys.h"
#include "tests/support/PeerProcess.h"

namespace pelorin {
namespace {

using testing::PeerKeyType;
using Outcome = TSSHKexOutcome;

ByteString RandomHash() {
  ByteString h(20, '\0');
  RandomBuffer(h.data(), h.size());
  return h;
}

// The public key blobs of the test client keys are used as the server host keys K_S in every test
// below.
const ByteString& RsaBlob() { return testing::TestClientKey(PeerKeyType::Rsa).publicKeyBlob; }
const ByteString& DsaBlob() { return testing::TestClientKey(PeerKeyType::Dsa).publicKeyBlob; }

// A self-signed certificate made by openssl for the test client key (DER).
const ByteString& Certificate(PeerKeyType type) {
  // Keeps one DER certificate per key type, slot 0 for RSA and slot 1 for any other type, so
  // openssl runs at most once per type in a test process. An empty slot means the certificate has
  // not been made yet. A failed run throws before anything is stored, so the next call tries
  // again.
  static ByteString cache[2];
  ByteString& der = cache[type == PeerKeyType::Rsa ? 0 : 1];
  if (der.empty()) {
    testing::TempDir dir("pelorin-cert");
    std::string output;
    // Stderr is folded into output so that a failure message carries openssl's own text.
    int status =
        testing::RunCommand("openssl req -x509 -new -key " +
                                testing::ShellQuote(testing::TestClientKey(type).privateKeyPath) +
                                " -subj /CN=pelorin-host -days 2 -sha256 -outform DER -out " +
                                dir.File("cert.der") + " 2>&1",
                            &output);
    if (status != 0) throw std::runtime_error("openssl req failed: " + output);
    // Read back inside the block, while dir still exists.
    der = testing::ReadTextFile(dir.File("cert.der"));
  }
  return der;
}

// The import result is checked with EXPECT and not ASSERT, because gtest's ASSERT cannot be used
// in a function that returns a value. A failed import is reported, but the key is still returned.
std::unique_ptr<TKvSSHKey> LoadedKey(const ByteString& blob) {
  auto key = std::make_unique<TKvSSHKey>();
  EXPECT_EQ(key->ImportPublicKey("", blob), SSH_KEY_SUCCESS);
  return key;
}

// ---- K_S against the negotiated algorithm ----------------------------------------------------

TEST(HostKeyBlob, TypeNamePairsOnlyWithTheSameNegotiatedAlgorithm) {
  // Copied once because two table rows use it.
  ByteString rsaCert = Certificate(PeerKeyType::Rsa);
  // Each row gives K_S, the negotiated algorithm, the outcome ReadHostKeyBlob must return, and the
  // Kind to check only when that outcome is kOk. In rows that fail, kind is a filler that is never
  // compared. A certificate is accepted with or without a leading x509v3-sign-rsa string. A plain
  // key under any other algorithm name fails the exchange.
  struct Case {
    const char* what;
    ByteString hostKey;
    std::string negotiated;
    Outcome outcome;
    TSSHHostKeyKind kind;
  } cases[] = {
      {"rsa", RsaBlob(), "ssh-rsa", Outcome::kOk, TSSHHostKeyKind::kRsaKey},
      {"dss", DsaBlob(), "ssh-dss", Outcome::kOk, TSSHHostKeyKind::kDsaKey},
      {"rsa cert named", WriteString("x509v3-sign-rsa") + rsaCert, "x509v3-sign-rsa", Outcome::kOk,
       TSSHHostKeyKind::kRsaCertificate},
      {"rsa cert bare", rsaCert, "x509v3-sign-rsa", Outcome::kOk, TSSHHostKeyKind::kRsaCertificate},
      {"dss cert bare", Certificate(PeerKeyType::Dsa), "x509v3-sign-dss", Outcome::kOk,
       TSSHHostKeyKind::kDsaCertificate},
      {"rsa key, dss negotiated", RsaBlob(), "ssh-dss", Outcome::kKeyExchangeFailed,
       TSSHHostKeyKind::kRsaKey},
      {"rsa key, x509 negotiated", RsaBlob(), "x509v3-sign-rsa", Outcome::kKeyExchangeFailed,
       TSSHHostKeyKind::kRsaKey},
      {"spki", WriteString("spki-sign-rsa") + "xx", "spki-sign-rsa", Outcome::kKeyExchangeFailed,
       TSSHHostKeyKind::kRsaKey},
      {"unreadable", "\x00\x00", "ssh-rsa", Outcome::kInvalidPacket, TSSHHostKeyKind::kRsaKey},
      {"empty", "", "ssh-dss", Outcome::kInvalidPacket, TSSHHostKeyKind::kRsaKey},
  };
  for (const auto& c : cases) {
    TSSHHostKeyBlob blob;
    // ASSERT stops at the first wrong outcome, so a later row never runs on a blob left over from
    // a failed read.
    ASSERT_EQ(ReadHostKeyBlob(c.hostKey, c.negotiated, blob), c.outcome) << c.what;
    if (c.outcome == Outcome::kOk) {
      EXPECT_EQ(blob.Kind, c.kind) << c.what;
    }
  }
}

TEST(HostKeyBlob, BuildsKeysFromBlobsAndCertificates) {
  for (PeerKeyType type : {PeerKeyType::Rsa, PeerKeyType::Dsa}) {
    const auto& peer = testing::TestClientKey(type);
    auto expectedOwner = LoadedKey(peer.publicKeyBlob);
    TKvSSHKey& expected = *expectedOwner;
    std::string x509 = type == PeerKeyType::Rsa ? "x509v3-sign-rsa" : "x509v3-sign-dss";
    TKvSSHKey key;  // reused, as the engine reuses its server key: nothing may linger
    // Three forms per key type: the bare DER certificate, the plain blob, and the certificate
    // preceded by the x509 name. Each must build to the same public key as the imported plain
    // blob.
    for (const ByteString& hostKey :
         {Certificate(type), peer.publicKeyBlob, WriteString(x509) + Certificate(type)}) {
      // The plain blob negotiates the peer's own algorithm name, and both certificate forms
      // negotiate the x509 name.
      std::string negotiated = hostKey == peer.publicKeyBlob ? peer.algorithm : x509;
      TSSHHostKeyBlob blob;
      ASSERT_EQ(ReadHostKeyBlob(hostKey, negotiated, blob), Outcome::kOk) << negotiated;
      ASSERT_EQ(BuildHostKey(hostKey, blob, key), Outcome::kOk) << negotiated;
      EXPECT_TRUE(SamePublicKey(key, expected)) << negotiated;
      // PublicKeyBlob must hold K_S exactly as received, including any leading name string.
      EXPECT_EQ(key.PublicKeyBlob, hostKey);
      // Because key is reused and the plain blob follows the bare certificate, this also checks
      // that the earlier certificate is cleared.
      EXPECT_EQ(key.Certificate != nullptr, negotiated == x509);
    }
  }
}

TEST(HostKeyBlob, UnreadableValuesAndWrongCertificatesAreInvalidPackets) {
  // An ssh-rsa blob with exponent 3 and a zero-length modulus field.
  ByteString emptyN = WriteString("ssh-rsa") + WriteMPInt("\x03") + WriteString("");
  // An ssh-dss blob with p=7, q=5, g=2 and a y field holding a single zero byte, so y is zero.
  ByteString zeroY = WriteString("ssh-dss") + WriteMPInt("\x07") + WriteMPInt("\x05") +
                     WriteMPInt("\x02") + WriteString(std::string(1, '\0'));
  struct Case {
    const char* what;
    ByteString hostKey;
    TSSHHostKeyKind kind;
  } cases[] = {
      {"empty n", emptyN, TSSHHostKeyKind::kRsaKey},
      {"zero y", zeroY, TSSHHostKeyKind::kDsaKey},
      {"truncated", RsaBlob().substr(0, RsaBlob().size() - 3), TSSHHostKeyKind::kRsaKey},
      {"dss cert as rsa", Certificate(PeerKeyType::Dsa), TSSHHostKeyKind::kRsaCertificate},
      {"rsa cert as dss", Certificate(PeerKeyType::Rsa), TSSHHostKeyKind::kDsaCertificate},
      {"not a certificate", "\x30\x03\x02\x01\x01", TSSHHostKeyKind::kRsaCertificate},
  };
  for (const auto& c : cases) {
    // Kind is set by hand, so ReadHostKeyBlob is bypassed. A certificate of the other key type, or
    // input that is not a certificate, therefore reaches BuildHostKey itself and must come back as
    // kInvalidPacket.
    TSSHHostKeyBlob blob{c.kind, c.hostKey};
    TKvSSHKey key;
    EXPECT_EQ(BuildHostKey(c.hostKey, blob, key), Outcome::kInvalidPacket) << c.what;
  }
  TKvSSHKey key;  // the RSA exchange imports K_S whole; failures there mean "not verifiable"
  EXPECT_EQ(BuildRsaExchangeHostKey(RsaBlob(), "ssh-rsa", key), Outcome::kOk);
  // The first 12 bytes of emptyN are the 11-byte name string (4 length bytes plus 7 bytes of
  // "ssh-rsa") and one more byte, so the import fails.
  EXPECT_EQ(BuildRsaExchangeHostKey(emptyN.substr(0, 12), "ssh-rsa", key),
            Outcome::kHostKeyNotVerifiable);
  // A DSA blob under a negotiated ssh-rsa is expected to be a mismatch, not an unreadable key.
  EXPECT_EQ(BuildRsaExchangeHostKey(DsaBlob(), "ssh-rsa", key), Outcome::kKeyExchangeFailed);
}

// ---- the DER reader -------------------------------------------------------------------------

TEST(CertificateReader, ReadsThePublicValuesOpenSslPutIn) {
  for (PeerKeyType type : {PeerKeyType::Rsa, PeerKeyType::Dsa}) {
    // OpenSSL's own view of the private key is the reference. Each public number the certificate
    // reader extracts must equal the parameter OpenSSL reports under the names n, e, p, q, g and
    // pub.
    auto pkey = testing::LoadPrivateKeyFile(testing::TestClientKey(type).privateKeyPath);
    auto certificate = TKvX509Certificate::FromDER(Certificate(type));
    ASSERT_TRUE(certificate);
    const TX509PublicKey& key = certificate->PublicKey();
    if (type == PeerKeyType::Rsa) {
      EXPECT_EQ(key.Algorithm, SSH_KEY_RSA);
      EXPECT_EQ(key.RSAModulus, testing::KeyParam(pkey.get(), "n"));
      EXPECT_EQ(key.RSAExponent, testing::KeyParam(pkey.get(), "e"));
    } else {
      EXPECT_EQ(key.Algorithm, SSH_KEY_DSA);
      EXPECT_EQ(key.DSAP, testing::KeyParam(pkey.get(), "p"));
      EXPECT_EQ(key.DSAQ, testing::KeyParam(pkey.get(), "q"));
      EXPECT_EQ(key.DSAG, testing::KeyParam(pkey.get(), "g"));
      EXPECT_EQ(key.DSAY, testing::KeyParam(pkey.get(), "pub"));
    }
    EXPECT_FALSE(certificate->HasPrivateKey());
  }
}

// Truncations and random byte changes of a real certificate: refused or read, never a crash
// or a read beyond the input (the ASan build checks the latter).
TEST(CertificateReader, SurvivesTruncatedAndMutatedInput) {
  // A fixed seed makes the mutations repeat identically on every run, so a failure can be
  // reproduced.
  std::mt19937 random(20261212);
  for (PeerKeyType type : {PeerKeyType::Rsa, PeerKeyType::Dsa}) {
    const ByteString& der = Certificate(type);
    // Every strict prefix, from zero bytes up to one byte short of the whole certificate, must be
    // refused.
    for (std::size_t length = 0; length < der.size(); ++length) {
      ByteString cut(der.substr(0, length));  // own allocation, so ASan sees the true end
      EXPECT_FALSE(TKvX509Certificate::FromDER(cut)) << length;
    }
    int read = 0;
    for (int round = 0; round < 3000; ++round) {
      ByteString mutated = der;
      // random() % 4 gives 0 to 3, so each round overwrites 1 to 4 positions. A written byte can
      // equal the old one.
      int changes = 1 + int(random() % 4);
      for (int i = 0; i < changes; ++i) mutated[random() % mutated.size()] = char(random());
      if (TKvX509Certificate::FromDER(mutated)) ++read;
    }
    // Guards against a reader that refuses every input, which would pass both loops above
    // trivially.
    EXPECT_GT(read, 0) << "changes outside the key structure still read";
  }
  // Short hand-made inputs with malformed length or tag fields must also be refused.
  for (ByteString garbage :
       {ByteString("\x30\x84\xFF\xFF\xFF\xFF", 6), ByteString("\x30\x80\x00\x00", 4),
        ByteString("\x30\x85\x01\x00\x00\x00\x00\x00", 8), ByteString("\x3F\x01\x00", 3)})
    EXPECT_FALSE(TKvX509Certificate::FromDER(garbage));
}

// Random damage to K_S and to signature blobs gives one of the documented outcomes, never a
// crash, an exception or a read past the input.
TEST(HostKeyBlob, DamagedKeysAndSignaturesGiveOutcomesNotCrashes) {
  std::mt19937 random(4711);
  auto pkey = testing::LoadPrivateKeyFile(testing::TestClientKey(PeerKeyType::Rsa).privateKeyPath);
  ByteString h = RandomHash();
  // One valid framed ssh-rsa signature over h is made once, and each round damages its own copy.
  ByteString signature =
      WriteString("ssh-rsa") + WriteString(testing::Sign(pkey.get(), EVP_sha1(), h));
  int verified = 0, checked = 0;
  for (int round = 0; round < 400; ++round) {
    for (const ByteString* original : {&RsaBlob(), &DsaBlob()}) {
      ByteString hostKey = *original;
      // The byte change falls within the first 40 bytes, where the name and the first length
      // fields sit. min keeps the index inside blobs shorter than 40.
      hostKey[random() % std::min<std::size_t>(hostKey.size(), 40)] =
          char(random());  // names and lengths
      // On half the rounds the blob is also cut to a random length from 0 up to its full size.
      if (random() % 2) hostKey.resize(random() % (hostKey.size() + 1));
      std::string negotiated = original == &RsaBlob() ? "ssh-rsa" : "ssh-dss";
      TSSHHostKeyBlob blob;
      TKvSSHKey key;
      // Rounds whose K_S no longer reads or builds are skipped, so only keys that still parse
      // reach the signature check.
      if (ReadHostKeyBlob(hostKey, negotiated, blob) != Outcome::kOk ||
          BuildHostKey(hostKey, blob, key) != Outcome::kOk)
        continue;
      ByteString damaged = signature;
      damaged[random() % damaged.size()] = char(random());
      Outcome outcome = VerifyExchangeSignature(key, negotiated, h, damaged, true);
      EXPECT_NE(outcome, Outcome::kHostKeyNotVerifiable);
      verified += outcome == Outcome::kOk;
      ++checked;
    }
  }
  // Requires more than 50 of the 800 attempts (400 rounds times 2 keys) to get past parsing, so
  // the signature path is really exercised.
  EXPECT_GT(checked, 50) << "enough damaged keys were still readable";
  EXPECT_EQ(verified, 0) << "no damaged key or signature verifies";
}

// ---- validation contract --------------------------------------------------------------------

TEST(ValidateHostKey, TrustedKeysAndHandlerDecideAsDocumented) {
  auto keyOwner = LoadedKey(RsaBlob());
  TKvSSHKey& key = *keyOwner;
  // trusting holds both the DSA key and key. empty holds only the DSA key, so key is unknown to
  // it.
  TKvSSHMemoryKeyStorage trusting, empty;
  trusting.Add(*LoadedKey(DsaBlob()));
  trusting.Add(key);
  empty.Add(*LoadedKey(DsaBlob()));

  enum class Handler { kNone, kUnchanged, kReject, kAccept };
  // A trusted key is accepted without calling the handler. An unknown key calls the handler and
  // stays rejected unless the handler sets validate. With no storage the handler is called and an
  // unchanged value means accepted. An unknown key with no handler is rejected without any call.
  struct Case {
    const char* what;
    TKvSSHCustomKeyStorage* storage;
    Handler handler;
    bool accepted;
    bool handlerCalled;
  } cases[] = {
      {"trusted, rejecting handler", &trusting, Handler::kReject, true, false},
      {"trusted, no handler", &trusting, Handler::kNone, true, false},
      {"not trusted, unchanged", &empty, Handler::kUnchanged, false, true},
      {"not trusted, accepting handler", &empty, Handler::kAccept, true, true},
      {"not trusted, no handler", &empty, Handler::kNone, false, false},
      {"no storage, unchanged", nullptr, Handler::kUnchanged, true, true},
      {"no storage, rejecting", nullptr, Handler::kReject, false, true},
  };
  for (const auto& c : cases) {
    bool called = false;
    TSSHHostKeyValidator handler;
    if (c.handler != Handler::kNone)
      handler = [&, h = c.handler](TKvSSHKey& presented, bool& validate) {
        called = true;
        EXPECT_TRUE(SamePublicKey(presented, key));
        if (h == Handler::kReject) validate = false;
        if (h == Handler::kAccept) validate = true;
      };
    EXPECT_EQ(ValidateHostKey(key, c.storage, handler), c.accepted) << c.what;
    EXPECT_EQ(called, c.handlerCalled) << c.what;
  }
}

TEST(ValidateHostKey, NeitherStorageNorHandlerRaises) {
  auto keyOwner = LoadedKey(RsaBlob());
  TKvSSHKey& key = *keyOwner;
  try {
    // With neither storage nor handler ValidateHostKey must throw. FAIL marks the test failed if
    // it returns.
    ValidateHostKey(key, nullptr, {});
    FAIL() << "no exception";
  } catch (const EKvSSHError& e) {
    EXPECT_STREQ(
        e.what(),
        "Key validation handler is not assigned. Please handle the OnKeyValidate event and implement "
        "proper key validation code there.");
  }
}

TEST(CheckExchangeHostKey, StepsRunInOrderAndKeepTheLastServerKey) {
  auto pkey = testing::LoadPrivateKeyFile(testing::TestClientKey(PeerKeyType::Rsa).privateKeyPath);
  ByteString h = RandomHash();
  ByteString good = WriteString("ssh-rsa") + WriteString(testing::Sign(pkey.get(), EVP_sha1(), h));
  TSSHHostKeyBlob blob;
  // blob is read once from the full RsaBlob and reused for every row, so the truncated K_S row
  // exercises CheckExchangeHostKey's own handling of hostKey.
  ASSERT_EQ(ReadHostKeyBlob(RsaBlob(), "ssh-rsa", blob), Outcome::kOk);
  auto accept = [](TKvSSHKey&, bool& validate) { validate = true; };
  auto reject = [](TKvSSHKey&, bool& validate) { validate = false; };
  // The rejecting row passes "junk" as its signature and still expects kHostKeyNotVerifiable, so
  // the trust decision must come before signature parsing. A signature over other data gives
  // kInvalidPacket.
  struct Case {
    const char* what;
    ByteString hostKey, signature;
    TSSHHostKeyValidator handler;
    Outcome outcome;
  } cases[] = {
      {"valid", RsaBlob(), good, accept, Outcome::kOk},
      {"rejected key, signature not looked at", RsaBlob(), "junk", reject,
       Outcome::kHostKeyNotVerifiable},
      {"other hash", RsaBlob(),
       WriteString("ssh-rsa") + WriteString(testing::Sign(pkey.get(), EVP_sha1(), h + "!")), accept,
       Outcome::kInvalidPacket},
      {"unreadable key", RsaBlob().substr(0, 30), good, accept, Outcome::kInvalidPacket},
  };
  for (const auto& c : cases) {
    TKvSSHKey last;
    EXPECT_EQ(CheckExchangeHostKey(c.hostKey, blob, "ssh-rsa", h, c.signature, false, nullptr,
                                   c.handler, last),
              c.outcome)
        << c.what;
    // last receives the parsed server key even when the key is rejected; for the truncated K_S it
    // is not an RSA key.
    EXPECT_EQ(last.Algorithm == SSH_KEY_RSA, c.hostKey == RsaBlob()) << c.what;
  }
  TKvSSHKey last;
  // Null storage with an empty handler throws, and last already holds K_S, so the key is copied
  // before validation.
  EXPECT_THROW(CheckExchangeHostKey(RsaBlob(), blob, "ssh-rsa", h, good, false, nullptr, {}, last),
               EKvSSHError);
  EXPECT_EQ(last.PublicKeyBlob, RsaBlob()) << "copied before the decision";
}

// ---- signatures over H ----------------------------------------------------------------------

TEST(ExchangeSignature, RsaSignaturesByOpenSsl) {
  auto pkey = testing::LoadPrivateKeyFile(testing::TestClientKey(PeerKeyType::Rsa).privateKeyPath);
  auto keyOwner = LoadedKey(RsaBlob());
  TKvSSHKey& key = *keyOwner;
  for (int round = 0; round < 5; ++round) {
    ByteString h = RandomHash();
    // raw is the bare RSA signature made with a SHA-1 digest.
    ByteString raw = testing::Sign(pkey.get(), EVP_sha1(), h);
    ByteString tampered = raw;
    // Over rounds 0 to 4 this flips bit 0x10 at bytes 0, 7, 14, 21 and 28.
    tampered[round * 7 % raw.size()] ^= 0x10;
    // Same key and data with a SHA-256 digest, which the ssh-rsa check must refuse.
    ByteString sha256 = testing::Sign(pkey.get(), EVP_sha256(), h);
    // A name that does not match the negotiated algorithm is kKeyExchangeFailed, while bad
    // cryptography or framing is kInvalidPacket. The short-signature row strips leading zero bytes
    // from raw and must still verify. The oversized row puts a 0x01 byte in front of raw.
    struct Case {
      const char* what;
      std::string negotiated;
      ByteString blob;
      bool fixed;
      Outcome outcome;
    } cases[] = {
        {"ssh-rsa", "ssh-rsa", WriteString("ssh-rsa") + WriteString(raw), false, Outcome::kOk},
        {"x509 name", "x509v3-sign-rsa", WriteString("x509v3-sign-rsa") + WriteString(raw), false,
         Outcome::kOk},
        {"short signature", "ssh-rsa",
         WriteString("ssh-rsa") + WriteString(raw.substr(raw.find_first_not_of('\0'))), true,
         Outcome::kOk},
        {"named ssh-dss", "ssh-rsa", WriteString("ssh-dss") + WriteString(raw), true,
         Outcome::kKeyExchangeFailed},
        {"x509 name for ssh-rsa", "ssh-rsa", WriteString("x509v3-sign-rsa") + WriteString(raw),
         true, Outcome::kKeyExchangeFailed},
        {"tampered", "ssh-rsa", WriteString("ssh-rsa") + WriteString(tampered), true,
         Outcome::kInvalidPacket},
        {"other hash", "ssh-rsa", WriteString("ssh-rsa") + WriteString(sha256), true,
         Outcome::kInvalidPacket},
        {"other data", "ssh-rsa",
         WriteString("ssh-rsa") + WriteString(testing::Sign(pkey.get(), EVP_sha1(), h + "x")), true,
         Outcome::kInvalidPacket},
        {"unframed", "ssh-rsa", raw, true, Outcome::kInvalidPacket},
        {"oversized", "ssh-rsa", WriteString("ssh-rsa") + WriteString(std::string(1, '\x01') + raw),
         true, Outcome::kInvalidPacket},
    };
    for (const auto& c : cases)
      EXPECT_EQ(VerifyExchangeSignature(key, c.negotiated, h, c.blob, c.fixed), c.outcome)
          << c.what;

    // This function accepts both framed and bare signatures, and reports a failed check as
    // kKeyExchangeFailed instead of kInvalidPacket.
    EXPECT_EQ(VerifyRsaExchangeSignature(key, h, WriteString("ssh-rsa") + WriteString(raw)),
              Outcome::kOk);
    EXPECT_EQ(VerifyRsaExchangeSignature(key, h, raw), Outcome::kOk) << "bare signature";
    EXPECT_EQ(VerifyRsaExchangeSignature(key, h, WriteString("ssh-rsa") + WriteString(tampered)),
              Outcome::kKeyExchangeFailed);
  }
}

TEST(ExchangeSignature, DsaSignatureFormsByOpenSsl) {
  auto pkey = testing::LoadPrivateKeyFile(testing::TestClientKey(PeerKeyType::Dsa).privateKeyPath);
  auto keyOwner = LoadedKey(DsaBlob());
  TKvSSHKey& key = *keyOwner;
  for (int round = 0; round < 5; ++round) {
    ByteString h = RandomHash();
    // The row names and indexes treat r + s as 40 bytes, 20 each.
    auto [r, s] = testing::SignDsa(pkey.get(), h);
    ByteString rs = r + s;
    ByteString bad = rs;
    // Over rounds 0 to 4 this flips the low bit of bytes 39 down to 35, all inside s.
    bad[39 - round] ^= 0x01;
    // The name string takes 4 + 12 = 16 bytes, and 25 filler bytes bring it to 41. With rs the
    // blob is 81 bytes, matching the row name.
    ByteString pgp = WriteString("pgp-sign-dss") + ByteString(41 - 16, '\x5A') + rs;
    // Sizes in the row names: the ssh-dss form is 11 + 44 = 55 bytes, and the x509 form is 19 + 44
    // = 63. With fixed groups the bare 40-byte and pgp 81-byte forms are also accepted; with group
    // exchange they are invalid packets.
    struct Case {
      const char* what;
      ByteString blob;
      Outcome fixedGroup, groupExchange;
    } cases[] = {
        {"ssh-dss 55", WriteString("ssh-dss") + WriteString(rs), Outcome::kOk, Outcome::kOk},
        {"x509v3 63", WriteString("x509v3-sign-dss") + WriteString(rs), Outcome::kOk, Outcome::kOk},
        {"bare 40", rs, Outcome::kOk, Outcome::kInvalidPacket},
        {"pgp 81", pgp, Outcome::kOk, Outcome::kInvalidPacket},
        {"tampered 55", WriteString("ssh-dss") + WriteString(bad), Outcome::kInvalidPacket,
         Outcome::kInvalidPacket},
        {"tampered 40", bad, Outcome::kInvalidPacket, Outcome::kInvalidPacket},
        {"41 bytes", rs + "x", Outcome::kInvalidPacket, Outcome::kInvalidPacket},
        {"55 wrong name", WriteString("ssh-dsx") + WriteString(rs), Outcome::kInvalidPacket,
         Outcome::kInvalidPacket},
        {"zero r and s", ByteString(40, '\0'), Outcome::kInvalidPacket, Outcome::kInvalidPacket},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(VerifyExchangeSignature(key, "ssh-dss", h, c.blob, true), c.fixedGroup) << c.what;
      EXPECT_EQ(VerifyExchangeSignature(key, "ssh-dss", h, c.blob, false), c.groupExchange)
          << c.what;
    }
    // The RSA-exchange verifier also takes DSA signatures, framed or bare.
    EXPECT_EQ(VerifyRsaExchangeSignature(key, h, WriteString("ssh-dss") + WriteString(rs)),
              Outcome::kOk);
    EXPECT_EQ(VerifyRsaExchangeSignature(key, h, rs), Outcome::kOk);
    EXPECT_EQ(VerifyRsaExchangeSignature(key, h, bad), Outcome::kKeyExchangeFailed);
  }
}

TEST(ExchangeSignature, CertificateKeysVerifyLikeTheirBlobs) {
  auto pkey = testing::LoadPrivateKeyFile(testing::TestClientKey(PeerKeyType::Rsa).privateKeyPath);
  ByteString hostKey = WriteString("x509v3-sign-rsa") + Certificate(PeerKeyType::Rsa);
  TSSHHostKeyBlob blob;
  ASSERT_EQ(ReadHostKeyBlob(hostKey, "x509v3-sign-rsa", blob), Outcome::kOk);
  TKvSSHKey key;
  ASSERT_EQ(BuildHostKey(hostKey, blob, key), Outcome::kOk);
  ByteString h = RandomHash();
  ByteString sig =
      WriteString("x509v3-sign-rsa") + WriteString(testing::Sign(pkey.get(), EVP_sha1(), h));
  EXPECT_EQ(VerifyExchangeSignature(key, "x509v3-sign-rsa", h, sig, false), Outcome::kOk);
  // A signature over different data must fail, and the test pins the resulting error code to 6.
  EXPECT_EQ(SSHErrorCodeOf(VerifyExchangeSignature(key, "x509v3-sign-rsa", h + "!", sig, false)),
            6);
}

}  // namespace
}  // namespace pelorin
