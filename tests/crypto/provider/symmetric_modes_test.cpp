// Modes of operation, chunking and key-setup rules of the built-in cipher engines, driven
// through the facades.
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/CipherMode.h"
#include "crypto/CryptoErrors.h"
#include "crypto/CryptoProviderManager.h"
#include "crypto/provider/BuiltInCryptoProvider.h"
#include "tests/crypto/provider/CipherHarness.h"

namespace pelorin {
namespace {

using testing::CipherSetup;
using testing::RunCipher;

int FacadeModeByName(const std::string& name) {
  if (name == "ecb") return FacadeMode(TKvCipherMode::kECB);
  if (name == "cbc") return FacadeMode(TKvCipherMode::kCBC);
  if (name == "cfb") return FacadeMode(TKvCipherMode::kCFB);
  return FacadeMode(TKvCipherMode::kCTR);
}

int AesId(std::size_t keyLength) {
  return keyLength == 16 ? kAlgAES128 : keyLength == 24 ? kAlgAES192 : kAlgAES256;
}

TEST(SymmetricModes, Sp80038aVectorsWholeAndChunked) {
  const auto records = testing::ReadVectorFile("provider/sp800_38a.txt");
  ASSERT_EQ(records.size(), 8u);
  for (const auto& r : records) {
    SCOPED_TRACE(r.Where() + " " + r.Text("name"));
    const ByteString key = r.Bytes("key");
    const CipherSetup setup{AesId(key.size()), FacadeModeByName(r.Text("mode")), key,
                            r.Bytes("iv")};
    const ByteString plain = r.Bytes("plain"), expected = r.Bytes("cipher");
    EXPECT_EQ(ToHex(RunCipher(setup, true, plain)), ToHex(expected));
    EXPECT_EQ(ToHex(RunCipher(setup, true, plain, {20, 12, 7, 25})), ToHex(expected));
    EXPECT_EQ(ToHex(RunCipher(setup, false, expected)), ToHex(plain));
    EXPECT_EQ(ToHex(RunCipher(setup, false, expected, {1, 15, 17, 31})), ToHex(plain));
  }
}

// One CBC cipher fed 20 then 12 bytes: 16 bytes out and 4 held back, then 16 out.
TEST(SymmetricModes, CbcHoldsBackPartialBlock) {
  TKvSymmetricKeyMaterial material(nullptr, nullptr);
  material.SetKey(FromHex("2b7e151628aed2a6abf7158809cf4f3c"));
  material.SetIV(FromHex("000102030405060708090a0b0c0d0e0f"));
  auto cipher =
      TKvSymmetricCryptoFactory().CreateInstance(kAlgAES128, FacadeMode(TKvCipherMode::kCBC));
  ASSERT_TRUE(cipher);
  cipher->SetPadding(0);
  cipher->SetKeyMaterial(&material);
  cipher->BeginEncryption();
  const ByteString plain =
      FromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  std::uint8_t out[64];
  std::size_t outLength = sizeof out;
  cipher->EncryptChunk(plain.data(), 20, out, outLength);
  EXPECT_EQ(outLength, 16u);
  outLength = sizeof out - 16;
  cipher->EncryptChunk(plain.data() + 20, 12, out + 16, outLength);
  EXPECT_EQ(outLength, 16u);
  EXPECT_EQ(ToHex(ByteString(reinterpret_cast<char*>(out), 32)),
            "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
  // A chunk whose output does not fit: "Buffer too small", nothing consumed.
  outLength = 8;
  EXPECT_THROW(cipher->EncryptChunk(plain.data(), 16, out, outLength), EKvSymmetricCryptoError);
}

// CTR counters carry across bytes in either byte order and wrap at all-FF. The expected
// keystream is the ECB encryption of the explicit counter blocks.
TEST(SymmetricModes, CounterCarryBothByteOrders) {
  const ByteString key = FromHex("000102030405060708090a0b0c0d0e0f");
  const struct {
    const char* counters[3];
    bool littleEndian;
  } table[] = {
      {{"0000000000000000000000000001ffff", "00000000000000000000000000020000",
        "00000000000000000000000000020001"},
       false},
      {{"ffffffffffffffffffffffffffffffff", "00000000000000000000000000000000",
        "00000000000000000000000000000001"},
       false},
      {{"ffff0100000000000000000000000000", "00000200000000000000000000000000",
        "01000200000000000000000000000000"},
       true},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.counters[0]);
    ByteString blocks;
    for (const char* c : row.counters) blocks += FromHex(c);
    const ByteString keystream =
        RunCipher({kAlgAES128, FacadeMode(TKvCipherMode::kECB), key, ""}, true, blocks);
    const ByteString zeros(48, '\0');
    CipherSetup ctr{kAlgAES128, FacadeMode(TKvCipherMode::kCTR), key, FromHex(row.counters[0]),
                    row.littleEndian};
    EXPECT_EQ(ToHex(RunCipher(ctr, true, zeros)), ToHex(keystream));
    EXPECT_EQ(ToHex(RunCipher(ctr, true, zeros, {5, 27, 16})), ToHex(keystream));
  }
}

// 8-byte block ciphers carry the counter the same way.
TEST(SymmetricModes, CounterCarryEightByteBlock) {
  const ByteString key(24, '\x11');
  const ByteString counters = FromHex("00000000ffffffff") + FromHex("0000000100000000");
  const ByteString keystream =
      RunCipher({kAlg3DES, FacadeMode(TKvCipherMode::kECB), key, ""}, true, counters);
  EXPECT_EQ(
      ToHex(RunCipher({kAlg3DES, FacadeMode(TKvCipherMode::kCTR), key, FromHex("00000000ffffffff")},
                      true, ByteString(16, '\0'), {3, 13})),
      ToHex(keystream));
}

TEST(SymmetricModes, StreamingIsIndependentOfChunking) {
  std::mt19937 rng(7);
  const ByteString data = testing::RandomBytes(rng, 1000);
  const struct {
    int algorithm;
    int mode;
    std::size_t keyLength, ivLength;
  } table[] = {{kAlgAES256, FacadeMode(TKvCipherMode::kCFB), 32, 16},
               {kAlgBlowfish, FacadeMode(TKvCipherMode::kCFB), 16, 8},
               {kAlgAES128, FacadeMode(TKvCipherMode::kCTR), 16, 16},
               {kAlgCAST128, FacadeMode(TKvCipherMode::kCTR), 16, 8},
               {kAlgTwofish, FacadeMode(TKvCipherMode::kCBC), 24, 16},
               {kAlgRC4, FacadeMode(TKvCipherMode::kDefault), 16, 0}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.algorithm);
    CipherSetup setup{row.algorithm, row.mode, testing::RandomBytes(rng, row.keyLength),
                      testing::RandomBytes(rng, row.ivLength)};
    const ByteString input =
        row.mode == FacadeMode(TKvCipherMode::kCBC) ? data.substr(0, 992) : data;
    const ByteString whole = RunCipher(setup, true, input);
    EXPECT_EQ(RunCipher(setup, true, input, testing::RandomChunks(rng, input.size())), whole);
    EXPECT_EQ(RunCipher(setup, false, whole, testing::RandomChunks(rng, whole.size())), input);
  }
}

TEST(SymmetricModes, ArcfourSkipDiscardsKeystreamPrefix) {
  const ByteString key(32, '\x5a');
  const ByteString zeros(1536 + 100, '\0');
  const ByteString plain =
      RunCipher({kAlgRC4, FacadeMode(TKvCipherMode::kDefault), key, ""}, true, zeros);
  const ByteString skipped =
      RunCipher({kAlgRC4, FacadeMode(TKvCipherMode::kDefault), key, "", false, 1536}, true,
                ByteString(100, '\0'));
  EXPECT_EQ(ToHex(skipped), ToHex(plain.substr(1536)));
}

struct KeyCase {
  const char* label;
  int algorithm;
  int mode;
  std::size_t keyLength;
  std::size_t ivLength;
  bool accepted;
};

TEST(SymmetricModes, KeySetupRules) {
  const KeyCase table[] = {
      {"aes128-ctr 24-byte key", kAlgAES128, FacadeMode(TKvCipherMode::kCTR), 24, 16, false},
      {"aes256-cbc 32-byte key", kAlgAES256, FacadeMode(TKvCipherMode::kCBC), 32, 16, true},
      {"twofish128-ctr 24-byte key (generic id)", kAlgTwofish, FacadeMode(TKvCipherMode::kCTR), 24,
       16, true},
      {"fixed twofish-128 id with 24 bytes", kAlgTwofish128, FacadeMode(TKvCipherMode::kCTR), 24,
       16, false},
      {"serpent 20-byte key", kAlgSerpent, FacadeMode(TKvCipherMode::kCBC), 20, 16, false},
      {"CBC without IV", kAlgAES128, FacadeMode(TKvCipherMode::kCBC), 16, 0, false},
      {"CTR without IV", kAlgBlowfish, FacadeMode(TKvCipherMode::kCTR), 16, 0, false},
      {"ECB without IV", kAlgAES128, FacadeMode(TKvCipherMode::kECB), 16, 0, true},
      {"AES with 8-byte IV", kAlgAES128, FacadeMode(TKvCipherMode::kCBC), 16, 8, false},
      {"blowfish 3-byte key", kAlgBlowfish, FacadeMode(TKvCipherMode::kCBC), 3, 8, false},
      {"blowfish 56-byte key", kAlgBlowfish, FacadeMode(TKvCipherMode::kCBC), 56, 8, true},
      {"blowfish 57-byte key", kAlgBlowfish, FacadeMode(TKvCipherMode::kCBC), 57, 8, false},
      {"cast128 10-byte key", kAlgCAST128, FacadeMode(TKvCipherMode::kCBC), 10, 8, false},
      {"3des 16-byte key", kAlg3DES, FacadeMode(TKvCipherMode::kCBC), 16, 8, false},
      {"des 8-byte key", kAlgDES, FacadeMode(TKvCipherMode::kCBC), 8, 8, true},
      {"arcfour 32-byte key", kAlgRC4, FacadeMode(TKvCipherMode::kDefault), 32, 8, true},
      {"arcfour 33-byte key", kAlgRC4, FacadeMode(TKvCipherMode::kDefault), 33, 0, false},
      {"arcfour empty key", kAlgRC4, FacadeMode(TKvCipherMode::kDefault), 0, 0, false},
  };
  TKvBuiltInCryptoProvider* provider = BuiltInCryptoProvider();
  const std::size_t contextsBefore = provider->ContextCount();
  for (const KeyCase& c : table) {
    SCOPED_TRACE(c.label);
    TKvSymmetricKeyMaterial material(nullptr, nullptr);
    material.SetKey(ByteString(c.keyLength, '\x01'));
    material.SetIV(ByteString(c.ivLength, '\x02'));
    auto cipher = TKvSymmetricCryptoFactory().CreateInstance(c.algorithm, c.mode);
    ASSERT_TRUE(cipher);
    cipher->SetKeyMaterial(&material);
    if (c.accepted) {
      EXPECT_NO_THROW(cipher->BeginEncryption());
    } else {
      try {
        cipher->BeginEncryption();
        ADD_FAILURE() << "accepted";
      } catch (const EKvSymmetricCryptoError& e) {
        EXPECT_STREQ(e.what(), "Invalid key material");
      }
    }
  }
  EXPECT_EQ(provider->ContextCount(), contextsBefore);  // refused contexts were freed
}

TEST(SymmetricModes, UnbuiltAlgorithmsAreUnsupported) {
  for (int id :
       {kAlgIDEA, kAlgRC2, kAlgCamellia, kAlgCamellia256, kAlgSEED, kAlgRabbit, kAlgGOST28147}) {
    try {
      TKvSymmetricCryptoFactory().CreateInstance(id, FacadeMode(TKvCipherMode::kCTR));
      ADD_FAILURE() << id;
    } catch (const EKvCryptoProviderManagerError& e) {
      EXPECT_EQ(
          e.what(),
          Format("Unsupported cryptographic operation. Operation: 0, Algorithm: %d, Mode: 4.", id));
    }
  }
  // A factory bound to the built-in provider answers with no cipher instead.
  EXPECT_EQ(TKvSymmetricCryptoFactory(nullptr, BuiltInCryptoProvider())
                .CreateInstance(kAlgIDEA, FacadeMode(TKvCipherMode::kCBC)),
            nullptr);
  // CCM is not built: the engine refuses the mode at the start (GCM is, see aead_provider_test).
  TKvSymmetricKeyMaterial material(nullptr, nullptr);
  material.SetKey(ByteString(16, '\0'));
  material.SetIV(ByteString(16, '\0'));
  auto ccm =
      TKvSymmetricCryptoFactory().CreateInstance(kAlgAES128, FacadeMode(TKvCipherMode::kCCM));
  ASSERT_TRUE(ccm);
  ccm->SetKeyMaterial(&material);
  EXPECT_THROW(ccm->BeginEncryption(), EKvBuiltInCryptoProviderError);
}

TEST(SymmetricModes, BeginWithoutKeyMaterial) {
  const std::size_t before = BuiltInCryptoProvider()->ContextCount();
  auto cipher =
      TKvSymmetricCryptoFactory().CreateInstance(kAlgAES128, FacadeMode(TKvCipherMode::kCTR));
  try {
    cipher->BeginEncryption();
    ADD_FAILURE();
  } catch (const EKvSymmetricCryptoError& e) {
    EXPECT_STREQ(e.what(), "Key material is not set");
  }
  EXPECT_EQ(BuiltInCryptoProvider()->ContextCount(), before);
  std::size_t outLength = 16;
  std::uint8_t buffer[16] = {};
  EXPECT_THROW(cipher->EncryptChunk(buffer, 16, buffer, outLength), EKvSymmetricCryptoError);
}

TEST(SymmetricModes, OneShotWithBlockPadding) {
  TKvSymmetricKeyMaterial material(nullptr, nullptr);
  material.SetKey(FromHex("2b7e151628aed2a6abf7158809cf4f3c"));
  material.SetIV(FromHex("000102030405060708090a0b0c0d0e0f"));
  auto cipher =
      TKvSymmetricCryptoFactory().CreateInstance(kAlgAES128, FacadeMode(TKvCipherMode::kCBC));
  cipher->SetKeyMaterial(&material);
  cipher->SetPadding(1);
  const ByteString plain = FromHex("6bc1bee22e409f96e93d7e117393172a");
  std::size_t needed = 0;
  cipher->Encrypt(plain.data(), plain.size(), nullptr, needed);
  EXPECT_EQ(needed, 32u);
  ByteString out(31, '\0');
  std::size_t outLength = out.size();
  EXPECT_THROW(cipher->Encrypt(plain.data(), plain.size(), out.data(), outLength),
               EKvSymmetricCryptoError);
  out.resize(32);
  outLength = out.size();
  cipher->Encrypt(plain.data(), plain.size(), out.data(), outLength);
  ASSERT_EQ(outLength, 32u);
  EXPECT_EQ(ToHex(out.substr(0, 16)), "7649abac8119b246cee98e9b12e9197d");

  ByteString back(32, '\0');
  std::size_t backLength = back.size();
  cipher->Decrypt(out.data(), out.size(), back.data(), backLength);
  EXPECT_EQ(back.substr(0, backLength), plain);

  // A corrupted final block fails the padding check.
  out[31] ^= 0x55;
  backLength = back.size();
  try {
    cipher->Decrypt(out.data(), out.size(), back.data(), backLength);
    ADD_FAILURE();
  } catch (const EKvBuiltInCryptoProviderError& e) {
    EXPECT_STREQ(e.what(), "Invalid symmetric cipher padding");
  }
  // Short and non-aligned inputs round-trip with padding too.
  for (std::size_t n : {0u, 1u, 15u, 17u, 100u}) {
    const ByteString data(n, 'x');
    std::size_t encLength = 0;
    cipher->Encrypt(data.data(), n, nullptr, encLength);
    ByteString enc(encLength, '\0');
    cipher->Encrypt(data.data(), n, enc.data(), encLength);
    EXPECT_EQ(encLength, (n / 16 + 1) * 16);
    ByteString dec(encLength, '\0');
    std::size_t decLength = dec.size();
    cipher->Decrypt(enc.data(), encLength, dec.data(), decLength);
    EXPECT_EQ(dec.substr(0, decLength), data);
  }
}

TEST(SymmetricModes, OneShotReportsProgressAndStops) {
  TKvSymmetricKeyMaterial material(nullptr, nullptr);
  material.SetKey(ByteString(16, '\x07'));
  material.SetIV(ByteString(16, '\x08'));
  auto cipher =
      TKvSymmetricCryptoFactory().CreateInstance(kAlgAES128, FacadeMode(TKvCipherMode::kCTR));
  cipher->SetKeyMaterial(&material);
  const ByteString data(200000, 'a');
  ByteString out(data.size(), '\0');
  std::vector<std::uint64_t> seen;
  cipher->OnProgress = [&](TKvSymmetricCrypto&, std::uint64_t processed, std::uint64_t total,
                           bool& stop) {
    seen.push_back(processed);
    EXPECT_EQ(total, data.size());
    stop = processed > 100000;
  };
  std::size_t outLength = out.size();
  try {
    cipher->Encrypt(data.data(), data.size(), out.data(), outLength);
    ADD_FAILURE();
  } catch (const EKvSymmetricCryptoError& e) {
    EXPECT_STREQ(e.what(), "Interrupted by user");
  }
  ASSERT_GE(seen.size(), 2u);
  EXPECT_LT(seen.front(), seen.back());
}

// Finishing a block mode with bytes held back and no padding cannot emit them: an error, not
// silently lost data.
TEST(SymmetricModes, FinishWithHeldBytesAndNoPaddingFails) {
  TKvSymmetricKeyMaterial material(nullptr, nullptr);
  material.SetKey(ByteString(16, '\x07'));
  material.SetIV(ByteString(16, '\x08'));
  auto cipher =
      TKvSymmetricCryptoFactory().CreateInstance(kAlgAES128, FacadeMode(TKvCipherMode::kCBC));
  cipher->SetKeyMaterial(&material);
  cipher->BeginEncryption();
  std::uint8_t buffer[32] = {};
  std::size_t outLength = sizeof buffer;
  cipher->EncryptChunk(buffer, 5, buffer, outLength);
  EXPECT_EQ(outLength, 0u);
  outLength = sizeof buffer;
  EXPECT_THROW(cipher->FinishEncryption(buffer, outLength), EKvSymmetricCryptoError);
}

TEST(SymmetricModes, IdentityCipherCopies) {
  const ByteString data = "identity keeps every byte";
  EXPECT_EQ(
      RunCipher({kAlgIdentity, FacadeMode(TKvCipherMode::kDefault), "", ""}, true, data, {3, 7}),
      data);
}

}  // namespace
}  // namespace pelorin
