// RSA PKCS #1 v1.5 signatures and OAEP against OpenSSL: its signatures verify here and
// tampered ones do not; ours verify there (and are byte-identical, the encoding being
// deterministic); our OAEP ciphertexts decrypt there; low-exponent forgeries are refused.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

#include "crypto/AlgorithmIds.h"
#include "crypto/CryptoErrors.h"
#include "crypto/pk/DigestInfo.h"
#include "crypto/pk/Rsa.h"
#include "crypto/pk/RsaSignature.h"
#include "crypto/random/Random.h"
#include "tests/crypto/bigint/BnOracle.h"
#include "tests/crypto/pk/OpenSslKeys.h"
#include "tests/support/VectorFile.h"

namespace pelorin::pk {
namespace {

using pelorin::testing::BnCtxPtr;
using pelorin::testing::BnPtr;
using pelorin::testing::Md;
using pelorin::testing::RsaKey;
using pelorin::testing::RsaNumbers;

ByteString Flip(ByteString s, std::size_t index) {
  s[index % s.size()] ^= 0x01;
  return s;
}

struct KeyCase {
  int bits;
  unsigned exponent;
};
const KeyCase kKeys[] = {{1024, 3},     {1024, 65537}, {2048, 3},
                         {2048, 65537}, {4096, 3},     {4096, 65537}};

TEST(RsaSignature, OpenSslSignaturesVerifyAndTamperedOnesDoNot) {
  const std::string data = "exchange hash H";
  for (const KeyCase& key : kKeys) {
    EVP_PKEY* evp = RsaKey(key.bits, key.exponent);
    TRsaNumbers pub = RsaNumbers(evp, false);
    for (auto [md, alg] : {std::pair{"SHA1", kAlgSHA1}, std::pair{"SHA256", kAlgSHA256}}) {
      SCOPED_TRACE(std::to_string(key.bits) + "/" + std::to_string(key.exponent) + " " + md);
      ByteString signature =
          pelorin::testing::OpenSslSignDigest(evp, Md(md), ComputeDigest(alg, data));
      // The object's hash setting stays SHA-1: the DigestInfo decides.
      EXPECT_EQ(RsaVerifyPkcs1(pub, data, signature), 0);
      EXPECT_EQ(RsaVerifyPkcs1(pub, data + ".", signature), 1);
      EXPECT_EQ(RsaVerifyPkcs1(pub, data, Flip(signature, 7)), 1);
      EXPECT_EQ(RsaVerifyPkcs1(pub, data, Flip(signature, signature.size() - 1)), 1);
      // Cut at the end: the value changes. (Dropping the first byte does not when it is zero,
      // about one key in 256, and a signature without its leading zeros must still verify.)
      EXPECT_EQ(RsaVerifyPkcs1(pub, data, signature.substr(0, signature.size() - 1)), 1);
      EXPECT_EQ(RsaVerifyPkcs1(pub, data, pub.n), 1);  // not below n
      EXPECT_EQ(RsaVerifyPkcs1(pub, data, ""), 1);
      // With input-is-hash the given bytes are the digest.
      TRsaSignatureOptions hashed;
      hashed.inputIsHash = true;
      EXPECT_EQ(RsaVerifyPkcs1(pub, ComputeDigest(alg, data), signature, hashed), 0);
      EXPECT_EQ(RsaVerifyPkcs1(pub, ComputeDigest(alg, data).substr(1), signature, hashed), 1);
    }
  }
}

// About one signature in 256 starts with a zero byte. Without it, it is the same number, and
// it verifies, as SSH peers that strip leading zeros (and our own signer) rely on; the zero
// byte is what may go, not a byte of the value.
TEST(RsaSignature, ASignatureWithoutItsLeadingZeroByteVerifies) {
  EVP_PKEY* evp = RsaKey(1024, 65537);
  const TRsaNumbers pub = RsaNumbers(evp, false);
  std::string data;
  ByteString signature;
  for (int i = 0; i < 10000 && (signature.empty() || signature[0] != 0); ++i) {
    data = "exchange hash " + std::to_string(i);
    signature = pelorin::testing::OpenSslSignDigest(evp, Md("SHA1"), ComputeDigest(kAlgSHA1, data));
  }
  ASSERT_EQ(signature[0], 0) << "no signature with a leading zero byte in 10000 tries";
  EXPECT_EQ(RsaVerifyPkcs1(pub, data, signature.substr(1)), 0);
  EXPECT_EQ(RsaVerifyPkcs1(pub, data, signature), 0);
  ByteString shifted = signature.substr(1) + '\0';  // the same bytes, another number
  EXPECT_EQ(RsaVerifyPkcs1(pub, data, shifted), 1);
}

// NIST CAVS "SigVer PKCS#1 Ver 1.5" vectors: the passing ones verify, and every failing one
// (changed message, signature or exponent, digest moved left, separator missing) does not.
TEST(RsaSignature, NistSigVerVectors) {
  const std::map<std::string, int> hashes = {
      {"SHA1", kAlgSHA1}, {"SHA224", kAlgSHA224}, {"SHA256", kAlgSHA256}};
  int checked = 0, passing = 0;
  for (const auto& record : testing::ReadVectorFile("pk/SigVer15_186-3_mod1024.txt")) {
    TRsaNumbers key;
    key.n = record.Bytes("n");
    key.e = record.Bytes("e");
    TRsaSignatureOptions options;
    options.inputIsHash = true;  // the digest named by SHAAlg, taken from the vector's hash
    const int alg = hashes.at(record.Text("SHAAlg"));
    const std::string& result = record.Text("Result");
    const bool expected = result[0] == 'P';
    EXPECT_EQ(
        RsaVerifyPkcs1(key, ComputeDigest(alg, record.Bytes("Msg")), record.Bytes("S"), options),
        expected ? 0 : 1)
        << record.Where() << " " << record.Text("SHAAlg") << " " << result;
    ++checked;
    passing += expected;
  }
  EXPECT_EQ(checked, 9);
  EXPECT_EQ(passing, 2);
}

TEST(RsaSignature, OurSignaturesMatchOpenSslForEveryDigestInfo) {
  EVP_PKEY* evp = RsaKey(2048, 65537);
  TRsaNumbers crt = RsaNumbers(evp, true), plain = crt;
  CompleteRsaCrt(crt);
  plain.p.clear();
  plain.q.clear();
  const std::string data = "user authentication request";
  const std::pair<const char*, int> hashes[] = {{"MD5", kAlgMD5},
                                                {"SHA1", kAlgSHA1},
                                                {"SHA224", kAlgSHA224},
                                                {"SHA256", kAlgSHA256},
                                                {"SHA384", kAlgSHA384},
                                                {"SHA512", kAlgSHA512},
                                                {"RIPEMD160", kAlgRIPEMD160}};
  for (auto [md, alg] : hashes) {
    SCOPED_TRACE(md);
    TRsaSignatureOptions options;
    options.hashAlgorithm = alg;
    ByteString ours = RsaSignPkcs1(crt, data, options);
    EXPECT_EQ(RsaSignPkcs1(plain, data, options), ours);  // CRT and d alone agree
    EXPECT_TRUE(pelorin::testing::OpenSslVerifyDigest(evp, Md(md), ComputeDigest(alg, data), ours));
    EXPECT_EQ(ours, pelorin::testing::OpenSslSignDigest(evp, Md(md), ComputeDigest(alg, data)));
    EXPECT_EQ(RsaVerifyPkcs1(crt, data, ours), 0);
  }
  // Input-is-hash that cannot fit the key.
  TRsaSignatureOptions hashed;
  hashed.inputIsHash = true;
  try {
    RsaSignPkcs1(crt, std::string(256 - 11, 'x'), hashed);
    ADD_FAILURE() << "no exception";
  } catch (const EKvBuiltInCryptoProviderError& e) {
    EXPECT_STREQ(e.what(), "Input too long");
  }
}

// Integer cube root (floor) by Newton's iteration.
BnPtr CubeRoot(const BIGNUM* n, BN_CTX* ctx) {
  BnPtr x = pelorin::testing::NewBn(), next = pelorin::testing::NewBn(),
        square = pelorin::testing::NewBn();
  BnPtr three = pelorin::testing::NewBn(), rem = pelorin::testing::NewBn();
  BN_set_word(three.get(), 3);
  BN_one(x.get());
  BN_lshift(x.get(), x.get(), BN_num_bits(n) / 3 + 2);
  for (;;) {
    BN_sqr(square.get(), x.get(), ctx);
    BN_div(next.get(), rem.get(), n, square.get(), ctx);
    BN_add(next.get(), next.get(), x.get());
    BN_add(next.get(), next.get(), x.get());
    BN_div(next.get(), rem.get(), next.get(), three.get(), ctx);
    if (BN_cmp(next.get(), x.get()) >= 0) return x;
    std::swap(x, next);
  }
}

BnPtr FromBytes(std::string_view bytes) {
  return BnPtr(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                         static_cast<int>(bytes.size()), nullptr));
}
ByteString ToBytes(const BIGNUM* bn, std::size_t length) {
  ByteString out(length, '\0');
  BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(length));
  return out;
}

// What a lax verifier accepts: 00, 01 or 02, any bytes up to the first zero, and a DigestInfo
// at the front of the rest whose digest matches.
bool LaxVerifierAccepts(const TRsaNumbers& key, std::string_view data, std::string_view signature) {
  std::optional<ByteString> em = RsaPublicOperation(key, signature);
  if (!em || (*em)[0] != 0 || ((*em)[1] != 1 && (*em)[1] != 2)) return false;
  std::size_t zero = em->find('\0', 2);
  if (zero == ByteString::npos) return false;
  ByteString expected = EncodeDigestInfo(kAlgSHA1, ComputeDigest(kAlgSHA1, data));
  return em->compare(zero + 1, expected.size(), expected) == 0;
}

TEST(RsaSignature, LowExponentForgeriesAreRefused) {
  EVP_PKEY* evp = RsaKey(2048, 3);
  TRsaNumbers pub = RsaNumbers(evp, false);
  const std::size_t k = pub.ModulusLength();
  BnCtxPtr ctx(BN_CTX_new());
  std::string data = "forged";

  // 1. Garbage after the DigestInfo: 00 01 FF..FF 00 DigestInfo GARBAGE, the signature being
  // the cube root of the block rounded up, so that its cube keeps the block's prefix.
  ByteString prefix = ByteString("\x00\x01", 2) + ByteString(8, '\xFF') + ByteString(1, '\0') +
                      EncodeDigestInfo(kAlgSHA1, ComputeDigest(kAlgSHA1, data));
  ByteString block = prefix + ByteString(k - prefix.size(), '\xFF');
  BnPtr root = CubeRoot(FromBytes(block).get(), ctx.get());
  ByteString forged = ToBytes(root.get(), k);
  ASSERT_TRUE(LaxVerifierAccepts(pub, data, forged));
  EXPECT_EQ(RsaVerifyPkcs1(pub, data, forged), 1);

  // 2. Garbage in the padding: 00 01 GARBAGE 00 DigestInfo at the end of the block. The low
  // bytes come from a cube root modulo 2^(8·len) of the suffix, the high bytes from the cube
  // root of 00 01 FF..; the middle is whatever the cube makes of it.
  bool built = false;
  for (int attempt = 0; attempt < 200 && !built; ++attempt) {
    data = "forged " + std::to_string(attempt);
    ByteString suffix =
        ByteString(1, '\0') + EncodeDigestInfo(kAlgSHA1, ComputeDigest(kAlgSHA1, data));
    if ((suffix.back() & 1) == 0) continue;  // cubing is a bijection on odd residues only
    const int suffixBits = static_cast<int>(8 * suffix.size());
    BnPtr modulus2 = pelorin::testing::NewBn(), order = pelorin::testing::NewBn(),
          three = pelorin::testing::NewBn(), d = pelorin::testing::NewBn(),
          low = pelorin::testing::NewBn();
    BN_one(modulus2.get());
    BN_lshift(modulus2.get(), modulus2.get(), suffixBits);
    BN_one(order.get());
    BN_lshift(order.get(), order.get(), suffixBits - 2);
    BN_set_word(three.get(), 3);
    BN_mod_inverse(d.get(), three.get(), order.get(), ctx.get());
    BN_mod_exp(low.get(), FromBytes(suffix).get(), d.get(), modulus2.get(), ctx.get());
    BnPtr high =
        CubeRoot(FromBytes(ByteString("\x00\x01", 2) + ByteString(k - 2, '\xFF')).get(), ctx.get());
    BN_rshift(high.get(), high.get(), suffixBits);
    BN_lshift(high.get(), high.get(), suffixBits);
    BN_add(high.get(), high.get(), low.get());
    forged = ToBytes(high.get(), k);
    built = LaxVerifierAccepts(pub, data, forged);
  }
  ASSERT_TRUE(built);
  EXPECT_EQ(RsaVerifyPkcs1(pub, data, forged), 1);

  // 3. Block type 2 made by the key holder is not a signature either.
  TRsaNumbers secret = RsaNumbers(evp, true);
  CompleteRsaCrt(secret);
  data = "type two";
  ByteString t = EncodeDigestInfo(kAlgSHA1, ComputeDigest(kAlgSHA1, data));
  ByteString typeTwo =
      ByteString("\x00\x02", 2) + ByteString(k - 3 - t.size(), '\x55') + ByteString(1, '\0') + t;
  forged = *RsaPrivateOperation(secret, typeTwo);
  ASSERT_TRUE(LaxVerifierAccepts(pub, data, forged));
  EXPECT_EQ(RsaVerifyPkcs1(pub, data, forged), 1);
  // ... while the same DigestInfo in a proper type 1 block is.
  EXPECT_EQ(RsaVerifyPkcs1(pub, data, *RsaPrivateOperation(secret, EncodePkcs1Signature(t, k))), 0);
}

TEST(RsaSignature, BlocksThatAreNotExactlyOneDigestInfo) {
  EVP_PKEY* evp = RsaKey(1024, 65537);
  TRsaNumbers secret = RsaNumbers(evp, true);
  CompleteRsaCrt(secret);
  const std::size_t k = secret.ModulusLength();
  const std::string data = "payload";
  const ByteString digest = ComputeDigest(kAlgSHA1, data);
  const ByteString info = EncodeDigestInfo(kAlgSHA1, digest);
  auto sign = [&](std::string_view em) { return *RsaPrivateOperation(secret, em); };
  auto block = [&](std::string_view t, std::size_t ffs) {
    return ByteString("\x00\x01", 2) + ByteString(ffs, '\xFF') + ByteString(1, '\0') +
           ByteString(t) + ByteString(k - 3 - ffs - t.size(), '\0');
  };
  struct Case {
    const char* what;
    ByteString em;
    int result;
  };
  const Case cases[] = {
      {"canonical", EncodePkcs1Signature(info, k), 0},
      {"without NULL parameters",
       EncodePkcs1Signature(EncodeDigestInfo(kAlgSHA1, digest, false), k), 0},
      {"trailing zero bytes after the DigestInfo", block(info, 8), 1},
      {"padding byte not FF",
       [&] {
         ByteString em = EncodePkcs1Signature(info, k);
         em[5] = '\xFE';
         return em;
       }(),
       1},
      {"short padding",
       [&] {
         ByteString t = info + ByteString(k - 3 - 7 - info.size(), 'g');
         return ByteString("\x00\x01", 2) + ByteString(7, '\xFF') + ByteString(1, '\0') + t;
       }(),
       1},
      {"parameters other than NULL",
       EncodePkcs1Signature(
           ByteString("\x30\x22\x30\x0B\x06\x05\x2B\x0E\x03\x02\x1A\x04\x02gg\x04\x14", 17) +
               digest,
           k),
       1},
      {"bare digest", EncodePkcs1Signature(digest, k), 1},
      {"SHA-256 named, SHA-1 inside", EncodePkcs1Signature(EncodeDigestInfo(kAlgSHA256, digest), k),
       1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RsaVerifyPkcs1(secret, data, sign(c.em)), c.result) << c.what;

  // An identifier with no hash behind it.
  ByteString unknown =
      ByteString("\x30\x1F\x30\x07\x06\x03\x2A\x03\x04\x05\x00\x04\x14", 13) + digest;
  try {
    RsaVerifyPkcs1(secret, data, sign(EncodePkcs1Signature(unknown, k)));
    ADD_FAILURE() << "no exception";
  } catch (const EKvBuiltInCryptoProviderError& e) {
    EXPECT_STREQ(e.what(), "Unsupported algorithm (32767)");
  }
  // Without the DigestInfo the payload is the bare digest of the set hash.
  TRsaSignatureOptions bare;
  bare.useAlgorithmPrefix = false;
  EXPECT_EQ(RsaVerifyPkcs1(secret, data, sign(EncodePkcs1Signature(digest, k)), bare), 0);
  EXPECT_EQ(RsaVerifyPkcs1(secret, data, RsaSignPkcs1(secret, data, bare), bare), 0);
}

TEST(RsaOaep, OurCiphertextsDecryptWithOpenSsl) {
  for (auto [bits, md, alg] :
       {std::tuple{1024, "SHA1", kAlgSHA1}, std::tuple{2048, "SHA256", kAlgSHA256},
        std::tuple{2048, "SHA1", kAlgSHA1}}) {
    EVP_PKEY* evp = RsaKey(bits, 65537);
    TRsaNumbers pub = RsaNumbers(evp, false), secret = RsaNumbers(evp, true);
    CompleteRsaCrt(secret);
    const std::size_t k = pub.ModulusLength(), hLen = DigestLength(alg), longest = k - 2 * hLen - 2;
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{33}, longest}) {
      SCOPED_TRACE(std::to_string(bits) + " " + md + " length " + std::to_string(length));
      ByteString message(length, '\0'), seed(hLen, '\0');
      RandomBuffer(message.data(), message.size());
      RandomBuffer(seed.data(), seed.size());
      ByteString ciphertext = *RsaPublicOperation(pub, EncodeOaep(message, k, alg, "", seed));
      ByteString plain;
      ASSERT_TRUE(pelorin::testing::OpenSslOaepDecrypt(evp, Md(md), ciphertext, plain));
      EXPECT_EQ(plain, message);
      // And the other way round.
      ByteString theirs = pelorin::testing::OpenSslOaepEncrypt(evp, Md(md), message);
      EXPECT_EQ(DecodeOaep(*RsaPrivateOperation(secret, theirs), k, alg, ""), message);
      EXPECT_FALSE(
          DecodeOaep(*RsaPrivateOperation(secret, Flip(theirs, 3)), k, alg, "").has_value());
    }
    ByteString seed(hLen, 's');
    EXPECT_THROW(EncodeOaep(ByteString(longest + 1, 'm'), k, alg, "", seed),
                 EKvBuiltInCryptoProviderError);
  }
}

TEST(RsaKey, InconsistentNumbersAreBadKeyMaterial) {
  TRsaNumbers secret = RsaNumbers(RsaKey(1024, 65537), true);
  TRsaNumbers other = RsaNumbers(RsaKey(1024, 3), true);
  secret.q = other.q;
  EXPECT_THROW(CompleteRsaCrt(secret), EKvBuiltInCryptoProviderError);
  // Only p, q and e given: d is derived.
  TRsaNumbers derived = RsaNumbers(RsaKey(1024, 65537), true);
  ByteString d = derived.d;
  derived.d.clear();
  CompleteRsaCrt(derived);
  ByteString em = EncodePkcs1Signature("abc", derived.ModulusLength());
  TRsaNumbers withD = RsaNumbers(RsaKey(1024, 65537), true);
  withD.p.clear();
  EXPECT_EQ(RsaPrivateOperation(derived, em), RsaPrivateOperation(withD, em));
}

}  // namespace
}  // namespace pelorin::pk
