// Signatures made with client keys (public-key authentication) are checked by OpenSSL, and
// key materials survive copies of the key.
#include <gtest/gtest.h>

#include "crypto/random/Random.h"
#include "ssh/SSHError.h"
#include "ssh/keys/SSHHostKey.h"
#include "ssh/keys/SSHKeyFiles.h"
#include "ssh/keys/SSHKeySignature.h"
#include "ssh/wire/WireEncoding.h"
#include "tests/support/OpenSslOracle.h"
#include "tests/support/PeerKeys.h"

namespace pelorin {
namespace {

using testing::PeerKeyType;

// OpenSSL's verdict on an SSH signature blob over `data`.
bool OpenSslVerifies(PeerKeyType type, std::string_view data, std::string_view blob) {
  // The public half comes from the client's private key file. The blob is read as an algorithm
  // name string followed by a signature string, and a name other than the key's algorithm counts
  // as a failed check.
  auto pkey = testing::LoadPrivateKeyFile(testing::TestClientKey(type).privateKeyPath);
  TSSHWireReader reader(blob);
  ByteString name = reader.String(), signature = reader.String();
  if (name != testing::TestClientKey(type).algorithm) return false;
  // An SSH DSA signature is r and s as two 20-byte halves, while OpenSSL verifies a DER-encoded
  // DSA_SIG, so the halves become bignums and are re-encoded; any length other than 40 fails.
  if (type == PeerKeyType::Dsa) {
    if (signature.size() != 40) return false;
    DSA_SIG* sig = DSA_SIG_new();
    DSA_SIG_set0(sig, testing::ToBn(signature.substr(0, 20)).release(),
                 testing::ToBn(signature.substr(20)).release());
    unsigned char* der = nullptr;
    int length = i2d_DSA_SIG(sig, &der);
    signature.assign(reinterpret_cast<char*>(der), std::size_t(length));
    OPENSSL_free(der);
    DSA_SIG_free(sig);
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // SHA-1 is the digest for both key types, so only signatures made over SHA-1 pass.
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, pkey.get()) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()),
                             signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                             data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

class ClientKeys : public ::testing::TestWithParam<PeerKeyType> {};

TEST_P(ClientKeys, SignaturesVerifyWithOpenSslAndTheHostKeyCheck) {
  TKvSSHKey key;
  ASSERT_EQ(LoadKeyFile(testing::TestClientKey(GetParam()).privateKeyPath, "", key),
            SSH_KEY_SUCCESS);
  // The rounds sign 5, 42, 79 and 116 random bytes. Each signature must verify, must fail once one
  // byte is appended, and must pass the engine's own host-key signature check.
  for (int round = 0; round < 4; ++round) {
    ByteString data(37 * round + 5, '\0');
    RandomBuffer(data.data(), data.size());
    ByteString blob = MakeSSHSignature(key, data);
    EXPECT_TRUE(OpenSslVerifies(GetParam(), data, blob));
    EXPECT_FALSE(OpenSslVerifies(GetParam(), data + "x", blob));
    EXPECT_EQ(VerifyExchangeSignature(key, key.AlgorithmName(), data, blob, false),
              TSSHKexOutcome::kOk);
  }
}

TEST_P(ClientKeys, KeyMaterialIsDuplicatedByCopiesAndUsedForSigning) {
  auto key = std::make_unique<TKvSSHKey>();
  ASSERT_EQ(LoadKeyFile(testing::TestClientKey(GetParam()).privateKeyPath, "", *key),
            SSH_KEY_SUCCESS);
  // The material is built from the loaded key and attached so that Clone has something to
  // duplicate; the copy must hold a distinct object, not the same pointer.
  key->SetKeyMaterial(BuildKeyMaterial(*key));
  auto copy = key->Clone();
  ASSERT_TRUE(copy->KeyMaterial);
  EXPECT_NE(copy->KeyMaterial.get(), key->KeyMaterial.get());
  key.reset();    // the copy's material stands on its own
  copy->Clear();  // keeps KeyMaterial, and signing runs on it
  // The algorithm is set again before signing the cleared copy, and the result is checked against
  // the key file because the original key object no longer exists.
  copy->SetAlgorithm(GetParam() == PeerKeyType::Rsa ? SSH_KEY_RSA : SSH_KEY_DSA);
  EXPECT_TRUE(OpenSslVerifies(GetParam(), "data", MakeSSHSignature(*copy, "data")));
}

TEST_P(ClientKeys, PublicKeysCannotSign) {
  TKvSSHKey key;
  ASSERT_EQ(LoadOpenSSHPublicKey(testing::TestClientKey(GetParam()).publicKeyLine, key),
            SSH_KEY_SUCCESS);
  // A key from a public key line has no private part and an empty key has nothing; both must throw
  // EKvSSHError instead of returning a blob.
  EXPECT_THROW(MakeSSHSignature(key, "data"), EKvSSHError);
  TKvSSHKey none;
  EXPECT_THROW(MakeSSHSignature(none, "data"), EKvSSHError);
}

// The name generator gives the instances the suffixes Rsa and Dsa instead of parameter indexes.
INSTANTIATE_TEST_SUITE_P(RsaAndDsa, ClientKeys,
                         ::testing::Values(PeerKeyType::Rsa, PeerKeyType::Dsa),
                         [](const auto& info) {
                           return info.param == PeerKeyType::Rsa ? "Rsa" : "Dsa";
                         });

}  // namespace
}  // namespace pelorin
