// What a key file decrypts to does not outlive a load that fails: while the file is read, every
// heap block freed is searched for the plaintext, which must have been wiped before the free.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstring>

#include "ssh/keys/QBSSHKeyStorage.h"
#include "ssh/keys/SSHKeyFiles.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/OpenSslOracle.h"

namespace pelorin {
namespace {

using testing::OracleBytes;

constexpr std::string_view kSecret = "plaintext-of-a-key-file:4f1c9a7e2b";
std::atomic<int> freedWithSecret{0};

void CountBlocksWithSecret(const void* block, std::size_t size) {
  if (memmem(block, size, kSecret.data(), kSecret.size()) != nullptr) ++freedWithSecret;
}

// Counts, from zero, the freed blocks that held the secret while `action` runs.
template <typename Action>
int FreedWithSecretDuring(Action action) {
  freedWithSecret = 0;
  testing::ObserveFrees(CountBlocksWithSecret);
  action();
  testing::ObserveFrees(nullptr);
  return freedWithSecret.load();
}

// A DER element with a short-form length.
std::string Der(char tag, std::string_view content) {
  EXPECT_LT(content.size(), 128u);
  return std::string(1, tag) + char(content.size()) + std::string(content);
}

// An "openssl"-style encrypted PEM (AES-128-CBC, key from EVP_BytesToKey with MD5); the
// passphrase is right, but the plaintext is no key.
std::string EncryptedPem(std::string_view label, std::string_view plaintext,
                         std::string_view passphrase) {
  const OracleBytes iv = {0x3c, 0x11, 0x9a, 0x07, 0x5e, 0xd2, 0x48, 0x6b,
                          0x90, 0x21, 0xfe, 0x33, 0x0d, 0x7a, 0xc4, 0x58};
  OracleBytes key(16);
  EXPECT_GT(EVP_BytesToKey(EVP_aes_128_cbc(), EVP_md5(), iv.data(),
                           reinterpret_cast<const unsigned char*>(passphrase.data()),
                           static_cast<int>(passphrase.size()), 1, key.data(), nullptr),
            0);
  OracleBytes plain(plaintext.begin(), plaintext.end());
  const std::size_t pad = 16 - plain.size() % 16;
  plain.insert(plain.end(), pad, static_cast<std::uint8_t>(pad));
  const OracleBytes sealed = testing::OpenSslRun("AES-128-CBC", key, iv, plain, true);
  const std::string hexIv = ToHex(std::string(iv.begin(), iv.end()));
  return PemArmour(label, std::string(sealed.begin(), sealed.end()),
                   "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC," + hexIv + "\n");
}

TEST(KeyFileWipe, PlaintextOfAFailedLoadIsWipedBeforeItIsFreed) {
  const std::string secret(kSecret);
  const auto Integer = [](std::string_view magnitude) { return Der(0x02, magnitude); };
  // An RSAPrivateKey that ends after its private exponent, the secret.
  const std::string rsaCut =
      Der(0x30, Integer({"\0", 1}) + Integer("\x05") + Integer("\x03") + Integer(secret));
  // A PKCS #8 DSA key whose x, the secret, is longer than q allows.
  const std::string dsaOid = "\x2a\x86\x48\xce\x38\x04\x01";  // 1.2.840.10040.4.1
  const std::string pkcs8Dsa =
      Der(0x30, Integer({"\0", 1}) +
                    Der(0x30, Der(0x06, dsaOid) +
                                  Der(0x30, Integer("\x05") + Integer("\x03") + Integer("\x02"))) +
                    Der(0x04, Integer(secret)));
  struct Case {
    const char* label;
    std::string plaintext;
    int result;
  } cases[] = {
      {"RSA PRIVATE KEY", secret, SSH_KEY_ERROR_ENCODING_FAILED},  // no DER at all
      {"DSA PRIVATE KEY", secret, SSH_KEY_ERROR_ENCODING_FAILED},
      {"ENCRYPTED PRIVATE KEY", secret, SSH_KEY_ERROR_ENCODING_FAILED},  // a form not read
      {"CERTIFICATE", secret, SSH_KEY_ERROR_UNSUPPORTED_ALGORITHM},
      {"RSA PRIVATE KEY", rsaCut, SSH_KEY_ERROR_ENCODING_FAILED},  // fails after d was read
      {"PRIVATE KEY", pkcs8Dsa, SSH_KEY_ERROR_ENCODING_FAILED},    // fails after x was read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label + std::string(" of ") + std::to_string(c.plaintext.size()) + " bytes");
    const std::string pem = EncryptedPem(c.label, c.plaintext, "tolk9");
    TKvSSHKey key;
    int result = 0;
    EXPECT_EQ(FreedWithSecretDuring([&] { result = LoadPrivateKey(pem, "tolk9", key); }), 0);
    EXPECT_EQ(result, c.result);
  }
}

// The search itself: a block holding the secret that is freed unwiped is seen.
TEST(KeyFileWipe, TheSearchSeesAnUnwipedBlock) {
  auto* unwiped = new std::string(std::string(kSecret) + " on the heap");
  EXPECT_EQ(FreedWithSecretDuring([&] { delete unwiped; }), 1);
}

}  // namespace
}  // namespace pelorin
