// Random cross-checks of every cipher and mode against independent implementations:
// OpenSSL's EVP (AES, DES, Triple DES, Blowfish, CAST-128, RC4; CTR for the 64-bit block
// ciphers built from OpenSSL's ECB) and Nettle (Twofish, Serpent), with random chunkings.
#include <gtest/gtest.h>
#include <nettle/cbc.h>
#include <nettle/ctr.h>
#include <nettle/serpent.h>
#include <nettle/twofish.h>
#include <openssl/evp.h>

#include "crypto/CipherMode.h"
#include "tests/crypto/provider/CipherHarness.h"
#include "tests/crypto/provider/OpenSslProviders.h"

namespace pelorin {
namespace {

using testing::CipherSetup;
using testing::RandomBytes;
using testing::RandomChunks;
using testing::RunCipher;

// Registering during static initialization sets the environment up before any test runs. The
// variable exists only so the call is made.
const auto* const kLegacy = ::testing::AddGlobalTestEnvironment(new testing::OpenSslProviders);

// One OpenSSL EVP pass over input with padding off, so nothing is added to block-aligned input.
ByteString Evp(const char* name, const ByteString& key, const ByteString& iv,
               const ByteString& input, bool encrypt) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  // A cipher missing from the OpenSSL build returns a marker string, which makes the later
  // comparison fail.
  if (cipher == nullptr) return "<openssl lacks " + std::string(name) + ">";
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Initialization is split: the cipher is selected first, then the key length is set, then key
  // and IV are loaded. This lets Blowfish (5 or 56 bytes) and RC4 (5 or 32) take key lengths other
  // than their defaults.
  EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size()));
  EVP_CipherInit_ex(ctx, nullptr, nullptr, AsBytes(key).data(),
                    iv.empty() ? nullptr : AsBytes(iv).data(), encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  // 32 spare bytes leave room for whatever Final writes. The size is trimmed to n + tail
  // afterwards.
  ByteString out(input.size() + 32, '\0');
  int n = 0, tail = 0;
  EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n, AsBytes(input).data(),
                   static_cast<int>(input.size()));
  EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

// Big-endian CTR over OpenSSL's ECB of the explicit counter blocks.
ByteString CtrViaEcb(const char* ecbName, const ByteString& key, ByteString counter,
                     const ByteString& input) {
  // One copy of the counter is appended per block, incrementing it after each, until at least
  // input.size() bytes exist. Any surplus is ignored by the XOR loop.
  ByteString counters;
  while (counters.size() < input.size()) {
    counters += counter;
    // The counter is incremented from its last byte, carrying left while a byte wraps to 0, so
    // ...00ff becomes ...0100.
    for (std::size_t i = counter.size(); i-- > 0;)
      if (++reinterpret_cast<unsigned char&>(counter[i]) != 0) break;
  }
  // ECB of the counter blocks with an empty IV gives the keystream.
  const ByteString keystream = Evp(ecbName, key, "", counters, true);
  ByteString out = input;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ keystream[i]);
  return out;
}

struct EvpCase {
  const char* label;
  int algorithm;
  // The mode is in facade numbering.
  int mode;
  std::size_t keyLength;
  std::size_t blockSize;  // 0: stream
  const char* evpName;    // for CTR on 64-bit blocks: the ECB name
};

class EvpCrossCheck : public ::testing::TestWithParam<EvpCase> {};

TEST_P(EvpCrossCheck, MatchesOpenSsl) {
  const EvpCase& c = GetParam();
  // The seed comes from the case's algorithm and mode, so each case repeats the same trials on
  // every run.
  std::mt19937 rng(static_cast<unsigned>(c.algorithm * 31 + c.mode));
  for (int trial = 0; trial < 12; ++trial) {
    const ByteString key = RandomBytes(rng, c.keyLength);
    // Stream ciphers and ECB get no IV.
    const bool needsIv = c.blockSize != 0 && c.mode != FacadeMode(TKvCipherMode::kECB);
    const ByteString iv = needsIv ? RandomBytes(rng, c.blockSize) : ByteString();
    std::size_t length = rng() % 600;
    // ECB and CBC run unpadded here, so length is cut to whole blocks: 599 with 16-byte blocks
    // becomes 592, and a result of 0 is possible.
    if (c.mode == FacadeMode(TKvCipherMode::kECB) || c.mode == FacadeMode(TKvCipherMode::kCBC))
      length -= length % c.blockSize;
    const ByteString plain = RandomBytes(rng, length);
    // CTR on 8-byte blocks uses the ECB emulation, with the IV as the first counter. Its evpName
    // is therefore an ECB name.
    const bool emulatedCtr = c.mode == FacadeMode(TKvCipherMode::kCTR) && c.blockSize == 8;
    const ByteString expected =
        emulatedCtr ? CtrViaEcb(c.evpName, key, iv, plain) : Evp(c.evpName, key, iv, plain, true);
    const CipherSetup setup{c.algorithm, c.mode, key, iv};
    // The same setup encrypts plain and decrypts the reference, each fed in random chunks, so
    // chunk boundaries can fall mid-block.
    ASSERT_EQ(ToHex(RunCipher(setup, true, plain, RandomChunks(rng, length))), ToHex(expected))
        << "trial " << trial;
    ASSERT_EQ(ToHex(RunCipher(setup, false, expected, RandomChunks(rng, length))), ToHex(plain))
        << "trial " << trial;
  }
}

// Each label becomes the suffix of its test's name.
INSTANTIATE_TEST_SUITE_P(
    AllCiphers, EvpCrossCheck,
    ::testing::Values(
        EvpCase{"aes128_ecb", kAlgAES128, FacadeMode(TKvCipherMode::kECB), 16, 16, "AES-128-ECB"},
        EvpCase{"aes128_cbc", kAlgAES128, FacadeMode(TKvCipherMode::kCBC), 16, 16, "AES-128-CBC"},
        EvpCase{"aes192_cbc", kAlgAES192, FacadeMode(TKvCipherMode::kCBC), 24, 16, "AES-192-CBC"},
        EvpCase{"aes256_cbc", kAlgAES256, FacadeMode(TKvCipherMode::kCBC), 32, 16, "AES-256-CBC"},
        EvpCase{"aes128_ctr", kAlgAES128, FacadeMode(TKvCipherMode::kCTR), 16, 16, "AES-128-CTR"},
        EvpCase{"aes192_ctr", kAlgAES192, FacadeMode(TKvCipherMode::kCTR), 24, 16, "AES-192-CTR"},
        EvpCase{"aes256_ctr", kAlgAES256, FacadeMode(TKvCipherMode::kCTR), 32, 16, "AES-256-CTR"},
        EvpCase{"aes128_cfb", kAlgAES128, FacadeMode(TKvCipherMode::kCFB), 16, 16, "AES-128-CFB"},
        EvpCase{"aes256_cfb", kAlgAES256, FacadeMode(TKvCipherMode::kCFB), 32, 16, "AES-256-CFB"},
        EvpCase{"des_ecb", kAlgDES, FacadeMode(TKvCipherMode::kECB), 8, 8, "DES-ECB"},
        EvpCase{"des_cbc", kAlgDES, FacadeMode(TKvCipherMode::kCBC), 8, 8, "DES-CBC"},
        EvpCase{"des_cfb", kAlgDES, FacadeMode(TKvCipherMode::kCFB), 8, 8, "DES-CFB"},
        EvpCase{"3des_ecb", kAlg3DES, FacadeMode(TKvCipherMode::kECB), 24, 8, "DES-EDE3-ECB"},
        EvpCase{"3des_cbc", kAlg3DES, FacadeMode(TKvCipherMode::kCBC), 24, 8, "DES-EDE3-CBC"},
        EvpCase{"3des_ctr", kAlg3DES, FacadeMode(TKvCipherMode::kCTR), 24, 8, "DES-EDE3-ECB"},
        EvpCase{"3des_cfb", kAlg3DES, FacadeMode(TKvCipherMode::kCFB), 24, 8, "DES-EDE3-CFB"},
        EvpCase{"bf_cbc_16", kAlgBlowfish, FacadeMode(TKvCipherMode::kCBC), 16, 8, "BF-CBC"},
        EvpCase{"bf_cbc_56", kAlgBlowfish, FacadeMode(TKvCipherMode::kCBC), 56, 8, "BF-CBC"},
        EvpCase{"bf_ecb_5", kAlgBlowfish, FacadeMode(TKvCipherMode::kECB), 5, 8, "BF-ECB"},
        EvpCase{"bf_ctr", kAlgBlowfish, FacadeMode(TKvCipherMode::kCTR), 16, 8, "BF-ECB"},
        EvpCase{"bf_cfb", kAlgBlowfish, FacadeMode(TKvCipherMode::kCFB), 16, 8, "BF-CFB"},
        EvpCase{"cast_ecb", kAlgCAST128, FacadeMode(TKvCipherMode::kECB), 16, 8, "CAST5-ECB"},
        EvpCase{"cast_cbc", kAlgCAST128, FacadeMode(TKvCipherMode::kCBC), 16, 8, "CAST5-CBC"},
        EvpCase{"cast_ctr", kAlgCAST128, FacadeMode(TKvCipherMode::kCTR), 16, 8, "CAST5-ECB"},
        EvpCase{"cast_cfb", kAlgCAST128, FacadeMode(TKvCipherMode::kCFB), 16, 8, "CAST5-CFB"},
        EvpCase{"rc4_16", kAlgRC4, FacadeMode(TKvCipherMode::kDefault), 16, 0, "RC4"},
        EvpCase{"rc4_32", kAlgRC4, FacadeMode(TKvCipherMode::kDefault), 32, 0, "RC4"},
        EvpCase{"rc4_5", kAlgRC4, FacadeMode(TKvCipherMode::kDefault), 5, 0, "RC4"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RC4CrossCheck, Arcfour256SkipsFirst1536Bytes) {
  std::mt19937 rng(99);
  for (std::size_t keyLength : {16u, 32u}) {
    const ByteString key = RandomBytes(rng, keyLength);
    const ByteString plain = RandomBytes(rng, 777);
    // Encrypting 1536 zero bytes ahead of plain and discarding the first 1536 output bytes gives
    // plain encrypted with keystream starting at byte 1536.
    const ByteString reference =
        Evp("RC4", key, "", ByteString(1536, '\0') + plain, true).substr(1536);
    // The setup asks for a 1536-byte skip and feeds input in chunks of 100, 1 and 300 bytes.
    EXPECT_EQ(ToHex(RunCipher({kAlgRC4, FacadeMode(TKvCipherMode::kDefault), key, "", false, 1536},
                              true, plain, {100, 1, 300})),
              ToHex(reference));
  }
}

// --- Nettle: Twofish and Serpent, CBC and CTR ---

struct NettleCipher {
  int algorithm;
  const char* label;
  // Fills out with the encryption of in, in CTR when ctr is set and in CBC otherwise.
  void (*run)(const ByteString& key, ByteString iv, const ByteString& in, ByteString& out,
              bool ctr);
};

// iv is taken by value because Nettle's cbc_encrypt and ctr_crypt advance the IV or counter buffer
// in place. This keeps the caller's IV intact for the provider runs.
void NettleTwofish(const ByteString& key, ByteString iv, const ByteString& in, ByteString& out,
                   bool ctr) {
  twofish_ctx ctx;
  twofish_set_key(&ctx, key.size(), AsBytes(key).data());
  out.resize(in.size());
  auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
  auto* ivp = reinterpret_cast<std::uint8_t*>(iv.data());
  if (ctr)
    ctr_crypt(&ctx, reinterpret_cast<nettle_cipher_func*>(twofish_encrypt), 16, ivp, in.size(), dst,
              AsBytes(in).data());
  else
    cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(twofish_encrypt), 16, ivp, in.size(),
                dst, AsBytes(in).data());
}

// Same as NettleTwofish, with Serpent as the cipher.
void NettleSerpent(const ByteString& key, ByteString iv, const ByteString& in, ByteString& out,
                   bool ctr) {
  serpent_ctx ctx;
  serpent_set_key(&ctx, key.size(), AsBytes(key).data());
  out.resize(in.size());
  auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
  auto* ivp = reinterpret_cast<std::uint8_t*>(iv.data());
  if (ctr)
    ctr_crypt(&ctx, reinterpret_cast<nettle_cipher_func*>(serpent_encrypt), 16, ivp, in.size(), dst,
              AsBytes(in).data());
  else
    cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(serpent_encrypt), 16, ivp, in.size(),
                dst, AsBytes(in).data());
}

TEST(NettleCrossCheck, TwofishAndSerpentCbcCtr) {
  const NettleCipher ciphers[] = {{kAlgTwofish, "twofish", NettleTwofish},
                                  {kAlgSerpent, "serpent", NettleSerpent}};
  std::mt19937 rng(1234);
  for (const NettleCipher& c : ciphers) {
    // keyLength / 8 - 2 maps 16, 24 and 32 bytes to 0, 1 and 2, offsets from the 128-bit id. The
    // three fixed-size ids are thus taken as consecutive.
    for (std::size_t keyLength : {16u, 24u, 32u}) {
      // The fixed-size ids take the same keys.
      const int fixedId = c.algorithm == kAlgTwofish
                              ? kAlgTwofish128 + static_cast<int>(keyLength / 8 - 2)
                              : kAlgSerpent128 + static_cast<int>(keyLength / 8 - 2);
      for (int mode : {FacadeMode(TKvCipherMode::kCBC), FacadeMode(TKvCipherMode::kCTR)}) {
        for (int trial = 0; trial < 4; ++trial) {
          SCOPED_TRACE(std::string(c.label) + " key " + std::to_string(keyLength) + " mode " +
                       std::to_string(mode));
          const ByteString key = RandomBytes(rng, keyLength), iv = RandomBytes(rng, 16);
          std::size_t length = rng() % 500;
          if (mode == FacadeMode(TKvCipherMode::kCBC)) length -= length % 16;
          const ByteString plain = RandomBytes(rng, length);
          ByteString expected;
          c.run(key, iv, plain, expected, mode == FacadeMode(TKvCipherMode::kCTR));
          // Each random case is checked under both the variable-size id and the fixed-size id.
          for (int id : {c.algorithm, fixedId}) {
            const CipherSetup setup{id, mode, key, iv};
            ASSERT_EQ(ToHex(RunCipher(setup, true, plain, RandomChunks(rng, length))),
                      ToHex(expected));
            // Decryption is checked only in CBC mode.
            if (mode == FacadeMode(TKvCipherMode::kCBC)) {
              ASSERT_EQ(ToHex(RunCipher(setup, false, expected, RandomChunks(rng, length))),
                        ToHex(plain));
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace pelorin
