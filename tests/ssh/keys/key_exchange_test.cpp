// Key exchange arithmetic against OpenSSL: the fixed groups, Diffie-Hellman values and the
// refused server values, exchange hashes and key derivation computed independently, and
// the client's secret of the RSA key exchange decrypted by OpenSSL.
#include <gtest/gtest.h>

#include "crypto/random/Random.h"
#include "ssh/kex/SSHKeyExchange.h"
#include "ssh/keys/SSHPublicKeyMath.h"
#include "ssh/wire/WireEncoding.h"
#include "tests/support/OpenSslOracle.h"

namespace pelorin {
namespace {

using testing::Bn;
using testing::FromBn;
using testing::ToBn;

// Random bytes from the library's own generator; each caller takes a fresh value.
ByteString Random(std::size_t n) {
  ByteString out(n, '\0');
  RandomBuffer(out.data(), n);
  return out;
}

// Owns an OpenSSL BN_CTX and frees it when the object goes out of scope.
struct BnCtx {
  BN_CTX* ctx = BN_CTX_new();
  ~BnCtx() { BN_CTX_free(ctx); }
};

// Computes base^exponent mod modulus with OpenSSL, as a reference independent of the code under
// test. All arguments and the result are big-endian magnitudes.
ByteString ModExp(std::string_view base, std::string_view exponent, std::string_view modulus) {
  BnCtx c;
  Bn b = ToBn(base), e = ToBn(exponent), m = ToBn(modulus), r(BN_new());
  BN_mod_exp(r.get(), b.get(), e.get(), m.get(), c.ctx);
  return FromBn(r.get());
}

// Encoders written out here from RFC 4251, independent of the wire module.
ByteString U32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
// An SSH string: a 4-byte big-endian length followed by the bytes.
ByteString Str(std::string_view s) { return U32(std::uint32_t(s.size())) + ByteString(s); }
// An SSH mpint built from an OpenSSL number, kept independent of the wire module.
ByteString MPInt(const BIGNUM* n) {
  // Zero is encoded with no value bytes, just a length of 0.
  if (BN_is_zero(n)) return U32(0);
  ByteString m = FromBn(n);
  // A value whose top bit is set gains one zero byte so it still reads as positive. For example,
  // 0x80 becomes 00 00 00 02 00 80.
  if (std::uint8_t(m[0]) & 0x80) m.insert(0, 1, '\0');
  return Str(m);
}
// Makes the magnitude canonical first, so leading zeros in the input do not reach the encoding.
ByteString MPInt(std::string_view magnitude) { return MPInt(ToBn(magnitude).get()); }

TEST(FixedGroups, AreTheRfcPrimesWithGeneratorTwo) {
  // SSHGroup1 is compared with the 1024-bit RFC 2409 prime and SSHGroup14 with the 2048-bit RFC
  // 3526 prime, both taken from OpenSSL.
  Bn group2(BN_get_rfc2409_prime_1024(nullptr)), group14(BN_get_rfc3526_prime_2048(nullptr));
  EXPECT_EQ(ToHex(SSHGroup1().P), ToHex(FromBn(group2.get())));
  EXPECT_EQ(ToHex(SSHGroup14().P), ToHex(FromBn(group14.get())));
  EXPECT_EQ(SSHGroup1().G, "\x02");
  EXPECT_EQ(SSHGroup14().G, "\x02");
}

TEST(DiffieHellman, ValuesAgreeWithOpenSslAndBothSidesShareK) {
  for (const TSSHDHGroup* group : {&SSHGroup1(), &SSHGroup14()}) {
    for (int round = 0; round < 3; ++round) {
      // The client exponent grows from 32 to 34 bytes across the rounds; the server's is 40 bytes.
      ByteString x = Random(32 + round), serverX = Random(40);
      TSSHDiffieHellman dh(group->P, group->G, x);
      EXPECT_EQ(ToHex(dh.E()), ToHex(ModExp(group->G, x, group->P)));
      ByteString f = ModExp(group->G, serverX, group->P);
      ByteString k;
      ASSERT_EQ(dh.ComputeSecret(f, k), TSSHKexOutcome::kOk);
      // K must be the mpint of f^x mod p, and not the raw magnitude.
      EXPECT_EQ(ToHex(k), ToHex(MPInt(ModExp(f, x, group->P))));
      // g^(xy) computed from the server's side must give the same mpint.
      EXPECT_EQ(ToHex(k), ToHex(MPInt(ModExp(dh.E(), serverX, group->P))))
          << "the server computes the same K";
    }
  }
}

// The private exponent size must follow the size of p: 32 bytes for the 1024-bit group, and 64 for
// the 2048-bit fixed group and for a generated 2048-bit prime.
TEST(DiffieHellman, PrivateExponentFollowsTheSizeOfP) {
  // A 2048-bit group from a group exchange, made by OpenSSL (a safe prime is not needed here).
  Bn p(BN_new());
  // BN_generate_prime_ex with safe set to 0 gives a prime that need not be safe.
  BN_generate_prime_ex(p.get(), 2048, 0, nullptr, nullptr, nullptr);
  ByteString gexP = FromBn(p.get());
  struct Case {
    ByteString p;
    std::size_t bytes;
  } cases[] = {{SSHGroup1().P, 32}, {SSHGroup14().P, 64}, {gexP, 64}};
  for (const auto& c : cases) {
    TSSHDiffieHellman dh(c.p, "\x02");
    EXPECT_EQ(dh.PrivateExponentBytes(), c.bytes);
    Bn e = ToBn(dh.E()), pp = ToBn(c.p);
    // E is expected to be at least 2 and less than p.
    EXPECT_GT(BN_num_bits(e.get()), 1);
    EXPECT_LT(BN_cmp(e.get(), pp.get()), 0);
  }
  // With no exponent given, each instance draws its own, so two instances give different E values.
  TSSHDiffieHellman a(SSHGroup1().P, "\x02"), b(SSHGroup1().P, "\x02");
  EXPECT_NE(a.E(), b.E()) << "fresh random exponents";
}

// Only server values f with 2 <= f <= p-2 are accepted. An empty f is zero, leading zero bytes do
// not matter (the value 5 passes), and 4000 bytes is larger than p.
TEST(DiffieHellman, ServerValuesOutsideTwoToPMinusTwoAreRefused) {
  const ByteString& p = SSHGroup14().P;
  Bn pp = ToBn(p);
  // Builds the big-endian magnitude of p plus or minus a small delta.
  auto plus = [&](int delta) {
    Bn v(BN_dup(pp.get()));
    if (delta >= 0)
      BN_add_word(v.get(), static_cast<BN_ULONG>(delta));
    else
      BN_sub_word(v.get(), static_cast<BN_ULONG>(-delta));
    return FromBn(v.get());
  };
  TSSHDiffieHellman dh(p, "\x02");
  struct Case {
    const char* what;
    ByteString f;
    TSSHKexOutcome outcome;
  } cases[] = {
      {"0", "", TSSHKexOutcome::kKeyExchangeFailed},
      {"1", "\x01", TSSHKexOutcome::kKeyExchangeFailed},
      {"2", "\x02", TSSHKexOutcome::kOk},
      {"p-2", plus(-2), TSSHKexOutcome::kOk},
      {"p-1", plus(-1), TSSHKexOutcome::kKeyExchangeFailed},
      {"p", p, TSSHKexOutcome::kKeyExchangeFailed},
      {"p+1", plus(1), TSSHKexOutcome::kKeyExchangeFailed},
      {"leading zeros", ByteString(3, '\0') + "\x05", TSSHKexOutcome::kOk},
      {"4000 bytes", ByteString(4000, '\x7F'), TSSHKexOutcome::kKeyExchangeFailed},
  };
  for (const auto& c : cases) {
    // k is preset so that every refused value can be checked to leave it unchanged.
    ByteString k = "untouched";
    EXPECT_EQ(dh.ComputeSecret(c.f, k), c.outcome) << c.what;
    if (c.outcome != TSSHKexOutcome::kOk) {
      EXPECT_EQ(k, "untouched") << c.what;
    }
  }
}

// A group-exchange group is accepted only when p is odd and has 1024 to 8192 bits, and 2 <= g <=
// p-2.
TEST(GroupExchange, GroupsOutsideTheSizeAndGeneratorLimitsAreRefused) {
  auto prime = [](int bits) {
    Bn p(BN_new());
    BN_generate_prime_ex(p.get(), bits, 0, nullptr, nullptr, nullptr);
    return FromBn(p.get());
  };
  ByteString p1023 = prime(1023), p1024 = prime(1024), p2048 = prime(2048);
  // 256 bytes of the group 14 prime plus 768 bytes of 0xFF make 1024 bytes. The prime's top byte
  // is 0xFF, so the value has the full 8192 bits, and the final 0xFF makes it odd; it does not
  // need to be prime for this case.
  ByteString p8192 = SSHGroup14().P + ByteString(768, '\xFF');  // 8192 bits, odd
  // A leading 0x01 byte lifts the size to 8193 bits.
  ByteString p8193 = "\x01" + p8192;
  // p-1 and p-2 mark the two sides of the upper limit for g.
  Bn pm1(ToBn(p2048)), pm2(ToBn(p2048));
  BN_sub_word(pm1.get(), 1);
  BN_sub_word(pm2.get(), 2);
  struct Case {
    const char* what;
    ByteString p, g;
    TSSHKexOutcome outcome;
  } cases[] = {
      {"1024 bits", p1024, "\x02", TSSHKexOutcome::kOk},
      {"2048 bits, g = 5", p2048, "\x05", TSSHKexOutcome::kOk},
      {"8192 bits", p8192, "\x02", TSSHKexOutcome::kOk},
      {"1023 bits", p1023, "\x02", TSSHKexOutcome::kKeyExchangeFailed},
      {"8193 bits", p8193, "\x02", TSSHKexOutcome::kKeyExchangeFailed},
      {"even p", p2048.substr(0, p2048.size() - 1) + "\x10", "\x02",
       TSSHKexOutcome::kKeyExchangeFailed},
      {"g = 0", p2048, "", TSSHKexOutcome::kKeyExchangeFailed},
      {"g = 1", p2048, "\x01", TSSHKexOutcome::kKeyExchangeFailed},
      {"g = p-2", p2048, FromBn(pm2.get()), TSSHKexOutcome::kOk},
      {"g = p-1", p2048, FromBn(pm1.get()), TSSHKexOutcome::kKeyExchangeFailed},
      {"g = p", p2048, p2048, TSSHKexOutcome::kKeyExchangeFailed},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckExchangeGroup(c.p, c.g), c.outcome) << c.what;
}

// ---- exchange hashes --------------------------------------------------------------------------

struct Texts {
  // Fixed version strings, and KEXINIT and host key bytes that are random on each run.
  ByteString vc = "SSH-2.0-Pelorin_1.20", vs = "SSH-2.0-OpenSSH_9.2p1 Debian-2", ic = Random(300),
             is = Random(700), ks = Random(279);
  TSSHExchangeTexts View() const { return {vc, vs, ic, is, ks}; }
  // All five strings length-prefixed: the start of every exchange hash input.
  ByteString Prefix() const { return Str(vc) + Str(vs) + Str(ic) + Str(is) + Str(ks); }
};

TEST(ExchangeHash, FixedGroupAndGroupExchangeAsComputedByHand) {
  Texts t;
  // e starts with 0x80, so its mpint needs a leading zero byte; this catches a hash that takes e
  // raw. k is already an mpint and is appended as it is.
  ByteString e = "\x80" + Random(127), f = Random(128), k = MPInt(Random(128));
  ByteString p = SSHGroup14().P, g = "\x02";
  EXPECT_EQ(ToHex(FixedGroupExchangeHash(TDigest::kSHA1, t.View(), e, f, k)),
            ToHex(testing::Digest(EVP_sha1(), t.Prefix() + MPInt(e) + MPInt(f) + k)));
  for (auto [kind, md] :
       {std::pair{TDigest::kSHA1, EVP_sha1()}, {TDigest::kSHA256, EVP_sha256()}}) {
    ByteString h = GroupExchangeHash(kind, t.View(), kGexMinimumBits, kGexPreferredBits,
                                     kGexMaximumBits, p, g, e, f, k);
    // The expected input spells out 1024, 1024 and 8192, so the test also pins the three
    // group-exchange size constants to those values.
    ByteString expected = testing::Digest(md, t.Prefix() + U32(1024) + U32(1024) + U32(8192) +
                                                  MPInt(p) + MPInt(g) + MPInt(e) + MPInt(f) + k);
    EXPECT_EQ(ToHex(h), ToHex(expected));
  }
}

TEST(ExchangeHash, RsaExchangeAsComputedByHand) {
  Texts t;
  // K_T and the encrypted secret enter the hash as SSH strings, while k is already an mpint.
  ByteString kt = Random(150), secret = Random(256), k = MPInt(Random(184));
  EXPECT_EQ(ToHex(RsaExchangeHash(TDigest::kSHA256, t.View(), kt, secret, k)),
            ToHex(testing::Digest(EVP_sha256(), t.Prefix() + Str(kt) + Str(secret) + k)));
}

// ---- key derivation -------------------------------------------------------------------------

// RFC 4253 section 7.2 written out directly with OpenSSL digests.
ByteString ReferenceKey(const EVP_MD* md, const ByteString& k, const ByteString& h, char letter,
                        const ByteString& id, std::size_t length) {
  // K1 = HASH(K || H || letter || session_id). Each further block is HASH(K || H || everything so
  // far), appended until the length is reached and then cut to size.
  ByteString out = testing::Digest(md, k + h + ByteString(1, letter) + id);
  while (out.size() < length) out += testing::Digest(md, k + h + out);
  return out.substr(0, length);
}

TEST(KeyDerivation, MatchesTheReferenceForEveryLetterAndLength) {
  for (auto [kind, md] :
       {std::pair{TDigest::kSHA1, EVP_sha1()}, {TDigest::kSHA256, EVP_sha256()}}) {
    // H and the session id are digest-sized.
    ByteString k = MPInt(Random(256)), h = Random(EVP_MD_get_size(md)),
               id = Random(EVP_MD_get_size(md));
    // The lengths force zero, one or more extensions. For SHA-1, 64 bytes needs four 20-byte
    // blocks; 16 bytes fits within the first.
    TSSHKeyLengths lengths{16, 8, 32, 24, 20, 64};
    TSSHSessionKeys keys;
    DeriveSessionKeys(kind, k, h, id, lengths, keys);
    EXPECT_EQ(keys.IVClientToServer, ReferenceKey(md, k, h, 'A', id, 16));
    EXPECT_EQ(keys.IVServerToClient, ReferenceKey(md, k, h, 'B', id, 8));
    EXPECT_EQ(keys.KeyClientToServer, ReferenceKey(md, k, h, 'C', id, 32));
    EXPECT_EQ(keys.KeyServerToClient, ReferenceKey(md, k, h, 'D', id, 24));
    EXPECT_EQ(keys.MacClientToServer, ReferenceKey(md, k, h, 'E', id, 20));
    EXPECT_EQ(keys.MacServerToClient, ReferenceKey(md, k, h, 'F', id, 64));
    // A length of zero gives an empty key, as used when the cipher or MAC is "none".
    EXPECT_EQ(DeriveSessionKey(kind, k, h, 'C', id, 0), "") << "cipher or MAC \"none\"";
  }
}

// 32 bytes of SHA-1 key are the full 20-byte first block plus the first 12 bytes of the second.
// The second block hashes K, H and the first block, without the letter or the session id.
TEST(KeyDerivation, Sha1KeyOf32BytesIsK1AndTwelveBytesOfTheExtension) {
  ByteString k = MPInt(Random(128)), h = Random(20), id = Random(20);
  ByteString k1 = testing::Digest(EVP_sha1(), k + h + "C" + id);
  ByteString k2 = testing::Digest(EVP_sha1(), k + h + k1);
  EXPECT_EQ(ToHex(DeriveSessionKey(TDigest::kSHA1, k, h, 'C', id, 32)),
            ToHex(k1 + k2.substr(0, 12)));
}

// ---- RSA key exchange -----------------------------------------------------------------------

ByteString RsaPublicBlob(EVP_PKEY* key) {
  // The ssh-rsa public blob written with this file's own encoders from OpenSSL's e and n.
  return Str("ssh-rsa") + MPInt(testing::KeyParam(key, "e")) + MPInt(testing::KeyParam(key, "n"));
}

TEST(RsaExchange, SecretSizesAndOaepDecryptionByOpenSsl) {
  // The three expected sizes each equal modulus bytes minus two digest lengths minus 8. For a
  // 1024-bit key with SHA-1, that is 128 - 40 - 8 = 80.
  EXPECT_EQ(RsaExchangeSecretBytes(1024, TDigest::kSHA1), 80u);
  EXPECT_EQ(RsaExchangeSecretBytes(2048, TDigest::kSHA256), 184u);
  struct Case {
    unsigned bits;
    TDigest::Kind hash;
    const EVP_MD* md;
    std::size_t secret;
  } cases[] = {{1024, TDigest::kSHA1, EVP_sha1(), 80},
               {2048, TDigest::kSHA256, EVP_sha256(), 184},
               {2048, TDigest::kSHA1, EVP_sha1(), 208}};
  // A new transient key is generated for each case.
  for (const auto& c : cases) {
    auto transient = testing::GenerateRsa(c.bits);
    TSSHRsaExchangeSecret secret;
    ASSERT_EQ(MakeRsaExchangeSecret(RsaPublicBlob(transient.get()), c.hash, secret),
              TSSHKexOutcome::kOk)
        << c.bits;
    // The encrypted secret is exactly one modulus in length.
    EXPECT_EQ(secret.EncryptedSecret.size(), c.bits / 8);
    // OAEP decryption by OpenSSL, using the case's digest, must give back the whole mpint encoding
    // of K.
    EXPECT_EQ(testing::DecryptOaep(transient.get(), c.md, secret.EncryptedSecret), secret.KMpint);
    // The mpint holds a value of at most `secret` bytes (fewer when it starts with zeros).
    TSSHWireReader reader(secret.KMpint);
    ByteString value = reader.MPInt();
    // After its leading zeros are removed, the value must not be longer than the secret size.
    EXPECT_LE(ByteString(value).erase(0, value.find_first_not_of('\0')).size(), c.secret);
    // The lower bound allows up to three leading zero bytes of the random secret to drop out of
    // the encoding.
    EXPECT_GE(value.size(), c.secret - 3);
    // The encoding holds the mpint and nothing after it.
    EXPECT_EQ(reader.Remaining(), 0u);
  }
}

// Each malformed or unfit transient key must be rejected with kInvalidPacket. The 1023-bit modulus
// is 128 bytes whose top byte is 0x7F. The even modulus is 0xC0 followed by zeros.
TEST(RsaExchange, TransientKeysThatAreTooShortOrNotRsaAreInvalidPackets) {
  auto rsa1024 = testing::GenerateRsa(1024);
  ByteString blob1024 = RsaPublicBlob(rsa1024.get());
  struct Case {
    const char* what;
    ByteString blob;
    TDigest::Kind hash;
  } cases[] = {
      {"1024 bits for rsa2048-sha256", blob1024, TDigest::kSHA256},
      {"1023 bits for rsa1024-sha1",
       Str("ssh-rsa") + MPInt("\x01\x00\x01") + MPInt("\x7F" + Random(127)), TDigest::kSHA1},
      {"dss key", Str("ssh-dss") + MPInt("\x07") + MPInt("\x05") + MPInt("\x02") + MPInt("\x03"),
       TDigest::kSHA1},
      {"truncated", blob1024.substr(0, 40), TDigest::kSHA1},
      {"even modulus", Str("ssh-rsa") + MPInt("\x03") + MPInt("\xC0" + ByteString(127, '\0')),
       TDigest::kSHA1},
  };
  // Each case starts from a new secret, so no case depends on an earlier one.
  for (const auto& c : cases) {
    TSSHRsaExchangeSecret secret;
    EXPECT_EQ(MakeRsaExchangeSecret(c.blob, c.hash, secret), TSSHKexOutcome::kInvalidPacket)
        << c.what;
  }
}

}  // namespace
}  // namespace pelorin
