// The SSH key container: blob decoding and encoding, the storage form, copies, key files
// written by ssh-keygen and openssl, the in-memory storage and private key export.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "crypto/CryptoProviderManager.h"
#include "ssh/keys/QBSSHKeyStorage.h"
#include "ssh/keys/SSHKeyFiles.h"
#include "ssh/wire/WireEncoding.h"
#include "tests/support/OpenSslOracle.h"
#include "tests/support/PeerKeys.h"
#include "tests/support/PeerProcess.h"

namespace pelorin {
namespace {

using testing::PeerKeyType;
using testing::RunCommand;
using testing::ShellQuote;
using testing::TempDir;

// Builds a byte string from small integers, so bytes such as 0 and 0x80 can be written without
// escapes.
ByteString Bytes(std::initializer_list<int> values) {
  ByteString out;
  for (int v : values) out.push_back(char(v));
  return out;
}

// The exponent and modulus go in as raw strings rather than mpints, so a test can give them
// leading zeros or a set top bit that an mpint encoder would change.
ByteString RsaBlob(std::string_view e, std::string_view n) {
  return WriteString("ssh-rsa") + WriteString(e) + WriteString(n);
}

// ToComponentForm is expected to drop leading zero bytes and then add one zero byte when the top
// bit is set. For example, 00 00 80 01 loses both zeros and then gets one back, giving 00 80 01.
// An all-zero input keeps one zero byte, and an empty input stays empty.
TEST(ComponentForm, NormalisesMagnitudes) {
  struct Case {
    ByteString in, out;
  } cases[] = {
      {Bytes({0, 0, 0x80, 1}), Bytes({0, 0x80, 1})},
      {Bytes({0x7F}), Bytes({0x7F})},
      {Bytes({0, 0}), Bytes({0})},
      {"", ""},
      {Bytes({0x80}), Bytes({0, 0x80})},
      {Bytes({0, 0x12, 0x34}), Bytes({0x12, 0x34})},
  };
  // The input is printed on failure because several cases give similar outputs.
  for (const auto& c : cases) EXPECT_EQ(ToHex(ToComponentForm(c.in)), ToHex(c.out)) << ToHex(c.in);
}

TEST(ImportPublicKey, ResultsForMalformedAndUnknownBlobs) {
  // The exponent 01 00 01 has a clear top bit, and the modulus starts with 0x80. Both are written
  // raw, so this blob is accepted even though its modulus is not a canonical mpint.
  ByteString good = RsaBlob(Bytes({1, 0, 1}), Bytes({0x80, 0x11}));
  // A DSS blob with one-byte p, q, g and y. It is used both as a valid blob and, cut short, as one
  // that is missing y.
  ByteString dss = WriteString("ssh-dss") + WriteString("\x01") + WriteString("\x02") +
                   WriteString("\x03") + WriteString("\x04");
  const ByteString ed25519 =
      WriteString("ssh-ed25519") + WriteString(ByteString(32, 'p'));  // RFC 8709 section 4
  // The truncations are measured from the blob's layout. The name takes 11 bytes (a 4-byte length
  // plus 7 letters), and e takes 4 + 3. So 10 bytes stops inside the name, and 11 + 4 + 3 + 2 = 20
  // bytes stops halfway through the length field of n. An empty name means the algorithm must come
  // from the blob's own name string. An unknown algorithm must leave Algorithm at SSH_KEY_NONE.
  struct Case {
    const char* what;
    std::string name;
    ByteString blob;
    int result;
    int algorithm;
  } cases[] = {
      {"rsa", "ssh-rsa", good, SSH_KEY_SUCCESS, SSH_KEY_RSA},
      {"rsa by blob", "", good, SSH_KEY_SUCCESS, SSH_KEY_RSA},
      {"dss by blob", "", dss, SSH_KEY_SUCCESS, SSH_KEY_DSA},
      {"10 bytes", "ssh-rsa", good.substr(0, 10), SSH_KEY_ERROR_INVALID_PUBLIC_KEY, SSH_KEY_RSA},
      {"n past end", "ssh-rsa", good.substr(0, good.size() - 1), SSH_KEY_ERROR_INVALID_PUBLIC_KEY,
       SSH_KEY_RSA},
      {"no n length", "ssh-rsa", good.substr(0, 11 + 4 + 3 + 2), SSH_KEY_ERROR_INVALID_PUBLIC_KEY,
       SSH_KEY_RSA},
      {"huge e length", "ssh-rsa", WriteString("ssh-rsa") + WriteUINT32(0xFFFFFFF0u) + "abcd",
       SSH_KEY_ERROR_INVALID_PUBLIC_KEY, SSH_KEY_RSA},
      {"dss missing y", "ssh-dss", dss.substr(0, dss.size() - 5), SSH_KEY_ERROR_INVALID_PUBLIC_KEY,
       SSH_KEY_DSA},
      {"rsa name, dss blob", "ssh-rsa", dss, SSH_KEY_ERROR_INVALID_PUBLIC_KEY, SSH_KEY_RSA},
      {"unknown name", "ecdsa-sha2-nistp256", good, SSH_KEY_ERROR_UNSUPPORTED_ALGORITHM,
       SSH_KEY_NONE},
      {"ed25519 by blob", "", ed25519, SSH_KEY_SUCCESS, SSH_KEY_ED25519},
      {"ed25519 point of 31 bytes", "ssh-ed25519",
       WriteString("ssh-ed25519") + WriteString(ByteString(31, 'p')),
       SSH_KEY_ERROR_INVALID_PUBLIC_KEY, SSH_KEY_ED25519},
      {"ed25519 with trailing bytes", "ssh-ed25519", ed25519 + "x",
       SSH_KEY_ERROR_INVALID_PUBLIC_KEY, SSH_KEY_ED25519},
      {"ed25519 name, rsa blob", "ssh-ed25519", good, SSH_KEY_ERROR_INVALID_PUBLIC_KEY,
       SSH_KEY_ED25519},
      {"unknown blob", "", WriteString("ssh-foo") + "xxxx", SSH_KEY_ERROR_UNSUPPORTED_ALGORITHM,
       SSH_KEY_NONE},
      {"empty", "", "", SSH_KEY_ERROR_UNSUPPORTED_ALGORITHM, SSH_KEY_NONE},
  };
  // A new key for each case means Algorithm and PublicKeyBlob reflect only that case's import.
  for (const auto& c : cases) {
    TKvSSHKey key;
    EXPECT_EQ(key.ImportPublicKey(c.name, c.blob), c.result) << c.what;
    EXPECT_EQ(key.Algorithm, c.algorithm) << c.what;
    // A blob that is accepted is kept exactly as given; one that is refused leaves PublicKeyBlob
    // empty.
    if (c.result == SSH_KEY_SUCCESS)
      EXPECT_EQ(key.PublicKeyBlob, c.blob) << c.what;
    else
      EXPECT_TRUE(key.PublicKeyBlob.empty()) << c.what;
  }
}

TEST(ImportPublicKey, KeepsTrailingBytesAndStoresComponentForm) {
  // The exponent carries two extra leading zeros, and the blob ends with eight bytes that belong
  // to no field.
  ByteString blob = RsaBlob(Bytes({0, 0, 1, 0, 1}), Bytes({0x80, 0x11})) + "trailing";
  TKvSSHKey key;
  ASSERT_EQ(key.ImportPublicKey("ssh-rsa", blob), SSH_KEY_SUCCESS);
  EXPECT_EQ(key.PublicKeyBlob, blob);
  // The two leading zeros are stripped from the exponent: 00 00 01 00 01 becomes 01 00 01.
  EXPECT_EQ(ToHex(key.RSAExponent), "010001");
  // The modulus starts with 0x80, so its stored form gains one zero byte: 80 11 becomes 00 80 11.
  EXPECT_EQ(ToHex(key.RSAModulus), "008011");
  // Re-encoding gives canonical mpints and no trailing bytes.
  EXPECT_EQ(key.EncodePublicKey(), WriteString("ssh-rsa") + WriteMPInt(Bytes({1, 0, 1})) +
                                       WriteMPInt(Bytes({0x80, 0x11})));
}

// AssignTo into an empty unique_ptr must create the target. AssignTo into an existing key must
// copy only the fields of the source's own algorithm, together with comment, headers and blob, and
// leave the target's other components as they were.
TEST(KeyCopies, AssignToCopiesOnlyTheOwnAlgorithmAndTheCertificate) {
  TKvSSHKey rsa;
  ASSERT_EQ(rsa.ImportPublicKey("ssh-rsa", RsaBlob("\x03", "\x7F\x01")), SSH_KEY_SUCCESS);
  rsa.Comment = "c";
  rsa.Headers = {"h: 1"};
  // The stray DSA field shows that copying an RSA key ignores the fields of other algorithms.
  rsa.DSAP = "stale";  // not part of an RSA key

  std::unique_ptr<TKvSSHKey> target;
  rsa.AssignTo(target);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->Algorithm, SSH_KEY_RSA);
  EXPECT_EQ(target->RSAModulus, rsa.RSAModulus);
  // The target is new, so an empty DSAP proves the RSA copy skipped it.
  EXPECT_TRUE(target->DSAP.empty());
  EXPECT_EQ(target->Comment, "c");
  EXPECT_EQ(target->Headers, rsa.Headers);
  EXPECT_EQ(target->PublicKeyBlob, rsa.PublicKeyBlob);

  TKvSSHKey dsa;
  dsa.RSAModulus = "old";
  ASSERT_EQ(dsa.ImportPublicKey("ssh-dss", WriteString("ssh-dss") + WriteString("\x01") +
                                               WriteString("\x02") + WriteString("\x03") +
                                               WriteString("\x04")),
            SSH_KEY_SUCCESS);
  // The target already holds the RSA key. The DSA key's own RSAModulus ("old") must not be copied,
  // and the target's RSA modulus must survive the copy.
  dsa.AssignTo(*target);
  EXPECT_EQ(target->Algorithm, SSH_KEY_DSA);
  EXPECT_EQ(target->DSAY, "\x04");
  EXPECT_EQ(target->RSAModulus, rsa.RSAModulus) << "RSA components of the target are left alone";

  // A clone must compare equal by public key. Clear must reset the algorithm, the components, the
  // blob and the comment.
  auto clone = dsa.Clone();
  EXPECT_TRUE(SamePublicKey(*clone, dsa));
  clone->Clear();
  EXPECT_EQ(clone->Algorithm, SSH_KEY_NONE);
  EXPECT_TRUE(clone->DSAY.empty() && clone->PublicKeyBlob.empty() && clone->Comment.empty());
}

// ---- real keys ------------------------------------------------------------------------------

class RealKeys : public ::testing::TestWithParam<PeerKeyType> {};

// One key file is read two ways: the private file, and the public line written by ssh-keygen. Both
// must give the same blob, algorithm name and SHA-256 fingerprint. The rebuilt public line must
// equal the file's line.
TEST_P(RealKeys, PrivateFilePublicLineAndFingerprintAgreeWithSshKeygen) {
  const auto& peer = testing::TestClientKey(GetParam());
  TKvSSHKey priv;
  // An empty passphrase, because the test key files are unencrypted.
  ASSERT_EQ(LoadKeyFile(peer.privateKeyPath, "", priv), SSH_KEY_SUCCESS);
  EXPECT_TRUE(priv.IsPrivate);
  EXPECT_EQ(priv.AlgorithmName(), peer.algorithm);
  // EncodePublicKey rebuilds the blob from the decoded components, so this also checks the private
  // file's numbers.
  EXPECT_EQ(priv.EncodePublicKey(), peer.publicKeyBlob);
  EXPECT_EQ(SHA256Fingerprint(priv.PublicKeyBlob), peer.sha256Fingerprint);

  TKvSSHKey pub;
  ASSERT_EQ(LoadOpenSSHPublicKey(peer.publicKeyLine, pub), SSH_KEY_SUCCESS);
  EXPECT_FALSE(pub.IsPrivate);
  EXPECT_EQ(pub.PublicKeyBlob, peer.publicKeyBlob);
  EXPECT_EQ(pub.EncodePublicKey(), peer.publicKeyBlob);
  EXPECT_TRUE(SamePublicKey(pub, priv));
  // The line from the file may end in CR or LF; those are cut before comparing, because
  // OpenSSHPublicKeyLine is expected to produce none.
  EXPECT_EQ(OpenSSHPublicKeyLine(pub), std::string(peer.publicKeyLine.substr(
                                           0, peer.publicKeyLine.find_last_not_of("\r\n") + 1)));
}

// The same key rewritten by ssh-keygen and openssl in every supported container.
TEST_P(RealKeys, EveryFileFormatGivesTheSameKey) {
  // The key is written once as DER by openssl; every other container must decode to exactly these
  // PrivateKeyDER bytes.
  const auto& peer = testing::TestClientKey(GetParam());
  TempDir dir("pelorin-keys");
  // openssl rsa writes PKCS#8 unless told otherwise; the traditional form is the PEM one.
  const std::string tool = GetParam() == PeerKeyType::Rsa ? "rsa -traditional" : "dsa";
  // The path is shell-quoted, because it is pasted into commands that run through a shell.
  const std::string src = ShellQuote(peer.privateKeyPath);
  // Standard error is merged into the captured output.
  ASSERT_EQ(RunCommand("openssl " + tool + " -in " + src + " -outform DER -out " +
                       dir.File("key.der") + " 2>&1"),
            0);
  std::string der = testing::ReadTextFile(dir.File("key.der"));
  ASSERT_FALSE(der.empty());

  // Each form writes file f in the temporary directory and names the passphrase it was written
  // with. The openssh row copies the key and rewrites it in place with ssh-keygen, using an empty
  // old and new passphrase.
  struct Form {
    const char* name;
    std::string command;
    const char* passphrase;
  } forms[] = {
      {"openssh", "cp " + src + " f && chmod 600 f && ssh-keygen -q -p -N '' -P '' -f f", ""},
      {"pkcs8", "openssl pkcs8 -topk8 -nocrypt -in " + src + " -out f", ""},
      {"pem aes128", "openssl " + tool + " -aes128 -passout pass:tolk9 -in " + src + " -out f",
       "tolk9"},
      {"pem aes256", "openssl " + tool + " -aes256 -passout pass:tolk9 -in " + src + " -out f",
       "tolk9"},
      {"pem des3", "openssl " + tool + " -des3 -passout pass:tolk9 -in " + src + " -out f",
       "tolk9"},
  };
  for (const auto& form : forms) {
    std::string output;
    // f is removed before each command, so a command that fails without writing anything cannot
    // leave the previous form's file to be read.
    ASSERT_EQ(
        RunCommand("cd " + ShellQuote(dir.Path()) + " && rm -f f && " + form.command + " 2>&1",
                   &output),
        0)
        << form.name << ": " << output;
    TKvSSHKey key;
    // Unencrypted forms use the empty passphrase; the PEM forms use the one they were written
    // with.
    ASSERT_EQ(LoadKeyFile(dir.File("f"), form.passphrase, key), SSH_KEY_SUCCESS) << form.name;
    EXPECT_EQ(key.EncodePublicKey(), peer.publicKeyBlob) << form.name;
    // The hex comparison shows where the bytes differ when a container decodes to the wrong key.
    EXPECT_EQ(ToHex(key.PrivateKeyDER), ToHex(der)) << form.name;
    // Only the encrypted forms are tried with a wrong passphrase. That must give
    // SSH_KEY_ERROR_ENCODING_FAILED and leave the key without an algorithm.
    if (std::string_view(form.passphrase).size()) {
      TKvSSHKey wrong;
      EXPECT_EQ(LoadKeyFile(dir.File("f"), "tolk8", wrong), SSH_KEY_ERROR_ENCODING_FAILED)
          << form.name;
      EXPECT_EQ(wrong.Algorithm, SSH_KEY_NONE);
    }
  }
}

// A wrong passphrase decrypts a PEM body to bytes that end in valid padding about once in 256
// files (OpenSSL writes each with a fresh IV); such a file is refused as a wrong passphrase
// too, not as a malformed key. OpenSSL writes the files until it finds one.
TEST(PemEncryption, AWrongPassphraseThatHappensToFitThePaddingIsStillAWrongPassphrase) {
  // The same RSA test key is loaded through OpenSSL, so it can be written again and again with a
  // fresh IV each time.
  testing::Pkey pkey =
      testing::LoadPrivateKeyFile(testing::TestClientKey(PeerKeyType::Rsa).privateKeyPath);
  std::string pem;
  // Each attempt succeeds with a chance of about 1 in 256, so 20000 attempts all fail only with a
  // chance near e^-78. The loop stops at the first match.
  for (int attempt = 0; attempt < 20000 && pem.empty(); ++attempt) {
    BIO* bio = BIO_new(BIO_s_mem());
    ASSERT_EQ(PEM_write_bio_PrivateKey_traditional(bio, pkey.get(), EVP_aes_128_cbc(),
                                                   reinterpret_cast<const unsigned char*>("tolk9"),
                                                   5, nullptr, nullptr),
              1);
    char* data = nullptr;
    // BIO_get_mem_data points data at the BIO's own buffer and returns its length. The text is
    // copied out before BIO_free releases that buffer.
    const std::string text(data, static_cast<std::size_t>(BIO_get_mem_data(bio, &data)));
    BIO_free(bio);
    // 12 is the length of "AES-128-CBC,", so ivAt points to the 32 hex digits of the IV in the
    // DEK-Info header.
    const std::size_t ivAt = text.find("AES-128-CBC,") + 12;
    // The encrypted body starts after the blank line that ends the PEM headers.
    const std::size_t bodyAt = text.find("\n\n") + 2;
    std::string base64;
    // Line breaks are removed, because EVP_DecodeBlock expects one unbroken base64 run.
    for (char c : text.substr(bodyAt, text.find("-----END") - bodyAt))
      if (c != '\n') base64 += c;
    testing::OracleBytes iv(16), body(base64.size());
    for (std::size_t i = 0; i < 16; ++i)
      iv[i] = static_cast<std::uint8_t>(std::stoi(text.substr(ivAt + 2 * i, 2), nullptr, 16));
    const int decoded =
        EVP_DecodeBlock(body.data(), reinterpret_cast<const unsigned char*>(base64.data()),
                        static_cast<int>(base64.size()));
    ASSERT_GT(decoded, 0);
    // EVP_DecodeBlock counts the zero bytes produced by '=' padding. Rounding down to a whole
    // number of 16-byte blocks removes them. For example, a 1184-byte ciphertext is 1580 base64
    // characters, which decode to 1185 bytes and are rounded back to 1184.
    body.resize(static_cast<std::size_t>(decoded) / 16 * 16);  // the base64 '=' fill dropped
    testing::OracleBytes wrongKey(16);
    // The traditional PEM key for the wrong passphrase: one round of MD5 in EVP_BytesToKey, salted
    // with the first eight bytes of the IV.
    ASSERT_GT(EVP_BytesToKey(EVP_aes_128_cbc(), EVP_md5(), iv.data(),
                             reinterpret_cast<const unsigned char*>("tolk8"), 5, 1, wrongKey.data(),
                             nullptr),
              0);
    // The file is kept when the wrong key decrypts to a final byte of 1, which is a valid one-byte
    // PKCS#7 pad.
    if (testing::OpenSslRun("AES-128-CBC", wrongKey, iv, body, false).back() == 1) pem = text;
  }
  ASSERT_FALSE(pem.empty());
  TKvSSHKey key;
  // Even though the padding checks out, the wrong passphrase must still be reported as
  // SSH_KEY_ERROR_ENCODING_FAILED and leave no algorithm.
  EXPECT_EQ(LoadPrivateKey(pem, "tolk8", key), SSH_KEY_ERROR_ENCODING_FAILED);
  EXPECT_EQ(key.Algorithm, SSH_KEY_NONE);
  // The same text still loads with the right passphrase, so the refusal above comes from the key
  // and not from the file.
  EXPECT_EQ(LoadPrivateKey(pem, "tolk9", key), SSH_KEY_SUCCESS);
}

// Damaged copies of the unencrypted key file must be refused with a set result, or else read, and
// never crash. Refused files must leave the key without an algorithm.
TEST_P(RealKeys, DamagedFilesAreRefusedCleanly) {
  const auto& peer = testing::TestClientKey(GetParam());
  std::string text = testing::ReadTextFile(peer.privateKeyPath);
  // bodyStart is the first character after the BEGIN line.
  std::size_t bodyStart = text.find('\n') + 1;
  // The first 200 body characters are kept and the END line is joined straight after them.
  std::string truncated = text.substr(0, bodyStart + 200) + text.substr(text.find("-----END"));
  std::string flipped = text;
  // The character ten into the body is swapped between 'A' and 'B', so it always changes and stays
  // valid base64.
  flipped[bodyStart + 10] = flipped[bodyStart + 10] == 'A' ? 'B' : 'A';
  struct Case {
    const char* what;
    std::string text;
    int result;
  } cases[] = {
      {"no armour", "hello", SSH_KEY_ERROR_INVALID_PUBLIC_KEY},
      {"no end line", text.substr(0, text.find("-----END")), SSH_KEY_ERROR_INVALID_PUBLIC_KEY},
      {"truncated body", truncated, SSH_KEY_ERROR_INVALID_PUBLIC_KEY},
      {"bad base64", text.substr(0, bodyStart) + "!!!!\n" + text.substr(bodyStart),
       SSH_KEY_ERROR_INVALID_PUBLIC_KEY},
      {"certificate label", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
       SSH_KEY_ERROR_UNSUPPORTED_ALGORITHM},
  };
  // Every refused case must also leave Algorithm at SSH_KEY_NONE.
  for (const auto& c : cases) {
    TKvSSHKey key;
    EXPECT_EQ(LoadPrivateKey(c.text, "", key), c.result) << c.what;
    EXPECT_EQ(key.Algorithm, SSH_KEY_NONE) << c.what;
  }
  // A fixed seed makes the 300 damaged files the same on every run.
  std::mt19937 random(99);
  for (int round = 0; round < 300;
       ++round) {  // random base64 damage: refused or read, never a crash
    std::string damaged = text;
    // The position is drawn from the body, leaving out the last character before the END line.
    // Each replacement comes from a set of valid base64 characters, so the damage changes the
    // decoded bytes and does not just break the alphabet.
    damaged[bodyStart + random() % (text.find("-----END") - bodyStart - 1)] =
        "AZaz09+/"[random() % 8];
    TKvSSHKey any;
    int result = LoadPrivateKey(damaged, "", any);
    EXPECT_TRUE(result == SSH_KEY_SUCCESS || result == SSH_KEY_ERROR_INVALID_PUBLIC_KEY ||
                result == SSH_KEY_ERROR_UNSUPPORTED_ALGORITHM)
        << result;
  }
  // A flipped character may still decode. If it does, the resulting public key must differ from
  // the real one.
  TKvSSHKey key;  // a flipped byte is either refused or yields a different key, never a crash
  if (LoadPrivateKey(flipped, "", key) == SSH_KEY_SUCCESS) {
    EXPECT_NE(key.EncodePublicKey(), peer.publicKeyBlob);
  }
}

// The name function gives the Rsa and Dsa suffixes in the test names.
INSTANTIATE_TEST_SUITE_P(RsaAndDsa, RealKeys, ::testing::Values(PeerKeyType::Rsa, PeerKeyType::Dsa),
                         [](const auto& info) {
                           return info.param == PeerKeyType::Rsa ? "Rsa" : "Dsa";
                         });

// ---- storage --------------------------------------------------------------------------------

TEST(MemoryKeyStorage, IndexOfMatchesAlgorithmAndPublicComponents) {
  // A public-only RSA key is loaded beside both key pairs, to check that lookup ignores whether a
  // key is private.
  TKvSSHKey rsa, dsa, rsaPublic;
  ASSERT_EQ(LoadKeyFile(testing::TestClientKey(PeerKeyType::Rsa).privateKeyPath, "", rsa),
            SSH_KEY_SUCCESS);
  ASSERT_EQ(LoadKeyFile(testing::TestClientKey(PeerKeyType::Dsa).privateKeyPath, "", dsa),
            SSH_KEY_SUCCESS);
  ASSERT_EQ(LoadOpenSSHPublicKey(testing::TestClientKey(PeerKeyType::Rsa).publicKeyLine, rsaPublic),
            SSH_KEY_SUCCESS);

  TKvSSHMemoryKeyStorage storage;
  // Add returns the new key's index, starting at 0 in insertion order.
  EXPECT_EQ(storage.Add(dsa), 0);
  EXPECT_EQ(storage.Add(rsa), 1);
  EXPECT_EQ(storage.Count(), 2);
  // IndexOf matches by algorithm and public components, so the public-only key finds the private
  // one stored at index 1.
  EXPECT_EQ(storage.IndexOf(rsaPublic), 1) << "a public-only copy finds the stored key pair";
  EXPECT_TRUE(storage.Keys(1)->IsPrivate);
  // An index one past the end gives nullptr.
  EXPECT_EQ(storage.Keys(2), nullptr);

  // The modulus is the stored component form, which may carry a leading zero; it is put into the
  // blob as raw bytes.
  TKvSSHKey other;  // same modulus, different exponent
  ASSERT_EQ(other.ImportPublicKey("ssh-rsa", RsaBlob("\x03", rsaPublic.RSAModulus)),
            SSH_KEY_SUCCESS);
  // A modulus that matches is not enough; the exponent must match too.
  EXPECT_EQ(storage.IndexOf(other), -1);
  TKvSSHKey none;
  // A key with no algorithm matches nothing.
  EXPECT_EQ(storage.IndexOf(none), -1);

  // After Add, clearing the caller's key must not affect the stored entry.
  rsa.Clear();  // the storage holds its own copy
  EXPECT_EQ(storage.IndexOf(rsaPublic), 1);
  // Removing index 0 shifts the RSA entry down to index 0.
  storage.Remove(0);
  EXPECT_EQ(storage.IndexOf(rsaPublic), 0);
  storage.Clear();
  EXPECT_EQ(storage.Count(), 0);
}

// The provider manager leaves scope while the storage still refers to it. After that, the storage
// must report nullptr instead of the old pointer.
TEST(MemoryKeyStorage, ForgetsADestroyedProviderManager) {
  TKvSSHMemoryKeyStorage storage;
  {
    TKvCustomCryptoProviderManager manager;
    storage.SetCryptoProviderManager(&manager);
    EXPECT_EQ(storage.CryptoProviderManager(), &manager);
  }
  EXPECT_EQ(storage.CryptoProviderManager(), nullptr);
}

// ---- export ---------------------------------------------------------------------------------

TEST(ExportPrivateKey, ResultCodesAndSizes) {
  // A key loaded only from its public line has no private part to export.
  TKvSSHKey pub;
  ASSERT_EQ(LoadOpenSSHPublicKey(testing::TestClientKey(PeerKeyType::Rsa).publicKeyLine, pub),
            SSH_KEY_SUCCESS);
  std::size_t size = 4096;
  std::vector<std::uint8_t> buffer(size);
  // A key that is only public must fail with SSH_KEY_ERROR_NO_PRIVATE_KEY whatever the buffer
  // size.
  EXPECT_EQ(pub.ExportPrivateKey(buffer, size, ""), SSH_KEY_ERROR_NO_PRIVATE_KEY);

  TKvSSHKey key;
  ASSERT_EQ(LoadKeyFile(testing::TestClientKey(PeerKeyType::Rsa).privateKeyPath, "", key),
            SSH_KEY_SUCCESS);
  key.KeyFormat = SSH_KEY_FORMAT_DER;
  // size works both ways: it is passed in as the buffer capacity and comes back as the byte count.
  // A 10-byte capacity is too small for the DER, and the call must report the size it needs.
  size = 10;
  EXPECT_EQ(key.ExportPrivateKey(buffer, size, ""), SSH_KEY_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, key.PrivateKeyDER.size());
  // size is set back to the real capacity before the retry; after success it holds the number of
  // bytes written.
  size = buffer.size();
  ASSERT_EQ(key.ExportPrivateKey(buffer, size, ""), SSH_KEY_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), size), key.PrivateKeyDER);

  // The X509 format is not an export target. The overload that returns a ByteString reports this
  // through result as SSH_KEY_ERROR_ENCODING_FAILED.
  key.KeyFormat = SSH_KEY_FORMAT_X509;
  int result = 0;
  key.ExportPrivateKey("", result);
  EXPECT_EQ(result, SSH_KEY_ERROR_ENCODING_FAILED);
}

}  // namespace
}  // namespace pelorin

namespace pelorin {
namespace {

// Every export format is read back by an independent tool (openssl for PEM, puttygen for the
// IETF, PuTTY and SSH-1 files) and must give the original key.
class ExportFormats : public ::testing::TestWithParam<PeerKeyType> {};

// The same key is exported in each row's format and passphrase, then converted by an outside tool
// to an unencrypted file. That file is loaded back and must give the original DER.
TEST_P(ExportFormats, IndependentToolsReadTheExportedKey) {
  const auto& peer = testing::TestClientKey(GetParam());
  const bool rsa = GetParam() == PeerKeyType::Rsa;
  TKvSSHKey key;
  ASSERT_EQ(LoadKeyFile(peer.privateKeyPath, "", key), SSH_KEY_SUCCESS);
  // The comment is long enough that an IETF export has to fold its header line.
  key.Comment =
      "pelorin export test key with a comment long enough to need folding in an IETF header";
  TempDir dir("pelorin-export");
  // puttygen reads passphrases from files. pw holds the export passphrase, and the empty file
  // makes puttygen's output unencrypted.
  dir.Write("pw", "ra7hel\n");
  dir.Write("empty", "");
  const std::string openssl = rsa ? "openssl rsa -traditional" : "openssl dsa";
  // The SSH_KEY_FORMAT_OPENSSH rows are read by openssl rsa or dsa. The PuTTY and IETF rows are
  // converted by puttygen.
  struct Form {
    std::uint8_t format;
    const char* passphrase;
    std::string command;
  } forms[] = {
      {SSH_KEY_FORMAT_OPENSSH, "", openssl + " -in f -out out"},
      {SSH_KEY_FORMAT_OPENSSH, "ra7hel", openssl + " -passin pass:ra7hel -in f -out out"},
      {SSH_KEY_FORMAT_PUTTY, "", "puttygen f -O private-openssh -o out"},
      {SSH_KEY_FORMAT_PUTTY, "ra7hel",
       "puttygen f --old-passphrase pw --new-passphrase empty -O private-openssh -o out"},
      {SSH_KEY_FORMAT_IETF, "", "puttygen f -O private-openssh -o out"},
      {SSH_KEY_FORMAT_IETF, "ra7hel",
       "puttygen f --old-passphrase pw --new-passphrase empty -O private-openssh -o out"},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(::testing::Message()
                 << "format " << int(form.format) << " passphrase '" << form.passphrase << "'");
    // One loaded key is reused for every row, and only its KeyFormat changes.
    key.KeyFormat = form.format;
    int result = -1;
    ByteString exported = key.ExportPrivateKey(form.passphrase, result);
    ASSERT_EQ(result, SSH_KEY_SUCCESS);
    // The exported file is written with mode 0600 before the tool reads it.
    dir.Write("f", exported, 0600);
    std::string output;
    ASSERT_EQ(
        RunCommand("cd " + ShellQuote(dir.Path()) + " && rm -f out && " + form.command + " 2>&1",
                   &output),
        0)
        << output << "\n"
        << exported;
    TKvSSHKey back;
    // out is unencrypted, so it loads with the empty passphrase whatever passphrase was used to
    // export it.
    ASSERT_EQ(LoadKeyFile(dir.File("out"), "", back), SSH_KEY_SUCCESS) << output;
    EXPECT_EQ(ToHex(back.PrivateKeyDER), ToHex(key.PrivateKeyDER));
  }
}

INSTANTIATE_TEST_SUITE_P(RsaAndDsa, ExportFormats,
                         ::testing::Values(PeerKeyType::Rsa, PeerKeyType::Dsa),
                         [](const auto& info) {
                           return info.param == PeerKeyType::Rsa ? "Rsa" : "Dsa";
                         });

// SSH1 export is read by puttygen's text dump, and each RSA number is checked against OpenSSL's
// copy of the key. A DSA key must be refused for this format.
TEST(ExportFormats, Ssh1FileIsReadByPuttygenAndRefusedForDsa) {
  TKvSSHKey key;
  ASSERT_EQ(LoadKeyFile(testing::TestClientKey(PeerKeyType::Rsa).privateKeyPath, "", key),
            SSH_KEY_SUCCESS);
  key.Comment = "ssh1 key";
  key.KeyFormat = SSH_KEY_FORMAT_SSH1;
  TempDir dir("pelorin-export");
  dir.Write("pw", "ra7hel\n");
  // Each passphrase writes its own file, which replaces the previous one.
  for (const char* passphrase : {"", "ra7hel"}) {
    int result = -1;
    ByteString exported = key.ExportPrivateKey(passphrase, result);
    ASSERT_EQ(result, SSH_KEY_SUCCESS);
    dir.Write("f", exported, 0600);
    std::string dump;
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.Path()) +
                             " && puttygen f --old-passphrase pw -O text 2>&1",
                         &dump),
              0)
        << passphrase << ": " << dump;
    // The dump lists every number in hexadecimal; each must be the key's own.
    auto pk = testing::LoadPrivateKeyFile(testing::TestClientKey(PeerKeyType::Rsa).privateKeyPath);
    // Each puttygen dump label is paired with the OpenSSL parameter that holds the same number.
    for (auto [label, param] : {std::pair{"public_modulus", "n"},
                                {"private_exponent", "d"},
                                {"private_p", "rsa-factor1"},
                                {"private_q", "rsa-factor2"},
                                {"private_inverse_q_mod_p", "rsa-coefficient1"}}) {
      std::string hex = ToHex(testing::KeyParam(pk.get(), param));
      // OpenSSL's bytes may start with zero digits that the dump leaves out. They are cut, so
      // 00c1... is looked for as 0xc1....
      std::string line = std::string(label) + "=0x" + hex.substr(hex.find_first_not_of('0')) + "\n";
      EXPECT_NE(dump.find(line), std::string::npos) << label << "\n" << dump;
    }
  }
  TKvSSHKey dsa;
  ASSERT_EQ(LoadKeyFile(testing::TestClientKey(PeerKeyType::Dsa).privateKeyPath, "", dsa),
            SSH_KEY_SUCCESS);
  // Only RSA keys fit the SSH1 format.
  dsa.KeyFormat = SSH_KEY_FORMAT_SSH1;
  int result = 0;
  dsa.ExportPrivateKey("", result);
  EXPECT_EQ(result, SSH_KEY_ERROR_UNSUPPORTED_ALGORITHM);
}

}  // namespace
}  // namespace pelorin
