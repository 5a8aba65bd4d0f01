// The kvcrypt tool end to end: every SSH cipher name round-trips and matches the facades,
// digests and MACs match OpenSSL and Nettle, and bad arguments fail with one line.
#include <gtest/gtest.h>
#include <nettle/umac.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fstream>
#include <sstream>

#include "crypto/AlgorithmIds.h"
#include "tests/crypto/provider/CipherHarness.h"
#include "tests/ssh/engine/ExpectedAlgorithms.h"
#include "tests/support/PeerProcess.h"

namespace pelorin {
namespace {

using pelorin::testing::TempDir;

const std::string kTool = PELORIN_BIN_DIR "/kvcrypt";

struct Result {
  int status;
  // Raw stdout bytes; stderr is kept separately so failing asserts can show it.
  ByteString out;
  std::string err;
};

Result RunTool(const TempDir& dir, const std::string& arguments, const ByteString& input) {
  // The stream is a temporary, so the file is flushed and closed before the tool runs.
  std::ofstream(dir.File("in"), std::ios::binary) << input;
  const int status =
      pelorin::testing::RunCommand("(" + kTool + " " + arguments + " <" + dir.File("in") + " >" +
                                   dir.File("out") + " 2>" + dir.File("err") + ")");
  auto slurp = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  };
  return {status, slurp(dir.File("out")), slurp(dir.File("err"))};
}

struct NameCase {
  const char* name;
  int algorithm;
  // The reference mode: 2 for -cbc names, 3 for -ctr names, 0 for the arcfour names.
  int mode;
  std::size_t keyLength, ivLength;
  // Nonzero only for arcfour128 and arcfour256; passed to the reference cipher with the key and
  // iv.
  int skip;
};

TEST(Kvcrypt, EveryCipherNameMatchesTheFacadesAndRoundTrips) {
  ASSERT_TRUE(pelorin::testing::ProgramExists(kTool)) << kTool;
  const NameCase names[] = {
      {"3des-cbc", kAlg3DES, 2, 24, 8, 0},
      {"3des-ctr", kAlg3DES, 3, 24, 8, 0},
      {"blowfish-cbc", kAlgBlowfish, 2, 16, 8, 0},
      {"blowfish-ctr", kAlgBlowfish, 3, 32, 8, 0},
      {"twofish128-cbc", kAlgTwofish, 2, 16, 16, 0},
      {"twofish192-ctr", kAlgTwofish, 3, 24, 16, 0},
      {"twofish256-cbc", kAlgTwofish, 2, 32, 16, 0},
      {"aes128-cbc", kAlgAES128, 2, 16, 16, 0},
      {"aes192-ctr", kAlgAES192, 3, 24, 16, 0},
      {"aes256-ctr", kAlgAES256, 3, 32, 16, 0},
      {"serpent128-ctr", kAlgSerpent, 3, 16, 16, 0},
      {"serpent256-cbc", kAlgSerpent, 2, 32, 16, 0},
      {"cast128-cbc", kAlgCAST128, 2, 16, 8, 0},
      {"cast128-ctr", kAlgCAST128, 3, 16, 8, 0},
      {"des-cbc", kAlgDES, 2, 8, 8, 0},
      {"arcfour", kAlgRC4, 0, 16, 0, 0},
      {"arcfour128", kAlgRC4, 0, 16, 0, 1536},
      {"arcfour256", kAlgRC4, 0, 32, 0, 1536},
  };
  TempDir dir("kvcrypt");
  std::mt19937 rng(2026);
  const ByteString input =
      pelorin::testing::RandomBytes(rng, 200000);  // several read blocks, block-aligned
  for (const NameCase& c : names) {
    SCOPED_TRACE(c.name);
    const ByteString key = pelorin::testing::RandomBytes(rng, c.keyLength);
    const ByteString iv = pelorin::testing::RandomBytes(rng, c.ivLength);
    std::string args = std::string("cipher ") + c.name + " encrypt --key " + ToHex(key);
    // Stream names have a zero IV length and so get no --iv option.
    if (!iv.empty()) args += " --iv " + ToHex(iv);
    const Result enc = RunTool(dir, args, input);
    ASSERT_EQ(enc.status, 0) << enc.err;
    const ByteString expected = pelorin::testing::RunCipher(
        {c.algorithm, c.mode, key, iv, false, c.skip}, true, input, {4096});
    // EXPECT_TRUE on the comparison avoids printing two 200000-byte buffers when it fails.
    EXPECT_TRUE(enc.out == expected);
    std::string back = args;
    // The first "encrypt" is always the verb, since neither the cipher names nor the hex key and
    // iv can contain that word.
    back.replace(back.find("encrypt"), 7, "decrypt");
    const Result dec = RunTool(dir, back, enc.out);
    ASSERT_EQ(dec.status, 0) << dec.err;
    EXPECT_TRUE(dec.out == input);
  }
  // Anchored on OpenSSL for one name.
  const ByteString key(24, '\x24'), iv(16, '\x42');
  const Result enc =
      RunTool(dir, "cipher aes192-ctr encrypt --key " + ToHex(key) + " --iv " + ToHex(iv), input);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The reference runs OpenSSL's AES-192-CTR with the same fixed key and iv given to the tool.
  EVP_EncryptInit_ex(ctx, EVP_aes_192_ctr(), nullptr, AsBytes(key).data(), AsBytes(iv).data());
  ByteString expected(input.size(), '\0');
  int n = 0;
  // A single update covers all the input; CTR emits as many bytes as it takes, so expected is
  // sized to the input.
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(expected.data()), &n,
                    AsBytes(input).data(), static_cast<int>(input.size()));
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_TRUE(enc.out == expected);
}

// Each cipher name takes the key length its definition gives (RFC 4253 section 6.3, RFC 4344
// section 4, RFC 4345) and refuses one byte more. Blowfish is where a copy
// of the table went wrong: "blowfish-cbc" has a 128-bit key, "blowfish-ctr" a 256-bit one.
TEST(Kvcrypt, EveryCipherNameTakesTheKeyLengthItsDefinitionGives) {
  using pelorin::testing::CipherMode;
  TempDir dir("kvcrypt");
  std::size_t checked = 0;
  for (const auto& [name, facts] : pelorin::testing::ExpectedCiphers()) {
    // Authenticated ciphers frame packets themselves (the aead verb); IDEA has no engine.
    if (facts.mode == CipherMode::ChaChaPoly || facts.mode == CipherMode::GCM ||
        facts.algorithm == kAlgIDEA)
      continue;
    SCOPED_TRACE(name);
    const std::string iv =
        facts.mode == CipherMode::Stream
            ? ""
            : " --iv " + ToHex(ByteString(std::size_t(facts.blockBytes), '\x5a'));
    // The exact length must succeed and one byte more must fail; a 16-byte name is tried with 16
    // and 17.
    for (const int length : {facts.keyBytes, facts.keyBytes + 1}) {
      const Result r = RunTool(dir,
                               "cipher " + name + " encrypt --key " +
                                   ToHex(ByteString(std::size_t(length), '\x3c')) + iv,
                               ByteString(64, 'p'));
      // Comparing the two booleans makes both a refused right length and an accepted wrong length
      // fail.
      EXPECT_EQ(r.status == 0, length == facts.keyBytes) << length << "-byte key: " << r.err;
    }
    ++checked;
  }
  EXPECT_EQ(checked, 28u);  // 33 names less the three authenticated ciphers and the two IDEA names
}

TEST(Kvcrypt, DigestsAndMacs) {
  TempDir dir("kvcrypt");
  std::mt19937 rng(5);
  const ByteString input = pelorin::testing::RandomBytes(rng, 70000);
  for (const char* name : {"md5", "sha1", "sha224", "sha256", "sha384", "sha512", "ripemd160"}) {
    SCOPED_TRACE(name);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD* evp = EVP_MD_fetch(nullptr, name, nullptr);
    ASSERT_NE(evp, nullptr);
    EVP_Digest(input.data(), input.size(), md, &length, evp, nullptr);
    EVP_MD_free(evp);
    const Result r = RunTool(dir, std::string("digest ") + name, input);
    EXPECT_EQ(r.status, 0) << r.err;
    // The tool prints lower-case-compatible hex with one newline, matching ToHex of OpenSSL's
    // digest.
    EXPECT_EQ(r.out, ToHex(ByteString(reinterpret_cast<char*>(md), length)) + "\n");
  }
  const ByteString key = pelorin::testing::RandomBytes(rng, 32);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLength = 0;
  HMAC(EVP_sha256(), key.data(), 32, AsBytes(input).data(), input.size(), mac, &macLength);
  const ByteString full(reinterpret_cast<char*>(mac), macLength);
  EXPECT_EQ(RunTool(dir, "mac hmac-sha2-256 --key " + ToHex(key), input).out, ToHex(full) + "\n");
  // The -96 name is the full HMAC-SHA256 cut to its first 12 bytes, 96 bits.
  EXPECT_EQ(RunTool(dir, "mac hmac-sha2-256-96 --key " + ToHex(key), input).out,
            ToHex(full.substr(0, 12)) + "\n");

  // UMAC takes a 16-byte key, the first half of the HMAC key, and an 8-byte nonce with value 7.
  const ByteString umacKey = key.substr(0, 16), nonce = FromHex("0000000000000007");
  umac64_ctx ctx;
  umac64_set_key(&ctx, AsBytes(umacKey).data());
  umac64_set_nonce(&ctx, 8, AsBytes(nonce).data());
  umac64_update(&ctx, input.size(), AsBytes(input).data());
  std::uint8_t tag[8];
  umac64_digest(&ctx, 8, tag);
  EXPECT_EQ(
      RunTool(dir, "mac umac-64@openssh.com --key " + ToHex(umacKey) + " --nonce " + ToHex(nonce),
              input)
          .out,
      ToHex(ByteString(reinterpret_cast<char*>(tag), 8)) + "\n");
}

TEST(Kvcrypt, BadArgumentsFailWithOneLine) {
  TempDir dir("kvcrypt");
  // Among these are an empty command, a name with no engine, an unknown verb, a missing or short
  // key, a missing IV, bad hex, an unknown option, an unknown digest, a UMAC without a nonce and
  // an HMAC given a nonce.
  const char* bad[] = {
      "",
      "frobnicate",
      "cipher",
      "cipher idea-cbc encrypt --key 00112233445566778899aabbccddeeff --iv 0011223344556677",
      "cipher aes128-ctr sideways --key 00112233445566778899aabbccddeeff --iv 00112233445566778899aabbccddeeff",
      "cipher aes128-ctr encrypt --iv 00112233445566778899aabbccddeeff",
      "cipher aes128-ctr encrypt --key 0011 --iv 00112233445566778899aabbccddeeff",
      "cipher aes128-cbc encrypt --key 00112233445566778899aabbccddeeff",
      "cipher aes128-cbc encrypt --key xyz --iv 00",
      "cipher aes128-cbc encrypt --key 00112233445566778899aabbccddeeff --iv 00112233445566778899aabbccddeeff --x 00",
      "digest sha3",
      "mac umac-64@openssh.com --key 00112233445566778899aabbccddeeff",
      "mac hmac-sha1 --key 00 --nonce 0000000000000000",
      "mac hmac-sha1",
  };
  for (const char* args : bad) {
    SCOPED_TRACE(args);
    const Result r = RunTool(dir, args, "data");
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(r.err.empty());
    // The only newline must be the last byte, so stderr holds exactly one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
  // An input that is not a whole number of blocks cannot be encrypted in CBC without padding.
  const Result r = RunTool(dir,
                           "cipher aes128-cbc encrypt --key 00112233445566778899aabbccddeeff --iv "
                           "00112233445566778899aabbccddeeff",
                           ByteString(20, 'x'));
  EXPECT_NE(r.status, 0);
  // A 20-byte input is not a multiple of AES's 16-byte block, so the error must name that cause.
  EXPECT_NE(r.err.find("whole number of cipher blocks"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace pelorin
