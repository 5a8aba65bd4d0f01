// The probable-prime test on known primes and composites (Carmichael numbers among them),
// the random prime search checked by OpenSSL's primality test, and the random number forms.
#include <gtest/gtest.h>

#include "crypto/bigint/BigInt.h"
#include "tests/crypto/bigint/BnOracle.h"

namespace pelorin {
namespace {

using testing::BnPtr;
using testing::FromHex;
using testing::ToBn;

// The 2048-bit MODP group prime of RFC 3526 (group 14).
constexpr const char* kGroup14Prime =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
    "15728E5A8AACAA68FFFFFFFFFFFFFFFF";

TEST(Prime, KnownPrimesAndComposites) {
  struct Case {
    const char* hex;
    bool prime;
    const char* what;
  };
  const Case cases[] = {
      {"", false, "zero"},
      {"1", false, "one"},
      {"2", false, "2: trial division hits the table prime itself"},
      {"3", false, "3: likewise"},
      {"E57", false, "3671, the last trial prime"},
      {"E59", true, "3673, the first prime past the trial table"},
      {"FFFFFFFB", true, "largest 32-bit prime"},
      {"1FFFFFFFFFFFFFFF", true, "2^61 - 1"},
      {"7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", true, "2^127 - 1"},
      {kGroup14Prime, true, "RFC 3526 group 14 prime"},
      {"-E59", false, "negative"},
      {"231", false, "561, Carmichael"},
      {"BFA4EA47", false, "3215031751, strong pseudoprime to bases 2, 3, 5, 7"},
      {"6C0BAC3D09", false, "4261 * 8521 * 12781, Carmichael without small factors"},
      {"7AD2A00AB1", false, "4447 * 8893 * 13339, Carmichael without small factors"},
      {"51000003A254C00DE9CB3051C17833091", false, "(6k+1)(12k+1)(18k+1), k = 2^40: Carmichael"},
      {"FFFFFFFFFFFFFFC5FFFFFFFFFFFFFFC3", false, "not prime, odd"},
  };
  for (const Case& c : cases) {
    PBigInt n = FromHex(c.hex);
    EXPECT_EQ(BigIsProbablePrime(*n), c.prime) << c.what;
    if (n->Sign == 1 && BigBitCount(*n) > 12) {  // the oracle agrees where no table rule applies
      EXPECT_EQ(BN_check_prime(ToBn(*n).get(), nullptr, nullptr) == 1, c.prime) << c.what;
    }
  }
  // 2^2203 − 1, a Mersenne prime well past a single word count.
  PBigInt mersenne = BigNew();
  BigZero(*mersenne);
  BigSetBit(*mersenne, 2203, true);
  BigDec(*mersenne);
  EXPECT_TRUE(BigIsProbablePrime(*mersenne));
  BigAddWord(*mersenne, 2, *mersenne);
  EXPECT_FALSE(BigIsProbablePrime(*mersenne));
}

TEST(Prime, RandomPrimesHaveTheAskedShape) {
  struct Case {
    int bits;
    bool twoTopBits;
  };
  const Case cases[] = {{2, false},  {3, true},   {5, false},  {16, true},
                        {64, false}, {256, true}, {512, true}, {1024, false}};
  for (const Case& c : cases) {
    PBigInt p = BigNew();
    ASSERT_TRUE(BigRandomPrime(*p, c.bits, c.twoTopBits));
    EXPECT_EQ(BigBitCount(*p), c.bits);
    if (c.twoTopBits) {
      EXPECT_TRUE(BigTestBit(*p, c.bits - 2));
    }
    EXPECT_EQ(BN_check_prime(ToBn(*p).get(), nullptr, nullptr), 1) << c.bits << " " << BigToHex(*p);
  }
  PBigInt p = BigNew();
  EXPECT_THROW(BigRandomPrime(*p, 1, false), EKvMathException);
  EXPECT_THROW(BigRandomPrime(*p, 24577, false), EKvMathException);
}

bool CancelAfterThree(void* calls, void*) { return ++*static_cast<int*>(calls) > 3; }

TEST(Prime, CancellationAnswersFalseOrRaises) {
  PBigInt prime = FromHex(kGroup14Prime);
  int calls = 0;
  EXPECT_FALSE(BigIsProbablePrime(*prime, false, &CancelAfterThree, &calls, nullptr));
  EXPECT_EQ(calls, 4);
  calls = 0;
  EXPECT_THROW(BigIsProbablePrime(*prime, true, &CancelAfterThree, &calls, nullptr),
               EKvMathException);

  PBigInt out = FromHex("77");
  calls = 0;
  EXPECT_FALSE(BigRandomPrime(*out, 512, true, false, &CancelAfterThree, &calls, nullptr));
  EXPECT_EQ(BigToHex(*out), "00000077");
  calls = 0;
  try {
    BigRandomPrime(*out, 512, true, true, &CancelAfterThree, &calls, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const EKvMathException& e) {
    EXPECT_STREQ(e.what(), "Mathematical operation canceled");
  }
}

TEST(Prime, RandomNumberForms) {
  PBigInt n = BigNew();
  for (std::size_t k : {1u, 4u, 5u, 32u, 3071u}) {
    BigRandomBytes(*n, k);
    EXPECT_EQ(n->Count, static_cast<int>((k + 3) / 4)) << k;
    EXPECT_LE(BigBitCount(*n), static_cast<int>(8 * k)) << k;
  }
  EXPECT_THROW(BigRandomBytes(*n, 3072), EKvMathException);
  BigRandomLimbs(*n, 768);
  EXPECT_EQ(n->Count, 768);
  EXPECT_THROW(BigRandomLimbs(*n, 769), EKvMathException);
  // Two draws of 256 bits differ (the generator moves on).
  PBigInt other = BigNew();
  BigRandomBytes(*n, 32);
  BigRandomBytes(*other, 32);
  EXPECT_FALSE(BigEqual(*n, *other));
}

}  // namespace
}  // namespace pelorin
