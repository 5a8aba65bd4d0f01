// The symmetric algorithm descriptors held against what each algorithm's definition gives
// (FIPS-197, FIPS 46-3, Blowfish's and Twofish's and Serpent's papers, RFC 2144, RFC 8439)
// and the engine contract (CAST-128 and RC4 key ranges, default key lengths), then driven
// through the provider: every mode and key length 0..64 is accepted exactly when the facts
// say so, and the provider's properties report the same sizes. The MAC descriptors likewise,
// against RFC 2104, RFC 2286, RFC 4231 (with FIPS 180-4's block lengths) and RFC 4418.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <string>

#include "crypto/AlgorithmIds.h"
#include "crypto/CipherMode.h"
#include "crypto/CryptoErrors.h"
#include "crypto/CryptoProperties.h"
#include "crypto/HashFunction.h"
#include "crypto/MacAlgorithms.h"
#include "crypto/SymmetricCrypto.h"
#include "crypto/provider/BuiltInCryptoProvider.h"
#include "tests/support/VectorFile.h"

namespace pelorin {
namespace {

using M = TKvCipherMode;
constexpr M kAllModes[] = {M::kDefault, M::kECB, M::kCBC, M::kCTR, M::kCFB, M::kGCM, M::kCCM};

struct Facts {
  std::size_t minKey, maxKey, keyStep;
  std::size_t defaultKey;
  std::size_t block;  // 0: stream
  TKvCipherModeSet modes;
};

const TKvCipherModeSet kBlock = {M::kECB, M::kCBC, M::kCTR, M::kCFB};
const TKvCipherModeSet kAes = {M::kECB, M::kCBC, M::kCTR, M::kCFB, M::kGCM};

const std::map<int, Facts>& ExpectedFacts() {
  static const std::map<int, Facts> facts = {
      {kAlgAES128, {16, 16, 1, 16, 16, kAes}},  // FIPS-197: 128-bit block, 128/192/256-bit keys
      {kAlgAES192, {24, 24, 1, 24, 16, kAes}},
      {kAlgAES256, {32, 32, 1, 32, 16, kAes}},
      {kAlgBlowfish, {4, 56, 1, 16, 8, kBlock}},   // 64-bit block, 32..448-bit keys
      {kAlgTwofish, {16, 32, 8, 16, 16, kBlock}},  // 128-bit block, 128/192/256-bit keys
      {kAlgTwofish128, {16, 16, 1, 16, 16, kBlock}},
      {kAlgTwofish192, {24, 24, 1, 24, 16, kBlock}},
      {kAlgTwofish256, {32, 32, 1, 32, 16, kBlock}},
      {kAlgSerpent, {16, 32, 8, 16, 16, kBlock}},  // as Twofish
      {kAlgSerpent128, {16, 16, 1, 16, 16, kBlock}},
      {kAlgSerpent192, {24, 24, 1, 24, 16, kBlock}},
      {kAlgSerpent256, {32, 32, 1, 32, 16, kBlock}},
      {kAlgCAST128,
       {16, 16, 1, 16, 8, kBlock}},        // RFC 2144: 64-bit block; the engine takes 128-bit keys
      {kAlgDES, {8, 8, 1, 8, 8, kBlock}},  // FIPS 46-3: 64-bit block and key (with parity)
      {kAlg3DES, {24, 24, 1, 24, 8, kBlock}},  // three independent DES keys
      {kAlgRC4, {1, 32, 1, 16, 0, {M::kDefault}}},
      {kAlgIdentity, {0, 64, 1, 0, 0, {M::kDefault}}},                     // any key
      {kAlgChaCha20Poly1305, {32, 32, 1, 32, 0, {M::kDefault, M::kGCM}}},  // RFC 8439: 256-bit key
  };
  return facts;
}

TEST(AlgorithmDescriptors, EveryRegisteredAlgorithmHasTheSizesAndModesOfItsDefinition) {
  const TKvBuiltInSymmetricCryptoFactory& registry = BuiltInCryptoProvider()->CipherRegistry();
  std::size_t checked = 0;
  for (const TKvSymmetricAlgorithm* a : registry.Algorithms()) {
    SCOPED_TRACE(std::string(a->name));
    const auto it = ExpectedFacts().find(a->id);
    ASSERT_NE(it, ExpectedFacts().end()) << "a registered algorithm with no expected entry";
    const Facts& f = it->second;
    for (std::size_t n = 0; n <= 64; ++n)
      EXPECT_EQ(a->keySizes.Allows(n),
                n >= f.minKey && n <= f.maxKey && (n - f.minKey) % f.keyStep == 0)
          << n;
    EXPECT_EQ(a->defaultKeySize, f.defaultKey);
    EXPECT_EQ(a->blockSize, f.block);
    EXPECT_TRUE(a->modes == f.modes);
    EXPECT_EQ(FindSymmetricAlgorithm(a->id), a);
    ++checked;
  }
  EXPECT_EQ(checked, ExpectedFacts().size()) << "an expected algorithm is not registered";
}

// The descriptors drive the provider: its properties and which keys and modes it takes.
TEST(AlgorithmDescriptors, TheProviderTakesExactlyTheKeysAndModesOfTheFacts) {
  TKvBuiltInCryptoProvider* provider = BuiltInCryptoProvider();
  for (const auto& [id, f] : ExpectedFacts()) {
    SCOPED_TRACE(id);
    EXPECT_EQ(PropertyToInt(provider->AlgorithmProperty(id, 0, prop::kDefaultKeySize), 99),
              f.defaultKey);
    EXPECT_EQ(PropertyToInt(provider->AlgorithmProperty(id, 0, prop::kBlockSize), 99), f.block);
    for (M mode : kAllModes) {
      // A block of IV for the block modes, a 12-byte nonce for the AEAD mode, none otherwise.
      const std::size_t iv = mode == M::kGCM ? 12 : mode == M::kDefault ? 0 : f.block;
      for (std::size_t n = 0; n <= 64; ++n) {
        const bool expected = f.modes.Contains(mode) && n >= f.minKey && n <= f.maxKey &&
                              (n - f.minKey) % f.keyStep == 0;
        TKvSymmetricKeyMaterial material(nullptr, provider);
        material.SetKey(ByteString(n, '\x11'));
        material.SetIV(ByteString(iv, '\x22'));
        auto cipher =
            TKvSymmetricCryptoFactory(nullptr, provider).CreateInstance(id, FacadeMode(mode));
        ASSERT_TRUE(cipher);
        cipher->SetKeyMaterial(&material);
        bool accepted = true;
        try {
          cipher->BeginEncryption();
        } catch (const EKvSymmetricCryptoError& e) {
          EXPECT_STREQ(e.what(), "Invalid key material");
          accepted = false;
        } catch (const EKvBuiltInCryptoProviderError& e) {
          EXPECT_STREQ(e.what(), "Invalid cipher mode of operation");
          EXPECT_FALSE(f.modes.Contains(mode));
          accepted = false;
        }
        EXPECT_EQ(accepted, expected) << "mode " << FacadeMode(mode) << ", " << n << "-byte key";
      }
    }
  }
}

// The known-answer file of a block cipher: tests/data/cipher/<name>.txt, the name lower-case
// without punctuation ("Triple DES" -> tripledes.txt), or without its key-size digits when
// one file serves every key size ("AES-192" -> aes.txt).
std::string VectorFileOf(std::string_view name) {
  std::string base;
  for (const char c : name)
    if (std::isalnum(static_cast<unsigned char>(c)))
      base += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto exists = [](const std::string& file) {
    return std::ifstream(std::string(PELORIN_TEST_DATA_DIR) + "/cipher/" + file + ".txt").good();
  };
  if (!exists(base)) base.erase(base.find_last_not_of("0123456789") + 1);
  return "cipher/" + base + ".txt";
}

// Every registered block cipher meets its published known answers through the provider
// (ECB, no padding), in both directions: a new descriptor without a vector file fails here.
TEST(AlgorithmDescriptors, EveryBlockCipherMeetsItsKnownAnswersThroughTheProvider) {
  TKvBuiltInCryptoProvider* provider = BuiltInCryptoProvider();
  for (const TKvSymmetricAlgorithm* a : provider->CipherRegistry().Algorithms()) {
    if (a->blockSize == 0) continue;  // stream ciphers and AEADs have their own vector tests
    const std::string file = VectorFileOf(a->name);
    SCOPED_TRACE(std::string(a->name) + ", " + file);
    std::size_t run = 0;
    for (const auto& v : pelorin::testing::ReadVectorFile(file)) {
      const std::string key = v.Bytes("key"), plain = v.Bytes("plain"),
                        expected = v.Bytes("cipher");
      if (!a->keySizes.Allows(key.size())) continue;  // another key size of the family
      SCOPED_TRACE(v.Where());
      TKvSymmetricKeyMaterial material(nullptr, provider);
      material.SetKey(key);
      for (const bool encrypt : {true, false}) {
        auto cipher =
            TKvSymmetricCryptoFactory(nullptr, provider).CreateInstance(a->id, FacadeMode(M::kECB));
        ASSERT_TRUE(cipher);
        cipher->SetKeyMaterial(&material);
        const std::string& in = encrypt ? plain : expected;
        std::string out(in.size(), '\0');
        std::size_t length = out.size();
        if (encrypt)
          cipher->Encrypt(in.data(), in.size(), out.data(), length);
        else
          cipher->Decrypt(in.data(), in.size(), out.data(), length);
        EXPECT_EQ(ToHex(out.substr(0, length)), ToHex(encrypt ? expected : plain));
      }
      ++run;
    }
    EXPECT_GT(run, 0u) << "no known answer for this key size";
  }
}

// ---- MACs ---------------------------------------------------------------------------------

struct MacFacts {
  bool umac;
  int digest;         // HMAC only
  std::size_t block;  // HMAC: the digest's block B
  std::size_t key;
  std::size_t output;
};

const std::map<int, MacFacts>& ExpectedMacFacts() {
  static const std::map<int, MacFacts> facts = {
      // RFC 2104 section 2: B = 64 for MD5 and SHA-1, L = 16 and 20; section 3: a key of L bytes
      {kAlgHMACMD5, {false, kAlgMD5, 64, 16, 16}},
      {kAlgHMACSHA1, {false, kAlgSHA1, 64, 20, 20}},
      // RFC 2286: RIPEMD-160 as SHA-1
      {kAlgHMACRIPEMD160, {false, kAlgRIPEMD160, 64, 20, 20}},
      // RFC 4231 section 1 (outputs), FIPS 180-4 section 1 (blocks: 512 and 1024 bits)
      {kAlgHMACSHA224, {false, kAlgSHA224, 64, 28, 28}},
      {kAlgHMACSHA256, {false, kAlgSHA256, 64, 32, 32}},
      {kAlgHMACSHA384, {false, kAlgSHA384, 128, 48, 48}},
      {kAlgHMACSHA512, {false, kAlgSHA512, 128, 64, 64}},
      // RFC 4418 section 2: a 16-byte key (UMAC-AES), tags of 4, 8, 12 and 16 bytes
      {kAlgUMAC32, {true, 0, 0, 16, 4}},
      {kAlgUMAC64, {true, 0, 0, 16, 8}},
      {kAlgUMAC96, {true, 0, 0, 16, 12}},
      {kAlgUMAC128, {true, 0, 0, 16, 16}},
  };
  return facts;
}

TEST(AlgorithmDescriptors, EveryMacHasTheSizesOfItsDefinition) {
  for (const TKvMacAlgorithm& m : kMacAlgorithms) {
    SCOPED_TRACE(std::string(m.name));
    const auto it = ExpectedMacFacts().find(m.id);
    ASSERT_NE(it, ExpectedMacFacts().end()) << "a MAC descriptor with no expected entry";
    const MacFacts& f = it->second;
    EXPECT_EQ(m.construction == TKvMacConstruction::kUMAC, f.umac);
    EXPECT_EQ(m.digest, f.digest);
    EXPECT_EQ(m.blockSize, f.block);
    EXPECT_EQ(m.keySize, f.key);
    EXPECT_EQ(m.outputSize, f.output);
    EXPECT_EQ(FindMacAlgorithm(m.id), &m);
  }
  EXPECT_EQ(kMacAlgorithms.size(), ExpectedMacFacts().size())
      << "an expected MAC has no descriptor";
}

// The descriptors drive the provider: its sizes, the tag it finishes, and where an HMAC key
// starts to be replaced by its digest.
TEST(AlgorithmDescriptors, TheProviderMacsHaveTheSizesOfTheFacts) {
  for (const auto& [id, f] : ExpectedMacFacts()) {
    SCOPED_TRACE(id);
    EXPECT_EQ(TKvHashFunction::GetDigestSize(id), static_cast<int>(f.output * 8));
    const auto tagWithKey = [id, umac = f.umac](const ByteString& key, ByteString* keptKey) {
      TKvHMACKeyMaterial material;
      material.SetKey(key);
      if (umac) material.SetIV(ByteString(8, '\x01'));
      TKvHashFunction mac(id, nullptr, nullptr, &material);
      mac.Update("abc", 3);
      const ByteString tag = mac.Finish();
      if (keptKey != nullptr) *keptKey = material.GetKey();
      return tag;
    };
    EXPECT_EQ(tagWithKey(ByteString(f.key, '\x0b'), nullptr).size(), f.output);
    if (f.umac) continue;
    ByteString kept;
    tagWithKey(ByteString(f.block, '\x0b'), &kept);
    EXPECT_EQ(kept.size(), f.block) << "a key of one block is used as is";
    tagWithKey(ByteString(f.block + 1, '\x0b'), &kept);
    EXPECT_EQ(kept.size(), f.output) << "a longer key is replaced by its digest";
  }
}

}  // namespace
}  // namespace pelorin
