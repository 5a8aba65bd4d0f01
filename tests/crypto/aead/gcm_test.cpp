// AES-GCM and the SSH AES-GCM packet cipher: the GCM paper's test cases on the portable and
// the PCLMULQDQ engines, the two engines against each other, and OpenSSL's EVP AES-GCM on
// random inputs (key sizes, IV lengths, tag sizes), with tampering refused and nothing released.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "OpenSslAead.h"
#include "crypto/aead/AesGcm.h"
#include "crypto/aead/GcmEngine.h"
#include "crypto/aead/SshAesGcm.h"

namespace pelorin::aead {
namespace {

using cipher::test::Bytes;
using cipher::test::LoadVectors;
using cipher::test::RandomBytes;
using cipher::test::ToHex;
using test::OpenSslOpen;
using test::OpenSslSeal;

std::vector<GcmImplementation> Implementations() {
  std::vector<GcmImplementation> list{GcmImplementation::kPortable, GcmImplementation::kFastest};
  if (GcmImplementationAvailable(GcmImplementation::kClmul))
    list.push_back(GcmImplementation::kClmul);
  if (GcmImplementationAvailable(GcmImplementation::kVaes))
    list.push_back(GcmImplementation::kVaes);
  return list;
}

const EVP_CIPHER* OpenSslGcm(std::size_t keySize) {
  return keySize == 16 ? EVP_aes_128_gcm() : keySize == 24 ? EVP_aes_192_gcm() : EVP_aes_256_gcm();
}

TEST(AesGcm, GcmPaperTestCasesOnEveryImplementation) {
  int checked = 0;
  for (const auto& v : LoadVectors("gcm.txt")) {
    for (auto impl : Implementations()) {
      AesGcm gcm(v["key"], impl);
      Bytes out(v["plain"].size()), tag(16);
      gcm.Seal(v["iv"], v["aad"], v["plain"].data(), out.data(), out.size(), tag.data());
      EXPECT_EQ(ToHex(out), ToHex(v["cipher"])) << "line " << v.line;
      EXPECT_EQ(ToHex(tag), ToHex(v["tag"])) << "line " << v.line;
      Bytes back(out.size());
      EXPECT_TRUE(gcm.Open(v["iv"], v["aad"], v["cipher"].data(), back.data(), back.size(),
                           v["tag"].data()));
      EXPECT_EQ(back, v["plain"]);
      // A truncated tag is the prefix of the full one.
      Bytes shortTag(12);
      gcm.Seal(v["iv"], v["aad"], v["plain"].data(), out.data(), out.size(), shortTag.data(), 12);
      EXPECT_TRUE(std::equal(shortTag.begin(), shortTag.end(), v["tag"].begin()));
      ++checked;
    }
  }
  EXPECT_GE(checked, 18 * 2);
}

// The engines compared directly with the portable one: GHASH over every length up to several
// aggregated 8- and 16-block steps with random keys, and the counter stream across a 32-bit
// counter wrap (inside a 16-block step too).
TEST(AesGcm, HardwareEnginesMatchPortableEngine) {
  if (!GcmImplementationAvailable(GcmImplementation::kClmul)) GTEST_SKIP() << "no PCLMULQDQ/AES-NI";
  std::mt19937_64 rng(38);
  int compared = 0;
  for (int round = 0; round < 300; ++round) {
    const Bytes key = RandomBytes(rng, round % 2 ? 16 : 32);
    const auto portable = detail::NewGcmEnginePortable(key);
    std::vector<std::unique_ptr<detail::GcmEngine>> engines;
    engines.push_back(detail::NewGcmEngineClmul(key));
    if (detail::GcmVaesAvailable()) engines.push_back(detail::NewGcmEngineVaes(key));
    const std::size_t length = round < 150 ? static_cast<std::size_t>(round) * 7 : rng() % 5000;
    const Bytes data = RandomBytes(rng, length);
    const Bytes y0 = RandomBytes(rng, 16);
    Bytes expectedY = y0;
    portable->Ghash(expectedY.data(), data.data(), length);
    Bytes counter = RandomBytes(rng, 16);
    if (round % 4 == 0) counter[12] = counter[13] = counter[14] = 0xFF, counter[15] = 0xF6;
    Bytes expectedStream(length);
    portable->CtrXor(counter.data(), data.data(), expectedStream.data(), length);
    for (const auto& engine : engines) {
      Bytes y = y0;
      engine->Ghash(y.data(), data.data(), length);
      ASSERT_EQ(ToHex(y), ToHex(expectedY)) << "GHASH length " << length;
      Bytes stream(length);
      engine->CtrXor(counter.data(), data.data(), stream.data(), length);
      ASSERT_EQ(ToHex(stream), ToHex(expectedStream)) << "CTR length " << length;
      ++compared;
    }
  }
  EXPECT_GE(compared, 300);
}

TEST(AesGcm, MatchesOpenSslAndRefusesTamperingWithoutReleasingPlaintext) {
  std::mt19937_64 rng(80038);
  const std::size_t tagSizes[] = {16, 16, 16, 12, 13, 14, 15, 8, 4};
  int crossChecked = 0;
  for (int round = 0; round < 300; ++round) {
    const std::size_t keySizes[] = {16, 24, 32};
    const Bytes key = RandomBytes(rng, keySizes[round % 3]);
    const Bytes iv = RandomBytes(rng, round % 4 == 3 ? 1 + rng() % 80 : 12);
    const Bytes aad = RandomBytes(rng, rng() % 100);
    const std::size_t length = round == 0 ? 16384 : rng() % 3000;
    const Bytes plain = RandomBytes(rng, length);
    const std::size_t tagSize = tagSizes[round % 9];
    const Bytes expected = OpenSslSeal(OpenSslGcm(key.size()), key, iv, aad, plain, tagSize);
    for (auto impl : Implementations()) {
      AesGcm gcm(key, impl);
      Bytes sealed(length + tagSize);
      gcm.Seal(iv, aad, plain.data(), sealed.data(), length, sealed.data() + length, tagSize);
      ASSERT_EQ(ToHex(sealed), ToHex(expected)) << "round " << round;
      Bytes opened = sealed;
      ASSERT_TRUE(
          gcm.Open(iv, aad, opened.data(), opened.data(), length, opened.data() + length, tagSize));
      ASSERT_TRUE(std::equal(plain.begin(), plain.end(), opened.begin()));

      Bytes tampered = sealed, tamperedAad = aad;
      const int what = static_cast<int>(rng() % 3);
      if (what == 0 && length)
        tampered[rng() % length] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      else if (what == 1 || aad.empty())
        tampered[length + rng() % tagSize] ^= 0x01;
      else
        tamperedAad[rng() % aad.size()] ^= 0x40;
      Bytes sentinel(length, 0x5A);
      EXPECT_FALSE(gcm.Open(iv, tamperedAad, tampered.data(), sentinel.data(), length,
                            tampered.data() + length, tagSize));
      EXPECT_EQ(sentinel, Bytes(length, 0x5A));
      Bytes inPlace = tampered;
      EXPECT_FALSE(gcm.Open(iv, tamperedAad, inPlace.data(), inPlace.data(), length,
                            inPlace.data() + length, tagSize));
      EXPECT_EQ(inPlace, tampered);
      Bytes ignored;
      EXPECT_FALSE(
          OpenSslOpen(OpenSslGcm(key.size()), key, iv, tamperedAad, tampered, ignored, tagSize));
      ++crossChecked;
    }
  }
  EXPECT_GE(crossChecked, 600);
}

TEST(AesGcm, RejectsBadParameters) {
  EXPECT_THROW(AesGcm(Bytes(20)), std::invalid_argument);
  AesGcm gcm(Bytes(16));
  std::uint8_t tag[16];
  EXPECT_THROW(gcm.Seal({}, {}, nullptr, nullptr, 0, tag), std::invalid_argument);
  EXPECT_THROW(gcm.Seal(Bytes(12), {}, nullptr, nullptr, 0, tag, 11), std::invalid_argument);
  // Past 2^39 - 256 bits the 32-bit counter would come back to J0 (refused before any access).
  EXPECT_THROW(gcm.Seal(Bytes(12), {}, nullptr, nullptr, (std::size_t{1} << 36) - 31, tag),
               std::invalid_argument);
  EXPECT_THROW(gcm.Open(Bytes(12), {}, nullptr, nullptr, (std::size_t{1} << 36) - 31, tag),
               std::invalid_argument);
  EXPECT_THROW(SshAesGcm(Bytes(24), Bytes(12)), std::invalid_argument);
  EXPECT_THROW(SshAesGcm(Bytes(16), Bytes(16)), std::invalid_argument);
}

// A run of packets against OpenSSL with the IV kept the way the SSH form defines it: the
// 8-byte invocation counter (big-endian, after the 4-byte fixed field) advances per packet,
// here across a 32-bit boundary, and the clear length field is the associated data.
TEST(SshAesGcm, PacketRunMatchesOpenSslWithInvocationCounter) {
  std::mt19937_64 rng(5647);
  int checked = 0;
  for (std::size_t keySize : {16u, 32u}) {
    for (auto impl : Implementations()) {
      const Bytes key = RandomBytes(rng, keySize);
      Bytes iv = RandomBytes(rng, 12);
      iv[4] = iv[5] = iv[6] = 0, iv[7] = 0;
      iv[8] = iv[9] = iv[10] = 0xFF, iv[11] = 0xFD;
      SshAesGcm sender(key, iv, impl), receiver(key, iv, impl);
      Bytes modelIv = iv;
      for (int packet = 0; packet < 8; ++packet) {
        const std::size_t bodyLength = packet == 3 ? 32768 : 16 * (1 + rng() % 100);
        Bytes clear = RandomBytes(rng, 4 + bodyLength);
        for (int i = 0; i < 4; ++i)
          clear[i] = static_cast<std::uint8_t>(bodyLength >> (24 - 8 * i));
        const Bytes expectedBody =
            OpenSslSeal(OpenSslGcm(keySize), key, modelIv, Bytes(clear.begin(), clear.begin() + 4),
                        Bytes(clear.begin() + 4, clear.end()));
        Bytes wire = clear;
        wire.resize(clear.size() + 16);
        sender.Seal(wire.data(), clear.size(), wire.data() + clear.size());
        ASSERT_TRUE(std::equal(clear.begin(), clear.begin() + 4, wire.begin()));  // length in clear
        ASSERT_TRUE(std::equal(expectedBody.begin(), expectedBody.end(), wire.begin() + 4))
            << "packet " << packet;
        ASSERT_TRUE(receiver.Open(wire.data(), clear.size(), wire.data() + clear.size()));
        ASSERT_TRUE(std::equal(clear.begin(), clear.end(), wire.begin()));
        // The model's counter: 64-bit big-endian increment of bytes 4..11.
        for (int i = 11; i >= 4 && ++modelIv[i] == 0; --i) {
        }
        ++checked;
      }
      // A tampered packet is refused and left as it was; the counters then differ, so the
      // next genuine packet is refused too (the session is over anyway).
      Bytes wire(4 + 64 + 16, 0);
      wire[3] = 64;
      sender.Seal(wire.data(), 68, wire.data() + 68);
      wire[10] ^= 0x01;
      const Bytes before = wire;
      EXPECT_FALSE(receiver.Open(wire.data(), 68, wire.data() + 68));
      EXPECT_EQ(wire, before);
    }
  }
  EXPECT_GE(checked, 16);
}

}  // namespace
}  // namespace pelorin::aead
