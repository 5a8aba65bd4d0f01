// The AEADs behind the provider and the facade: AES in GCM mode and ChaCha20-Poly1305
// (0x7024) through TKvSymmetricCrypto, one-shot and chunked, against OpenSSL's EVP AEADs;
// a wrong tag raises "Authentication tag mismatch" and writes nothing; the new identifiers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "../aead/OpenSslAead.h"
#include "crypto/AlgorithmIds.h"
#include "crypto/CipherMode.h"
#include "crypto/CryptoErrors.h"
#include "crypto/SymmetricCrypto.h"

namespace pelorin {
namespace {

using cipher::test::Bytes;
using cipher::test::RandomBytes;

ByteString Str(const Bytes& b) { return ByteString(b.begin(), b.end()); }

struct Case {
  int algorithm, facadeMode;
  std::size_t keySize;
  const EVP_CIPHER* (*evp)();
};

const Case kCases[] = {
    {kAlgAES128, FacadeMode(TKvCipherMode::kGCM), 16, EVP_aes_128_gcm},
    {kAlgAES192, FacadeMode(TKvCipherMode::kGCM), 24, EVP_aes_192_gcm},
    {kAlgAES256, FacadeMode(TKvCipherMode::kGCM), 32, EVP_aes_256_gcm},
    {kAlgChaCha20Poly1305, FacadeMode(TKvCipherMode::kDefault), 32, EVP_chacha20_poly1305},
};

std::unique_ptr<TKvSymmetricCrypto> Make(const Case& c, TKvSymmetricKeyMaterial& material,
                                         const Bytes& nonce, const Bytes& aad) {
  auto cipher = TKvSymmetricCryptoFactory().CreateInstance(c.algorithm, c.facadeMode);
  if (!cipher) return nullptr;
  cipher->SetPadding(0);
  cipher->SetAeadNonce(Str(nonce));
  cipher->SetAeadAssociatedData(Str(aad));
  cipher->SetKeyMaterial(&material);
  return cipher;
}

TEST(AeadProvider, OneShotAndChunkedMatchOpenSsl) {
  std::mt19937_64 rng(15);
  int checked = 0;
  for (const Case& c : kCases) {
    for (int round = 0; round < 40; ++round) {
      const Bytes key = RandomBytes(rng, c.keySize), nonce = RandomBytes(rng, 12);
      const Bytes aad = RandomBytes(rng, rng() % 40), plain = RandomBytes(rng, rng() % 3000);
      const Bytes expected = aead::test::OpenSslSeal(c.evp(), key, nonce, aad, plain);
      TKvSymmetricKeyMaterial material(nullptr, nullptr);
      material.SetKey(Str(key));
      auto cipher = Make(c, material, nonce, aad);
      ASSERT_NE(cipher, nullptr) << c.algorithm;

      std::size_t needed = 0;
      cipher->Encrypt(plain.data(), plain.size(), nullptr, needed);
      ASSERT_EQ(needed, plain.size() + 16);
      Bytes sealed(needed);
      cipher->Encrypt(plain.data(), plain.size(), sealed.data(), needed);
      ASSERT_EQ(sealed, expected) << "algorithm " << c.algorithm << " round " << round;

      // Chunked, as a caller streaming a message: nothing comes out before the finish.
      cipher->BeginDecryption();
      Bytes opened(sealed.size());
      std::size_t at = 0, produced = 0;
      while (at < sealed.size()) {
        const std::size_t n = std::min<std::size_t>(sealed.size() - at, 1 + rng() % 700);
        std::size_t room = opened.size() - produced;
        cipher->DecryptChunk(sealed.data() + at, n, opened.data() + produced, room);
        EXPECT_EQ(room, 0u);
        produced += room;
        at += n;
      }
      std::size_t room = opened.size() - produced;
      cipher->FinishDecryption(opened.data() + produced, room);
      opened.resize(produced + room);
      ASSERT_EQ(opened, plain);
      ++checked;
    }
  }
  EXPECT_EQ(checked, 160);
}

TEST(AeadProvider, WrongTagRaisesAndReleasesNothing) {
  std::mt19937_64 rng(16);
  for (const Case& c : kCases) {
    const Bytes key = RandomBytes(rng, c.keySize), nonce = RandomBytes(rng, 12),
                aad = RandomBytes(rng, 9);
    const Bytes plain = RandomBytes(rng, 500);
    Bytes sealed = aead::test::OpenSslSeal(c.evp(), key, nonce, aad, plain);
    for (std::size_t flip : {std::size_t{0}, std::size_t{250}, sealed.size() - 1}) {
      Bytes tampered = sealed;
      tampered[flip] ^= 0x20;
      TKvSymmetricKeyMaterial material(nullptr, nullptr);
      material.SetKey(Str(key));
      auto cipher = Make(c, material, nonce, aad);
      Bytes out(plain.size(), 0xEE);
      std::size_t length = out.size();
      try {
        cipher->Decrypt(tampered.data(), tampered.size(), out.data(), length);
        ADD_FAILURE() << "tampered message accepted";
      } catch (const EKvSymmetricCryptoError& e) {
        EXPECT_STREQ(e.what(), msg::kAuthenticationFailed);
      }
      EXPECT_EQ(out, Bytes(plain.size(), 0xEE));
    }
    // Wrong associated data, right bytes.
    TKvSymmetricKeyMaterial material(nullptr, nullptr);
    material.SetKey(Str(key));
    auto cipher = Make(c, material, nonce, Bytes{1, 2, 3});
    Bytes out(plain.size());
    std::size_t length = out.size();
    EXPECT_THROW(cipher->Decrypt(sealed.data(), sealed.size(), out.data(), length),
                 EKvSymmetricCryptoError);
  }
}

TEST(AeadProvider, IdentifiersAreAppendedAndNamed) {
  EXPECT_EQ(kAlgChaCha20Poly1305, 0x7024);
  EXPECT_EQ(kAlgX25519, 0x740B);
  EXPECT_EQ(kAlgEd25519, 0x740C);
  EXPECT_EQ(AlgorithmIdClass(kAlgChaCha20Poly1305), kAlgClassSymmetric);
  EXPECT_EQ(AlgorithmIdClass(kAlgEd25519), kAlgClassPublicKey);
  // RFC 8410 and RFC 8103 object identifiers as DER contents.
  EXPECT_EQ(AlgorithmIdByName(std::string_view("\x2B\x65\x6E", 3)), kAlgX25519);
  EXPECT_EQ(AlgorithmIdByName(std::string_view("\x2B\x65\x70", 3)), kAlgEd25519);
  EXPECT_EQ(AlgorithmIdByName(std::string_view("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x03\x12", 11)),
            kAlgChaCha20Poly1305);
  // Existing identifiers keep their values.
  EXPECT_EQ(kAlgGOST28147, 0x7023);
  EXPECT_EQ(kAlgGOSTR3410_2001, 0x740A);
  // A key of the wrong length for the id is refused, as for the block engines.
  TKvSymmetricKeyMaterial material(nullptr, nullptr);
  material.SetKey(ByteString(16, 'k'));
  auto cipher = Make(kCases[3], material, Bytes(12), {});
  EXPECT_THROW(cipher->BeginEncryption(), EKvSymmetricCryptoError);
}

}  // namespace
}  // namespace pelorin
