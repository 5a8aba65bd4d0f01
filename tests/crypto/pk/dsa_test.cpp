// DSA 1024/160 against OpenSSL: its signatures verify here and tampered or out-of-range ones
// answer invalid; ours verify there; the DER (r, s) converters.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "crypto/AlgorithmIds.h"
#include "crypto/CryptoErrors.h"
#include "crypto/bigint/BigInt.h"
#include "crypto/pk/BigBytes.h"
#include "crypto/pk/DigestInfo.h"
#include "crypto/pk/Dsa.h"
#include "crypto/pk/DsaNonce.h"
#include "tests/crypto/pk/OpenSslKeys.h"
#include "tests/support/VectorFile.h"

namespace pelorin::pk {
namespace {

using pelorin::testing::DsaKey;
using pelorin::testing::DsaNumbers;
using pelorin::testing::Md;

ByteString Add(std::string_view a, std::string_view b) {
  PBigInt x = BigFromByteString(a), y = BigFromByteString(b);
  BigAdd(*x, *y, *x);
  return BigToMinimalBytes(*x);
}

TEST(Dsa, OpenSslSignaturesVerifyAndTamperedOnesDoNot) {
  EVP_PKEY* evp = DsaKey();
  TDsaNumbers pub = DsaNumbers(evp, false);
  ASSERT_EQ(pub.Bits(), 1024);
  ASSERT_EQ(SignificantLength(pub.q), 20u);
  for (int round = 0; round < 4; ++round) {
    const std::string data = "exchange hash " + std::to_string(round);
    const ByteString digest = ComputeDigest(kAlgSHA1, data);
    auto rs = DsaSignatureFromDer(pelorin::testing::OpenSslSignDigest(evp, Md("SHA1"), digest));
    ASSERT_TRUE(rs.has_value());
    auto [r, s] = *rs;
    EXPECT_EQ(DsaVerify(pub, digest, r, s), 0);
    EXPECT_EQ(DsaVerify(pub, ComputeDigest(kAlgSHA1, data + "."), r, s), 1);
    EXPECT_EQ(DsaVerify(pub, digest, s, r), 1);
    EXPECT_EQ(DsaVerify(pub, digest, Add(r, "\x01"), s), 1);
    EXPECT_EQ(DsaVerify(pub, digest, r, Add(s, "\x01")), 1);
  }
  // A SHA-256 digest is longer than q: its leftmost 20 bytes count, as OpenSSL does it.
  const ByteString digest256 = ComputeDigest(kAlgSHA256, "long digest");
  auto rs = DsaSignatureFromDer(pelorin::testing::OpenSslSignDigest(evp, Md("SHA256"), digest256));
  ASSERT_TRUE(rs.has_value());
  EXPECT_EQ(DsaVerify(pub, digest256, rs->first, rs->second), 0);
  EXPECT_EQ(DsaVerify(pub, digest256.substr(0, 20), rs->first, rs->second), 0);
}

// RFC 6979 A.2.1: the nonce derivation gives the published k, with it our signatures are
// the published (r, s), and those verify under the published key.
TEST(Dsa, Rfc6979Vectors) {
  const std::map<std::string, int> hashes = {
      {"SHA1", kAlgSHA1}, {"SHA224", kAlgSHA224}, {"SHA256", kAlgSHA256}, {"SHA384", kAlgSHA384}};
  const auto records = testing::ReadVectorFile("pk/rfc6979_dsa1024.txt");
  const auto& pair = records.front();  // the key pair, then the signatures
  TDsaNumbers key;
  key.p = pair.Bytes("p"), key.q = pair.Bytes("q"), key.g = pair.Bytes("g"),
  key.y = pair.Bytes("y"), key.x = pair.Bytes("x");
  int vectors = 0;
  for (auto it = records.begin() + 1; it != records.end(); ++it) {
    SCOPED_TRACE(it->Where());
    const int hash = hashes.at(it->Text("hash"));
    const ByteString digest = ComputeDigest(hash, it->Bytes("message"));
    const ByteString k = it->Bytes("k"), r = it->Bytes("r"), s = it->Bytes("s");
    EXPECT_EQ(ToHex(DsaNonce(key.q, key.x, digest, hash)), ToHex(k));
    auto signature = DsaSignWithK(key, digest, k);
    ASSERT_TRUE(signature.has_value());
    EXPECT_EQ(ToHex(signature->first), ToHex(r));
    EXPECT_EQ(ToHex(signature->second), ToHex(s));
    EXPECT_EQ(DsaVerify(key, digest, r, s), 0);
    EXPECT_EQ(DsaVerify(key, ComputeDigest(hash, "other"), r, s), 1);
    ++vectors;
  }
  EXPECT_EQ(vectors, 4);
  // The key pair itself: y = g^x mod p.
  PBigInt y = BigNew();
  BigModPow(*BigFromByteString(key.g), *BigFromByteString(key.x), *BigFromByteString(key.p), *y);
  EXPECT_EQ(BigToMinimalBytes(*y), key.y);
}

TEST(Dsa, OutOfRangeValuesAreInvalidWithoutRaising) {
  EVP_PKEY* evp = DsaKey();
  TDsaNumbers pub = DsaNumbers(evp, false);
  const ByteString digest = ComputeDigest(kAlgSHA1, "data");
  auto [r, s] = *DsaSignatureFromDer(pelorin::testing::OpenSslSignDigest(evp, Md("SHA1"), digest));
  struct Case {
    const char* what;
    ByteString r, s;
  };
  const Case cases[] = {
      {"s = 0", r, ByteString(20, '\0')},
      {"r = 0", ByteString(20, '\0'), s},
      {"empty s", r, ""},
      {"r = q", pub.q, s},
      {"s = q", r, pub.q},
      {"r = r + q", Add(r, pub.q), s},  // same value mod q
      {"s = s + q", r, Add(s, pub.q)},
      {"s above p", r, Add(pub.p, "\x01")},
  };
  for (const Case& c : cases) {
    int result = -1;
    EXPECT_NO_THROW(result = DsaVerify(pub, digest, c.r, c.s)) << c.what;
    EXPECT_EQ(result, 1) << c.what;
  }
  TDsaNumbers noKey;
  try {
    DsaVerify(noKey, digest, r, s);
    ADD_FAILURE() << "no exception";
  } catch (const EKvBuiltInCryptoProviderError& e) {
    EXPECT_STREQ(e.what(), "Bad key material");
  }
}

TEST(Dsa, OurSignaturesVerifyWithOpenSsl) {
  EVP_PKEY* evp = DsaKey();
  TDsaNumbers secret = DsaNumbers(evp, true);
  ByteString previous;
  for (int round = 0; round < 8; ++round) {
    const ByteString digest = ComputeDigest(kAlgSHA1, "signed " + std::to_string(round % 2));
    auto [r, s] = DsaSign(secret, digest);
    ByteString der = DsaSignatureToDer(r, s);
    EXPECT_TRUE(pelorin::testing::OpenSslVerifyDigest(evp, Md("SHA1"), digest, der)) << round;
    EXPECT_EQ(DsaVerify(secret, digest, r, s), 0);
    EXPECT_NE(der, previous);  // a fresh k each time
    previous = der;
  }
}

TEST(Dsa, DerConversions) {
  // A value with its top bit set gets one zero byte in front; leading zeros are kept as given.
  ByteString r = ByteString(1, '\x80') + ByteString(19, '\x11');
  ByteString s = ByteString(1, '\0') + ByteString(19, '\x22');
  ByteString der = DsaSignatureToDer(r, s);
  EXPECT_EQ(ToHex(der),
            "302d"
            "0215"
            "00" +
                ToHex(r) + "0214" + ToHex(s));
  auto back = DsaSignatureFromDer(der);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->first, ByteString(1, '\0') + r);  // contents as they stand
  EXPECT_EQ(back->second, s);

  // Long-form lengths.
  ByteString big(200, '\x7f');
  auto longForm = DsaSignatureFromDer(DsaSignatureToDer(big, big));
  ASSERT_TRUE(longForm.has_value());
  EXPECT_EQ(longForm->first, big);

  const char* malformed[] = {
      "",
      "3006020101020102"
      "00",                      // trailing byte
      "3009020101020101020101",  // three integers
      "3003020101",              // one integer
      "3006020101040101",        // second is not an INTEGER
      "3106020101020101",        // not a SEQUENCE
      "3007020101020101",        // length beyond the input
      "3080020101020101",        // indefinite length
  };
  for (const char* hex : malformed)
    EXPECT_FALSE(DsaSignatureFromDer(FromHex(hex)).has_value()) << hex;
}

}  // namespace
}  // namespace pelorin::pk
