// TBigInt: representation edge cases, conversions, and arithmetic cross-checked with
// OpenSSL's BIGNUM on random operands.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/ByteString.h"
#include "core/Error.h"
#include "crypto/bigint/BigInt.h"
#include "tests/crypto/bigint/BnOracle.h"

namespace pelorin {
namespace {

using testing::BnCtxPtr;
using testing::BnPtr;
using testing::FromBn;
using testing::FromHex;
using testing::NewBn;
using testing::RandomBn;
using testing::SameValue;
using testing::ToBn;

TEST(BigInt, RepresentationEdgeCases) {
  PBigInt n;
  BigNew(n);
  EXPECT_EQ(n->Count, 1);
  EXPECT_EQ(n->Limbs[0], 1u);
  EXPECT_EQ(n->Sign, 1);
  EXPECT_FALSE(BigIsZero(*n));

  BigZero(*n);
  EXPECT_EQ(n->Count, 1);
  EXPECT_EQ(n->Limbs[0], 0u);
  EXPECT_TRUE(BigIsZero(*n));
  BigTrim(*n);
  EXPECT_EQ(n->Count, 0);
  EXPECT_TRUE(BigIsZero(*n));
  EXPECT_EQ(BigBitCount(*n), 0);

  PBigInt plusZero = FromHex("0"), minusZero = FromHex("-0");
  EXPECT_EQ(minusZero->Sign, 0);
  EXPECT_TRUE(BigEqual(*plusZero, *minusZero));
  EXPECT_FALSE(BigEqual(*FromHex("5"), *FromHex("-5")));
  EXPECT_FALSE(BigGreater(*FromHex("1234"), *FromHex("00001234")));
  EXPECT_TRUE(BigGreater(*FromHex("-1235"), *FromHex("1234")));  // magnitudes only

  BigFree(n);
  EXPECT_EQ(n, nullptr);
  BigFree(n);  // null is ignored
}

TEST(BigInt, ByteConversions) {
  PBigInt n = FromHex("0102");
  std::uint8_t out[8] = {};
  ASSERT_EQ(BigToBytes(*n, out), 4u);
  EXPECT_EQ(ToHex(ToByteString({out, 4})), "00000102");

  const std::uint8_t five[] = {1, 0, 0, 0, 0};
  BigFromBytes(*n, five);
  EXPECT_EQ(n->Count, 2);
  EXPECT_EQ(n->Limbs[1], 1u);
  EXPECT_EQ(n->Limbs[0], 0u);

  std::uint8_t small[4];
  EXPECT_THROW(BigToBytes(*n, small), EKvMathException);

  // Leading zero bytes are trimmed away; the sign is left as it was.
  n->Sign = 0;
  BigFromBytes(*n, std::string_view("\0\0\0\0\0\x7f", 6));
  EXPECT_EQ(n->Count, 1);
  EXPECT_EQ(n->Limbs[0], 0x7fu);
  EXPECT_EQ(n->Sign, 0);

  // Random round trips through the written form, checked against OpenSSL's value.
  for (int bits : {1, 8, 31, 32, 33, 1023, 4096, 24576}) {
    BnPtr expected = RandomBn(bits);
    std::vector<std::uint8_t> bytes(BN_num_bytes(expected.get()));
    BN_bn2bin(expected.get(), bytes.data());
    PBigInt x = BigNew();
    BigFromBytes(*x, bytes);
    EXPECT_TRUE(SameValue(*x, expected.get())) << bits;
    std::vector<std::uint8_t> written(4 * x->Count);
    EXPECT_EQ(BigToBytes(*x, written), written.size());
    PBigInt back = BigNew();
    BigFromBytes(*back, written);
    EXPECT_TRUE(BigEqual(*x, *back)) << bits;
  }
  std::vector<std::uint8_t> tooLong(3073, 1);
  EXPECT_THROW(BigFromBytes(*n, tooLong), EKvMathException);
  std::vector<std::uint8_t> longest(3072, 0xff);
  BigFromBytes(*n, longest);
  EXPECT_EQ(BigBitCount(*n), 24576);
}

TEST(BigInt, HexConversions) {
  struct Case {
    const char* in;
    int count;
    int sign;
    const char* out;
  };
  const Case cases[] = {
      {"", 1, 1, "00000000"},
      {"0", 1, 1, "00000000"},
      {"1", 1, 1, "00000001"},
      {"-1", 1, 0, "-00000001"},
      {"abcDEF", 1, 1, "00ABCDEF"},
      {"123456789", 2, 1, "0000000123456789"},
      {"0000000000000001", 2, 1, "0000000000000001"},  // count is the group count, untrimmed
      {"-FFFFFFFF00000000", 2, 0, "-FFFFFFFF00000000"},
  };
  for (const Case& c : cases) {
    PBigInt n = FromHex(c.in);
    EXPECT_EQ(n->Count, c.count) << c.in;
    EXPECT_EQ(n->Sign, c.sign) << c.in;
    EXPECT_EQ(BigToHex(*n), c.out) << c.in;
  }
  PBigInt n = BigNew();
  EXPECT_THROW(BigFromHex(*n, std::string(768 * 8 + 1, '1')), EKvMathException);
  EXPECT_THROW(BigFromHex(*n, "12G4"), EKvMathException);
  BigFromHex(*n, std::string(768 * 8, 'f'));
  EXPECT_EQ(BigBitCount(*n), 24576);
  // OpenSSL reads our text the same way.
  BnPtr random = RandomBn(3000);
  EXPECT_TRUE(SameValue(*FromBn(random.get()), random.get()));
}

TEST(BigInt, ErrorsCarryTheirMessages) {
  PBigInt big = BigNew(), zero = BigNew(), out = BigNew();
  BigFromHex(*big, "1" + std::string(767 * 8, '0'));  // 2^(32·767): 768 limbs
  BigZero(*zero);
  PBigInt full = BigNew();
  BigFromHex(*full, std::string(768 * 8, 'F'));
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;
  };
  const Case cases[] = {
      {"product needs a 769th limb", [&] { BigMul(*big, *FromHex("100000000"), *out); },
       "Number too large"},
      {"sum needs a 769th limb", [&] { BigAdd(*full, *FromHex("1"), *out); }, "Number too large"},
      {"shift beyond capacity", [&] { BigShl(*full, 1); }, "Number too large"},
      {"bit index above 24575", [&] { BigSetBit(*out, 24576, true); }, "Number too large"},
      {"division by zero", [&] { BigDivMod(*big, *zero, *out, *out); }, "Division by zero"},
      {"mod by zero", [&] { BigMod(*big, *zero, *out); }, "Division by zero"},
      {"word division by zero", [&] { BigDivWord(*big, 0, *out, *out); }, "Division by zero"},
      {"gcd with zero", [&] { BigExtGcd(*zero, *big, *out, *out); }, "Division by zero"},
      {"zero modulus", [&] { BigModPow(*big, *big, *zero, *out); }, "Division by zero"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const EKvMathException& e) {
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
  }
  // The failed operations left their inputs alone.
  EXPECT_EQ(full->Count, 768);
  EXPECT_EQ(BigBitCount(*full), 24576);
  // Math errors are not library errors.
  static_assert(!std::is_base_of_v<EHalvorkitError, EKvMathException>);
}

TEST(BigInt, SignedArithmeticMatchesOpenSsl) {
  BnCtxPtr ctx(BN_CTX_new());
  PBigInt a = BigNew(), b = BigNew(), out = BigNew(), q = BigNew(), r = BigNew();
  BnPtr expected = NewBn(), expected2 = NewBn();
  const int sizes[][2] = {{1, 1},     {32, 32},     {33, 31},       {64, 2},
                          {500, 499}, {2048, 1024}, {12000, 12000}, {4000, 24000}};
  int round = 0;
  for (const auto& size : sizes) {
    for (int sign = 0; sign < 4; ++sign, ++round) {
      BnPtr x = RandomBn(size[0], false, sign & 1), y = RandomBn(size[1], false, sign & 2);
      a = FromBn(x.get());
      b = FromBn(y.get());
      SCOPED_TRACE(testing::BnHex(x.get()).substr(0, 20) + " " +
                   testing::BnHex(y.get()).substr(0, 20));

      BigAdd(*a, *b, *out);
      BN_add(expected.get(), x.get(), y.get());
      EXPECT_TRUE(SameValue(*out, expected.get()));
      BigSub(*a, *b, *out);
      BN_sub(expected.get(), x.get(), y.get());
      EXPECT_TRUE(SameValue(*out, expected.get()));
      if (size[0] + size[1] <= 24576) {
        BigMul(*a, *b, *out);
        BN_mul(expected.get(), x.get(), y.get(), ctx.get());
        EXPECT_TRUE(SameValue(*out, expected.get()));
      }
      if (size[0] < 5000) {  // the bit-serial forms are slow by design
        BigDivMod(*a, *b, *q, *r);
        BN_div(expected.get(), expected2.get(), x.get(), y.get(), ctx.get());
        EXPECT_TRUE(SameValue(*q, expected.get()));
        EXPECT_TRUE(SameValue(*r, expected2.get()));
        BigMod(*a, *b, *out);
        BN_nnmod(expected.get(), x.get(), y.get(), ctx.get());
        EXPECT_TRUE(SameValue(*out, expected.get()));
        BigModDoubling(*a, *b, *out);
        EXPECT_TRUE(SameValue(*out, expected.get()));
      }
      std::uint32_t w = static_cast<std::uint32_t>(BN_get_word(y.get()) | 1) * 2654435761u;
      if (w == 0) w = 7;
      EXPECT_EQ(BigRemWord(*a, w), BN_mod_word(x.get(), w));
      BigMulWord(*a, w, *out);
      BN_copy(expected.get(), x.get());
      BN_mul_word(expected.get(), w);
      EXPECT_TRUE(SameValue(*out, expected.get()));
      BigDivWord(*a, w, *q, *r);
      BN_copy(expected.get(), x.get());
      BN_ULONG rem = BN_div_word(expected.get(), w);
      EXPECT_TRUE(SameValue(*q, expected.get()));
      EXPECT_EQ(r->Limbs[0], rem);
      int shift = 1 + round * 37 % 200;
      BigShlInto(*a, *out, shift);
      BN_lshift(expected.get(), x.get(), shift);
      EXPECT_TRUE(SameValue(*out, expected.get()));
      BigShrInto(*a, *out, shift);
      BN_rshift(expected.get(), x.get(), shift);
      if (BN_is_zero(expected.get())) BigTrim(*out);
      EXPECT_TRUE(SameValue(*out, expected.get()) ||
                  (BN_is_zero(expected.get()) && BigIsZero(*out)));
    }
  }
}

TEST(BigInt, OutputsMayAliasInputs) {
  PBigInt a = FromHex("-123456789ABCDEF0123"), b = FromHex("FEDCBA987654321");
  BnCtxPtr ctx(BN_CTX_new());
  BnPtr x = ToBn(*a), y = ToBn(*b), expected = NewBn();
  BigMul(*a, *b, *a);
  BN_mul(expected.get(), x.get(), y.get(), ctx.get());
  EXPECT_TRUE(SameValue(*a, expected.get()));
  BigAdd(*a, *a, *a);
  BN_add(expected.get(), expected.get(), expected.get());
  EXPECT_TRUE(SameValue(*a, expected.get()));
  BigSub(*b, *a, *a);
  BN_sub(expected.get(), y.get(), expected.get());
  EXPECT_TRUE(SameValue(*a, expected.get()));
}

TEST(BigInt, IncrementDecrementAndWordsCrossZero) {
  struct Case {
    const char* in;
    const char* inc;
    const char* dec;
    const char* addWord5;
    const char* subWord5;
  };
  const Case cases[] = {
      {"0", "00000001", "-00000001", "00000005", "-00000005"},
      {"-1", "00000000", "-00000002", "-00000006", "00000004"},  // word forms: sign(a)·(|a| ± w)
      {"FFFFFFFF", "0000000100000000", "FFFFFFFE", "0000000100000004", "FFFFFFFA"},
      {"100000000", "0000000100000001", "FFFFFFFF", "0000000100000005", "FFFFFFFB"},
      {"3", "00000004", "00000002", "00000008", "-00000002"},
  };
  for (const Case& c : cases) {
    PBigInt n = FromHex(c.in), out = BigNew();
    BigInc(*n);
    EXPECT_TRUE(BigEqual(*n, *FromHex(c.inc))) << c.in << " inc " << BigToHex(*n);
    n = FromHex(c.in);
    BigDec(*n);
    EXPECT_TRUE(BigEqual(*n, *FromHex(c.dec))) << c.in << " dec " << BigToHex(*n);
    BigAddWord(*FromHex(c.in), 5, *out);
    EXPECT_TRUE(BigEqual(*out, *FromHex(c.addWord5))) << c.in << " +5 " << BigToHex(*out);
    BigSubWord(*FromHex(c.in), 5, *out);
    EXPECT_TRUE(BigEqual(*out, *FromHex(c.subWord5))) << c.in << " -5 " << BigToHex(*out);
  }
}

TEST(BigInt, BitsAndShifts) {
  PBigInt n = BigNew();
  BigZero(*n);
  BigSetBit(*n, 100, true);
  EXPECT_EQ(n->Count, 4);
  EXPECT_EQ(BigBitCount(*n), 101);
  EXPECT_TRUE(BigTestBit(*n, 100));
  EXPECT_FALSE(BigTestBit(*n, 99));
  EXPECT_FALSE(BigTestBit(*n, 5000));
  BigSetBit(*n, 100, false);
  EXPECT_TRUE(BigIsZero(*n));
  EXPECT_EQ(n->Count, 1);  // kept trimmed with one limb

  BigFromHex(*n, "80000001");
  BigShl1(*n);
  EXPECT_EQ(BigToHex(*n), "0000000100000002");
  BigShlLimbs(*n, 2);
  EXPECT_EQ(BigToHex(*n), "00000001000000020000000000000000");
  BigShr(*n, 65);
  EXPECT_EQ(BigToHex(*n), "80000001");
  BigShr1(*n);
  EXPECT_EQ(BigToHex(*n), "40000000");
  EXPECT_TRUE(BigIsEven(*n));
  BigShr(*n, 30);
  EXPECT_FALSE(BigIsEven(*n));
  BigShr(*n, 40);
  EXPECT_TRUE(BigIsZero(*n));
}

TEST(BigInt, ExtendedGcdGivesInverses) {
  BnCtxPtr ctx(BN_CTX_new());
  PBigInt g = BigNew(), s = BigNew();
  BnPtr expected = NewBn();
  for (int bits : {17, 160, 1024, 2048}) {
    for (int k = 0; k < 3; ++k) {
      BnPtr m = RandomBn(bits, k != 2), a = RandomBn(bits - 3);
      if (k == 2) BN_lshift(a.get(), a.get(), 5);  // shared factors of two
      BigExtGcd(*FromBn(a.get()), *FromBn(m.get()), *g, *s);
      BN_gcd(expected.get(), a.get(), m.get(), ctx.get());
      EXPECT_TRUE(SameValue(*g, expected.get())) << bits;
      EXPECT_EQ(s->Sign, 1);
      EXPECT_TRUE(BN_cmp(ToBn(*s).get(), m.get()) < 0);
      if (BN_is_one(expected.get())) {
        BN_mod_inverse(expected.get(), a.get(), m.get(), ctx.get());
        EXPECT_TRUE(SameValue(*s, expected.get())) << bits;
      } else {
        // s·a ≡ g (mod m) still holds.
        BnPtr check = NewBn();
        BN_mod_mul(check.get(), ToBn(*s).get(), a.get(), m.get(), ctx.get());
        BN_nnmod(expected.get(), expected.get(), m.get(), ctx.get());
        EXPECT_EQ(BN_cmp(check.get(), expected.get()), 0) << bits;
      }
    }
  }
  // −m₀⁻¹ mod 2^32, the Montgomery constant, from gcd(m₀, 2^32).
  BigExtGcd(*FromHex("FFFFFFF1"), *FromHex("100000000"), *g, *s);
  EXPECT_EQ(BigToHex(*g), "00000001");
  EXPECT_EQ(static_cast<std::uint32_t>(s->Limbs[0] * 0xFFFFFFF1u), 1u);
}

TEST(BigInt, SmallPrimeTable) {
  auto primes = SmallPrimes();
  ASSERT_EQ(primes.size(), 2048u);
  EXPECT_EQ(primes[0], 2u);
  EXPECT_EQ(primes[1], 3u);
  EXPECT_EQ(primes[511], 3671u);
  EXPECT_EQ(primes[2047], 17863u);
  for (std::uint32_t p : primes) {
    BnPtr bn = NewBn();
    BN_set_word(bn.get(), p);
    EXPECT_EQ(BN_check_prime(bn.get(), nullptr, nullptr), 1) << p;
  }
}

}  // namespace
}  // namespace pelorin
