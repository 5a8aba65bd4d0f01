// The public-key facades through the built-in provider: key materials loaded as SSH loads
// them, RSA and DSA signatures checked against OpenSSL both ways, OAEP, the facade checks and
// their messages, the DSA converters, and no provider objects left behind.
#include <gtest/gtest.h>

#include <functional>

#include "crypto/AlgorithmIds.h"
#include "crypto/CryptoErrors.h"
#include "crypto/pk/BigBytes.h"
#include "crypto/pk/BuiltInPublicKeys.h"
#include "crypto/pk/DigestInfo.h"
#include "crypto/pk/Dsa.h"
#include "crypto/pk/PublicKeyCrypto.h"
#include "crypto/provider/BuiltInCryptoProvider.h"
#include "tests/crypto/pk/OpenSslKeys.h"

namespace pelorin {
namespace {

using testing::Md;

// Calls SignDetached twice: with a null buffer it only sets length, then it writes into a buffer
// of that size. The final resize trims in case the signature is shorter than the size reported, as
// a DER DSA signature can be.
ByteString Sign(TKvPublicKeyCrypto& crypto, std::string_view data) {
  std::size_t length = 0;
  crypto.SignDetached(data.data(), data.size(), nullptr, length);
  ByteString signature(length, '\0');
  crypto.SignDetached(data.data(), data.size(), signature.data(), length);
  signature.resize(length);
  return signature;
}

// Passes on the facade's result unchanged; the tests read 0 as valid and 1 as invalid.
int Verify(TKvPublicKeyCrypto& crypto, std::string_view data, std::string_view signature) {
  return crypto.VerifyDetached(data.data(), data.size(), signature.data(), signature.size());
}

// Always reads the secret numbers from OpenSSL, then loads only n and e for a public key.
// Modulus() is later compared with OpenSSL's minimal n, so the zero byte added in front must not
// survive loading.
void LoadRsa(TKvRSAKeyMaterial& material, EVP_PKEY* evp, bool secret) {
  pk::TRsaNumbers n = testing::RsaNumbers(evp, true);
  if (secret)
    material.LoadSecret(n.n, n.e, n.d, n.p, n.q);
  else
    material.LoadPublic(ByteString(1, '\0') + n.n, n.e);  // an SSH mpint may carry a leading zero
}

void LoadDsa(TKvDSAKeyMaterial& material, EVP_PKEY* evp, bool secret) {
  pk::TDsaNumbers n = testing::DsaNumbers(evp, true);
  if (secret)
    material.LoadSecret(n.p, n.q, n.g, n.y, n.x);
  else
    material.LoadPublic(n.p, n.q, n.g, n.y);
}

// The provider's context count is taken first and compared at the end to show no context outlives
// the sign and verify calls.
TEST(PublicKeyCrypto, RsaSignaturesBothWays) {
  TKvBuiltInCryptoProvider* provider = BuiltInCryptoProvider();
  const std::size_t contexts = provider->ContextCount();
  EVP_PKEY* evp = testing::RsaKey(2048, 65537);
  TKvRSAKeyMaterial pub, secret;
  LoadRsa(pub, evp, false);
  LoadRsa(secret, evp, true);
  EXPECT_EQ(pub.Bits(), 2048);
  EXPECT_TRUE(pub.IsPublic());
  EXPECT_FALSE(pub.IsSecret());
  EXPECT_TRUE(secret.IsSecret());
  EXPECT_EQ(pub.Modulus(), testing::RsaNumbers(evp, false).n);

  const std::string data = "exchange hash";
  TKvRSAPublicKeyCrypto verifier(&pub);  // hash setting SHA-1: the DigestInfo decides
  // OpenSSL signs the digest with a DigestInfo for that hash; the same signature over altered data
  // must answer 1.
  for (auto [md, alg] : {std::pair{"SHA1", kAlgSHA1}, std::pair{"SHA256", kAlgSHA256}}) {
    ByteString theirs = testing::OpenSslSignDigest(evp, Md(md), pk::ComputeDigest(alg, data));
    EXPECT_EQ(Verify(verifier, data, theirs), 0) << md;
    EXPECT_EQ(Verify(verifier, data + "!", theirs), 1) << md;
  }

  TKvRSAPublicKeyCrypto signer(&secret);
  signer.SetHashAlgorithm(kAlgSHA256);
  std::size_t length = 0;
  // A 2048-bit modulus gives a 2048 / 8 = 256-byte signature.
  signer.SignDetached(data.data(), data.size(), nullptr, length);
  EXPECT_EQ(length, 256u);  // sized first, nothing written
  ByteString ours = Sign(signer, data);
  EXPECT_TRUE(
      testing::OpenSslVerifyDigest(evp, Md("SHA256"), pk::ComputeDigest(kAlgSHA256, data), ours));
  EXPECT_EQ(Verify(verifier, data, ours), 0);

  // Input-is-hash: the given bytes are the digest.
  signer.SetInputIsHash(true);
  // With input-is-hash the hash setting still picks the DigestInfo, so it is set to SHA-1 to match
  // the 20-byte digest handed in.
  signer.SetHashAlgorithm(kAlgSHA1);
  ByteString overHash = Sign(signer, pk::ComputeDigest(kAlgSHA1, data));
  EXPECT_TRUE(
      testing::OpenSslVerifyDigest(evp, Md("SHA1"), pk::ComputeDigest(kAlgSHA1, data), overHash));
  // The verifier must be switched as well, or it would hash the digest a second time.
  verifier.SetInputIsHash(true);
  EXPECT_EQ(Verify(verifier, pk::ComputeDigest(kAlgSHA1, data), overHash), 0);
  EXPECT_EQ(provider->ContextCount(), contexts);
}

TEST(PublicKeyCrypto, OaepEncryptionDecryptsWithOpenSsl) {
  for (auto [bits, md, alg] :
       {std::tuple{1024, "SHA1", kAlgSHA1}, std::tuple{2048, "SHA256", kAlgSHA256}}) {
    EVP_PKEY* evp = testing::RsaKey(bits, 65537);
    TKvRSAKeyMaterial pub, secret;
    LoadRsa(pub, evp, false);
    LoadRsa(secret, evp, true);
    TKvRSAPublicKeyCrypto encryptor(&pub);
    encryptor.SetScheme(TKvRSAPublicKeyCrypto::rsOAEP);
    encryptor.SetHashAlgorithm(alg);
    // OAEP leaves k − 2·hLen − 2 bytes for the message: for 1024 bits with SHA-1 that is 128 − 40
    // − 2 = 86, and for 2048 bits with SHA-256 it is 256 − 64 − 2 = 190.
    const std::size_t k = bits / 8, longest = k - 2 * pk::DigestLength(alg) - 2;
    const ByteString secretBytes(longest, 'K');
    std::size_t length = 0;
    // The size query reports the modulus length k.
    encryptor.Encrypt(secretBytes.data(), secretBytes.size(), nullptr, length);
    ASSERT_EQ(length, k);
    ByteString ciphertext(length, '\0');
    encryptor.Encrypt(secretBytes.data(), secretBytes.size(), ciphertext.data(), length);
    ByteString plain;
    ASSERT_TRUE(testing::OpenSslOaepDecrypt(evp, Md(md), ciphertext, plain)) << bits;
    EXPECT_EQ(plain, secretBytes);

    TKvRSAPublicKeyCrypto decryptor(&secret);
    decryptor.SetScheme(TKvRSAPublicKeyCrypto::rsOAEP);
    decryptor.SetHashAlgorithm(alg);
    ByteString back(k, '\0');
    // Decrypt is given the buffer's full k bytes in length and returns the message length there.
    length = back.size();
    decryptor.Decrypt(ciphertext.data(), ciphertext.size(), back.data(), length);
    EXPECT_EQ(back.substr(0, length), secretBytes);

    // One byte over the limit is refused by the built-in provider with its own error type, not the
    // facade's.
    const ByteString tooLong(longest + 1, 'K');
    ByteString out(k, '\0');
    length = out.size();
    try {
      encryptor.Encrypt(tooLong.data(), tooLong.size(), out.data(), length);
      ADD_FAILURE() << "no exception";
    } catch (const EKvBuiltInCryptoProviderError& e) {
      EXPECT_STREQ(e.what(), "Input too long");
    }
  }
}

TEST(PublicKeyCrypto, Pkcs1EncryptionAndTheSslScheme) {
  EVP_PKEY* evp = testing::RsaKey(1024, 65537);
  TKvRSAKeyMaterial pub, secret;
  LoadRsa(pub, evp, false);
  LoadRsa(secret, evp, true);

  // PKCS #1 v1.5 encryption (scheme 0): ours decrypts with OpenSSL and with us.
  TKvRSAPublicKeyCrypto encryptor(&pub), decryptor(&secret);
  const ByteString message = "premaster";
  // 128 bytes is the size of a 1024-bit modulus.
  ByteString ciphertext(128, '\0');
  std::size_t length = ciphertext.size();
  encryptor.Encrypt(message.data(), message.size(), ciphertext.data(), length);
  ASSERT_EQ(length, 128u);
  // Decrypts straight through EVP with PKCS #1 v1.5 padding to show our encryption is the standard
  // scheme.
  testing::EvpCtxPtr ctx(EVP_PKEY_CTX_new(evp, nullptr));
  ASSERT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
  unsigned char plain[128];
  std::size_t plainLength = sizeof plain;
  ASSERT_EQ(EVP_PKEY_decrypt(ctx.get(), plain, &plainLength,
                             reinterpret_cast<const unsigned char*>(ciphertext.data()),
                             ciphertext.size()),
            1);
  EXPECT_EQ(ByteString(reinterpret_cast<char*>(plain), plainLength), message);
  ByteString back(128, '\0');
  length = back.size();
  decryptor.Decrypt(ciphertext.data(), ciphertext.size(), back.data(), length);
  EXPECT_EQ(back.substr(0, length), message);
  // Flipping one bit of the ciphertext must make our decryption throw the provider error.
  ciphertext[100] ^= 1;
  length = back.size();
  EXPECT_THROW(decryptor.Decrypt(ciphertext.data(), ciphertext.size(), back.data(), length),
               EKvBuiltInCryptoProviderError);

  // The SSL scheme signs the bare 36-byte MD5 ‖ SHA-1 digest, as OpenSSL's "MD5-SHA1" does.
  TKvRSAPublicKeyCrypto signer(&secret), verifier(&pub);
  signer.SetScheme(TKvRSAPublicKeyCrypto::rsSSL);
  verifier.SetScheme(TKvRSAPublicKeyCrypto::rsSSL);
  // Choosing rsSSL alone switches the hash to MD5 ‖ SHA-1, checked here before any signing.
  EXPECT_EQ(signer.HashAlgorithm(), kAlgMD5SHA1);
  const std::string data = "handshake";
  ByteString ours = Sign(signer, data);
  // PKCS #1 v1.5 signing is deterministic, so the signature must equal OpenSSL's byte for byte.
  EXPECT_EQ(ours,
            testing::OpenSslSignDigest(evp, Md("MD5-SHA1"), pk::ComputeDigest(kAlgMD5SHA1, data)));
  EXPECT_EQ(Verify(verifier, data, ours), 0);
  EXPECT_EQ(Verify(verifier, data + ".", ours), 1);
}

// Every case expects one exact message. oaep holds only a public key, yet signing with it reports
// "Unsupported operation" rather than "Secret key not found", so the scheme is checked before the
// secret key.
TEST(PublicKeyCrypto, FacadeChecksInOrder) {
  EVP_PKEY* evp = testing::RsaKey(1024, 65537);
  TKvRSAKeyMaterial pub;
  LoadRsa(pub, evp, false);
  TKvDSAKeyMaterial dsaPub;
  LoadDsa(dsaPub, testing::DsaKey(), false);
  // noKey has no key material at all.
  TKvRSAPublicKeyCrypto noKey, rsaPublic(&pub), oaep(&pub), pss(&pub);
  oaep.SetScheme(TKvRSAPublicKeyCrypto::rsOAEP);
  pss.SetScheme(TKvRSAPublicKeyCrypto::rsPSS);
  TKvDSAPublicKeyCrypto dsa(&dsaPub);
  const ByteString in(16, 'x');
  ByteString out(256, '\0');
  std::size_t length = out.size();
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;
  };
  const Case cases[] = {
      {"encrypt without key material",
       [&] { noKey.Encrypt(in.data(), in.size(), out.data(), length); }, "Public key not found"},
      {"verify without key material", [&] { Verify(noKey, in, in); }, "Public key not found"},
      {"sign with a public key", [&] { Sign(rsaPublic, in); }, "Secret key not found"},
      {"decrypt with a public key",
       [&] { rsaPublic.Decrypt(in.data(), in.size(), out.data(), length); },
       "Secret key not found"},
      {"sign under OAEP", [&] { Sign(oaep, in); }, "Unsupported operation"},
      {"encrypt under PSS", [&] { pss.Encrypt(in.data(), in.size(), out.data(), length); },
       "Unsupported operation"},
      {"DSA encrypt", [&] { dsa.Encrypt(in.data(), in.size(), out.data(), length); },
       "Unsupported operation"},
  };
  // Only EKvPublicKeyCryptoError is caught; any other exception escapes and fails the test.
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const EKvPublicKeyCryptoError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
  }
}

TEST(PublicKeyCrypto, DsaThroughTheFacade) {
  EVP_PKEY* evp = testing::DsaKey();
  TKvDSAKeyMaterial pub, secret;
  LoadDsa(pub, evp, false);
  LoadDsa(secret, evp, true);
  EXPECT_EQ(pub.Bits(), 1024);
  EXPECT_FALSE(pub.IsSecret());
  TKvDSAPublicKeyCrypto verifier(&pub), signer(&secret);
  const std::string data = "exchange hash";

  // OpenSSL's DER signature as the 40-byte SSH blob, back to DER through the converters.
  ByteString theirs =
      testing::OpenSslSignDigest(evp, Md("SHA1"), pk::ComputeDigest(kAlgSHA1, data));
  std::size_t rLength = 0, sLength = 0;
  // The call with null buffers returns false and sets rLength and sLength to the sizes needed.
  EXPECT_FALSE(TKvDSAPublicKeyCrypto::DecodeSignature(theirs.data(), theirs.size(), nullptr,
                                                      rLength, nullptr, sLength));
  ByteString r(rLength, '\0'), s(sLength, '\0');
  ASSERT_TRUE(TKvDSAPublicKeyCrypto::DecodeSignature(theirs.data(), theirs.size(), r.data(),
                                                     rLength, s.data(), sLength));
  // r and s are each left-padded to 20 bytes to form the 40-byte SSH blob, dropping any DER sign
  // byte.
  ByteString blob = pk::BigToFixedBytes(*pk::BigFromByteString(r), 20) +
                    pk::BigToFixedBytes(*pk::BigFromByteString(s), 20);
  std::size_t derLength = 0;
  // The size query returns false and sets derLength.
  EXPECT_FALSE(TKvDSAPublicKeyCrypto::EncodeSignature(blob.substr(0, 20), blob.substr(20), nullptr,
                                                      derLength));
  EXPECT_EQ(derLength, 56u);
  ByteString der(derLength, '\0');
  ASSERT_TRUE(TKvDSAPublicKeyCrypto::EncodeSignature(blob.substr(0, 20), blob.substr(20),
                                                     der.data(), derLength));
  // The size from the query is trimmed to what the second call actually wrote.
  der.resize(derLength);
  EXPECT_EQ(Verify(verifier, data, der), 0);
  EXPECT_EQ(Verify(verifier, data + "!", der), 1);

  // s = 0 in the blob is an invalid signature, not an error.
  ByteString zeroS = pk::DsaSignatureToDer(blob.substr(0, 20), ByteString(20, '\0'));
  EXPECT_EQ(Verify(verifier, data, zeroS), 1);
  EXPECT_EQ(Verify(verifier, data, "not DER"), 1);

  // The facade signs SHA-1 over the data and returns DER that OpenSSL verifies.
  ByteString ours = Sign(signer, data);
  EXPECT_TRUE(
      testing::OpenSslVerifyDigest(evp, Md("SHA1"), pk::ComputeDigest(kAlgSHA1, data), ours));
  EXPECT_EQ(Verify(verifier, data, ours), 0);
}

TEST(PublicKeyCrypto, KeysGoBackToTheProvider) {
  TKvBuiltInCryptoProvider* provider = BuiltInCryptoProvider();
  const std::size_t keys = provider->KeyCount();
  {
    TKvRSAKeyMaterial generated;
    // A generated key is registered with the provider while its key material lives, raising the
    // count by one.
    generated.Generate(768);
    EXPECT_EQ(generated.Bits(), 768);
    EXPECT_TRUE(generated.IsSecret());
    EXPECT_EQ(provider->KeyCount(), keys + 1);
    TKvRSAPublicKeyCrypto crypto(&generated);
    EXPECT_EQ(Verify(crypto, "m", Sign(crypto, "m")), 0);
    TKvRSAKeyMaterial tooLong;
    try {
      // One step past the provider's configured maximum is refused when generating, with the
      // provider's error type.
      tooLong.Generate(provider->Options().MaxPublicKeySize + 8);
      ADD_FAILURE() << "no exception";
    } catch (const EKvBuiltInCryptoProviderError& e) {
      EXPECT_STREQ(e.what(), "Public key is too long");
    }
  }
  // Once both key materials leave scope the count is back where it started, so their provider keys
  // were released.
  EXPECT_EQ(provider->KeyCount(), keys);
}

}  // namespace
}  // namespace pelorin
