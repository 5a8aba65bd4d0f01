// A server key with a huge RSA exponent and modulus (or a huge DSA subgroup) made one
// signature check run for minutes to hours (seen by running such keys through
// fuzz_host_key: 8192-bit modulus and exponent, 78 s). Such keys are now refused before any
// arithmetic, at sizes no real key reaches.
#include <gtest/gtest.h>

#include <chrono>

#include "ssh/kex/SSHKeyExchange.h"
#include "ssh/keys/SSHHostKey.h"
#include "ssh/wire/WireEncoding.h"

using namespace pelorin;

namespace {

// An odd magnitude of exactly `bits` bits.
ByteString Magnitude(int bits) {
  ByteString m(std::size_t((bits + 7) / 8), '\xA5');
  m[0] = char(1 << ((bits - 1) % 8));
  m.back() = char(m.back() | 1);
  return m;
}

ByteString RsaBlob(int modulusBits, int exponentBits) {
  return WriteString("ssh-rsa") + WriteMPInt(Magnitude(exponentBits)) +
         WriteMPInt(Magnitude(modulusBits));
}

ByteString DsaBlob(int pBits, int qBits) {
  return WriteString("ssh-dss") + WriteMPInt(Magnitude(pBits)) + WriteMPInt(Magnitude(qBits)) +
         WriteMPInt("\x02") + WriteMPInt("\x03");
}

TSSHKexOutcome Build(const ByteString& blob, std::string_view algorithm) {
  TSSHHostKeyBlob parsed;
  EXPECT_EQ(ReadHostKeyBlob(blob, algorithm, parsed), TSSHKexOutcome::kOk);
  TKvSSHKey key;
  return BuildHostKey(blob, parsed, key);
}

TEST(ServerKeySize, RsaHostKeyLimits) {
  EXPECT_EQ(Build(RsaBlob(16384, 17), "ssh-rsa"), TSSHKexOutcome::kOk);
  EXPECT_EQ(Build(RsaBlob(1024, 64), "ssh-rsa"), TSSHKexOutcome::kOk);
  EXPECT_EQ(Build(RsaBlob(16385, 17), "ssh-rsa"), TSSHKexOutcome::kInvalidPacket);
  EXPECT_EQ(Build(RsaBlob(1024, 65), "ssh-rsa"), TSSHKexOutcome::kInvalidPacket);
}

TEST(ServerKeySize, DsaHostKeyLimits) {
  EXPECT_EQ(Build(DsaBlob(16384, 256), "ssh-dss"), TSSHKexOutcome::kOk);
  EXPECT_EQ(Build(DsaBlob(16385, 160), "ssh-dss"), TSSHKexOutcome::kInvalidPacket);
  EXPECT_EQ(Build(DsaBlob(1024, 257), "ssh-dss"), TSSHKexOutcome::kInvalidPacket);
}

TEST(ServerKeySize, RsaExchangeKeysOverTheLimitsAreRefused) {
  TKvSSHKey key;
  EXPECT_EQ(BuildRsaExchangeHostKey(RsaBlob(2048, 17), "ssh-rsa", key), TSSHKexOutcome::kOk);
  EXPECT_EQ(BuildRsaExchangeHostKey(RsaBlob(2048, 2048), "ssh-rsa", key),
            TSSHKexOutcome::kHostKeyNotVerifiable);

  // The transient key K_T is encrypted to at once: a long exponent is refused, not used.
  TSSHRsaExchangeSecret secret;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(MakeRsaExchangeSecret(RsaBlob(8192, 8192), TDigest::kSHA1, secret),
            TSSHKexOutcome::kInvalidPacket);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
