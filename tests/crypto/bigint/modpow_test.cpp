// Modular exponentiation and the Montgomery product, against OpenSSL's BN_mod_exp.
#include <gtest/gtest.h>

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

TEST(ModPow, MatchesOpenSslOnRandomOperands) {
  struct Size {
    int modulus, exponent, base, count;
  };
  // Odd limb counts (544, 4064 bits) exercise the half-filled top word of the kernel.
  const Size sizes[] = {{2, 5, 2, 1},          {33, 40, 30, 3},       {96, 96, 200, 3},
                        {512, 512, 512, 3},    {544, 100, 544, 3},    {1024, 1024, 1024, 3},
                        {2048, 256, 2048, 2},  {2048, 2048, 2048, 2}, {4064, 512, 4064, 1},
                        {4096, 4096, 4096, 1}, {8192, 512, 8192, 1},  {8192, 8192, 8192, 1}};
  BnCtxPtr ctx(BN_CTX_new());
  BnPtr expected = NewBn();
  PBigInt out = BigNew();
  for (const Size& s : sizes) {
    for (int k = 0; k < s.count; ++k) {
      BnPtr m = RandomBn(s.modulus, true), e = RandomBn(s.exponent), b = RandomBn(s.base);
      BigModPow(*FromBn(b.get()), *FromBn(e.get()), *FromBn(m.get()), *out);
      ASSERT_TRUE(BN_mod_exp(expected.get(), b.get(), e.get(), m.get(), ctx.get()));
      EXPECT_TRUE(SameValue(*out, expected.get())) << s.modulus << "-bit modulus";
      EXPECT_EQ(out->Sign, 1);
      EXPECT_EQ(out->Count, std::max(1, (BN_num_bits(expected.get()) + 31) / 32));
    }
  }
}

TEST(ModPow, EdgeCases) {
  BnCtxPtr ctx(BN_CTX_new());
  struct Case {
    const char* base;
    const char* exponent;
    const char* modulus;
  };
  const Case cases[] = {
      {"123456789ABCDEF", "1", "FFFFFFFFFFFFFFC5"},  // exponent 1: base mod m
      {"FFFFFFFFFFFFFFFFFFFFFFFFFF", "1", "F1"},     // base larger than modulus
      {"-1234567", "3", "10000000F"},                // negative base
      {"1234567", "0", "10000000F"},                 // exponent zero: 1
      {"0", "5", "10000000F"},                       // base zero
      {"1234567", "ABCDEF", "1"},                    // everything is 0 mod 1
      {"10000000E", "FFFF", "10000000F"},            // base = m − 1
      {"10000000F", "FFFF", "10000000F"},            // base = m
  };
  for (const Case& c : cases) {
    PBigInt b = FromHex(c.base), e = FromHex(c.exponent), m = FromHex(c.modulus), out = BigNew();
    BigModPow(*b, *e, *m, *out);
    BnPtr expected = NewBn();
    BN_mod_exp(expected.get(), ToBn(*b).get(), ToBn(*e).get(), ToBn(*m).get(), ctx.get());
    EXPECT_TRUE(SameValue(*out, expected.get()))
        << c.base << "^" << c.exponent << " mod " << c.modulus << " = " << BigToHex(*out);
  }
  // Inputs as outputs.
  PBigInt x = FromHex("1234567"), m = FromHex("10000000F");
  BigModPow(*x, *x, *m, *x);
  BnPtr expected = NewBn(), x0 = NewBn();
  BN_set_word(x0.get(), 0x1234567);
  BN_mod_exp(expected.get(), x0.get(), x0.get(), ToBn(*m).get(), ctx.get());
  EXPECT_TRUE(SameValue(*x, expected.get()));
}

TEST(ModPow, RefusesInputsItCannotAnswer) {
  PBigInt b = FromHex("1234"), e = FromHex("5"), out = FromHex("77");
  struct Case {
    const char* modulus;
    const char* exponent;
    const char* message;
  };
  const Case cases[] = {
      {"0", "5", "Division by zero"},
      {"100", "5", "Even modulus"},  // no stale output passed off as a result
      {"101", "-5", "Negative exponent"},
  };
  for (const Case& c : cases) {
    try {
      BigModPow(*b, *FromHex(c.exponent), *FromHex(c.modulus), *out);
      ADD_FAILURE() << c.message;
    } catch (const EKvMathException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(BigToHex(*out), "00000077");
  PBigInt tooLong = FromHex("101");
  tooLong->Count = 769;
  EXPECT_THROW(BigModPow(*b, *e, *tooLong, *out), EKvMathException);
}

struct CancelProbe {
  int calls = 0;
  int cancelAt = -1;  // call number that answers "cancel"
  static bool Ask(void* self, void* tag) {
    auto* probe = static_cast<CancelProbe*>(self);
    EXPECT_EQ(tag, &probe->calls);  // both context values are handed through
    return ++probe->calls == probe->cancelAt;
  }
};

TEST(ModPow, CancelCallbackIsAskedOncePerExponentStep) {
  BnPtr m = RandomBn(1024, true), b = RandomBn(1000), e = RandomBn(700);
  PBigInt base = FromBn(b.get()), exponent = FromBn(e.get()), modulus = FromBn(m.get());
  PBigInt out = FromHex("77");

  CancelProbe full;
  ASSERT_TRUE(
      BigModPow(*base, *exponent, *modulus, true, &CancelProbe::Ask, &full, &full.calls, *out));
  EXPECT_EQ(full.calls, 700 - 1);

  for (int at : {1, 350, 699}) {
    CancelProbe quiet{0, at};
    PBigInt untouched = FromHex("77");
    EXPECT_FALSE(BigModPow(*base, *exponent, *modulus, false, &CancelProbe::Ask, &quiet,
                           &quiet.calls, *untouched));
    EXPECT_EQ(quiet.calls, at);
    EXPECT_EQ(BigToHex(*untouched), "00000077");

    CancelProbe loud{0, at};
    try {
      BigModPow(*base, *exponent, *modulus, true, &CancelProbe::Ask, &loud, &loud.calls,
                *untouched);
      ADD_FAILURE() << "no exception";
    } catch (const EKvMathException& error) {
      EXPECT_STREQ(error.what(), "Mathematical operation canceled");
    }
    EXPECT_EQ(BigToHex(*untouched), "00000077");
  }
}

// The Diffie-Hellman shared secret as the key exchange computes it: f^x mod (p·4369), then
// ·4369, mod p·4369, and divided by the word 4369 — which is f^x mod p.
TEST(ModPow, DiffieHellmanSecretThroughTheWidenedModulus) {
  BnCtxPtr ctx(BN_CTX_new());
  BnPtr p = RandomBn(1024, true), f = RandomBn(1020), x = RandomBn(256), expected = NewBn();
  BN_mod_exp(expected.get(), f.get(), x.get(), p.get(), ctx.get());
  PBigInt widened = BigNew(), secret = BigNew(), quotient = BigNew(), remainder = BigNew();
  BigMulWord(*FromBn(p.get()), 4369, *widened);
  BigModPow(*FromBn(f.get()), *FromBn(x.get()), *widened, *secret);
  BigMulWord(*secret, 4369, *secret);
  BigMod(*secret, *widened, *secret);
  BigDivWord(*secret, 4369, *quotient, *remainder);
  EXPECT_TRUE(BigIsZero(*remainder));
  EXPECT_TRUE(SameValue(*quotient, expected.get()));
}

TEST(ModPow, MontgomeryProductIsABOverR) {
  BnCtxPtr ctx(BN_CTX_new());
  for (int bits : {32, 95, 1024, 2048}) {
    BnPtr m = RandomBn(bits, true), a = NewBn(), b = NewBn();
    BN_rand_range(a.get(), m.get());
    BN_rand_range(b.get(), m.get());
    int k = (bits + 31) / 32;
    // m' = −m⁻¹ mod 2^32
    std::uint32_t m0 = static_cast<std::uint32_t>(BN_get_word(m.get()) & 0xFFFFFFFF);
    if (bits > 64) {
      std::vector<unsigned char> bytes(BN_num_bytes(m.get()));
      BN_bn2bin(m.get(), bytes.data());
      m0 = 0;
      for (int i = 0; i < 4; ++i) m0 |= std::uint32_t{bytes[bytes.size() - 1 - i]} << (8 * i);
    }
    std::uint32_t inverse = m0;
    for (int i = 0; i < 5; ++i) inverse *= 2 - m0 * inverse;
    PBigInt out = BigNew();
    BigMontMul(*FromBn(a.get()), *FromBn(b.get()), *FromBn(m.get()), k, 0u - inverse, *out);
    EXPECT_EQ(out->Count, k);

    BnPtr r = NewBn(), rInverse = NewBn(), expected = NewBn();
    BN_one(r.get());
    BN_lshift(r.get(), r.get(), 32 * k);
    BN_mod_inverse(rInverse.get(), r.get(), m.get(), ctx.get());
    BN_mod_mul(expected.get(), a.get(), b.get(), m.get(), ctx.get());
    BN_mod_mul(expected.get(), expected.get(), rInverse.get(), m.get(), ctx.get());
    EXPECT_TRUE(SameValue(*out, expected.get())) << bits;
  }
}

}  // namespace
}  // namespace pelorin
