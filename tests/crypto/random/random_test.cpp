// TKvRandom against RC4 from OpenSSL (the generator is RC4 keyed by an expanded seed), the
// edge cases of seeding and mixing, the timing material and the process-wide functions.
#define OPENSSL_SUPPRESS_DEPRECATED  // RC4_set_key: the oracle for the key schedule
#include "crypto/random/Random.h"

#include <gtest/gtest.h>
#include <openssl/rc4.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/ByteString.h"
#include "crypto/random/Strengthening.h"
#include "crypto/random/TimingMaterial.h"

namespace pelorin {
namespace {

std::vector<std::uint8_t> Rc4Keystream(const std::vector<std::uint8_t>& key, std::size_t length) {
  RC4_KEY state;
  RC4_set_key(&state, static_cast<int>(key.size()), key.data());
  std::vector<std::uint8_t> zeros(length, 0), out(length);
  RC4(&state, length, zeros.data(), out.data());
  return out;
}

std::vector<std::uint8_t> Generated(TKvRandom& random, std::size_t length) {
  std::vector<std::uint8_t> out(length);
  random.Generate(out.data(), out.size());
  return out;
}

// RC4 repeats its key over the 256 schedule steps, so a seed of L <= 64 bytes must act as
// the RC4 key d[0], d[0]>>1, d[0]>>2, d[0]>>3, d[1], ... of 4L bytes; longer seeds count
// with their first 64 bytes only.
TEST(TKvRandom, SeedActsAsRc4KeyOfFourShiftedCopiesPerByte) {
  std::mt19937 rng(5);
  for (std::size_t seedLength : {1u, 3u, 17u, 64u, 100u}) {
    for (int trial = 0; trial < 4; ++trial) {
      std::vector<std::uint8_t> seed(seedLength);
      for (auto& b : seed) b = static_cast<std::uint8_t>(rng());
      if (trial == 0) seed[0] = 0xff;  // all four shifts differ
      std::vector<std::uint8_t> key;
      for (std::size_t m = 0; m < std::min<std::size_t>(seedLength, 64); ++m) {
        for (int shift = 0; shift < 4; ++shift)
          key.push_back(static_cast<std::uint8_t>(seed[m] >> shift));
      }
      TKvRandom random;
      random.Seed(seed.data(), seed.size());
      EXPECT_EQ(Generated(random, 1000), Rc4Keystream(key, 1000)) << "seed length " << seedLength;
    }
  }
}

TEST(TKvRandom, SameSeedSameStreamAndReseedingRestartsIt) {
  const char seed[] = "pelorin seed material";
  TKvRandom a, b;
  a.Seed(seed, sizeof seed);
  b.Seed(seed, sizeof seed);
  EXPECT_EQ(a, b);
  const auto first = Generated(a, 300);
  EXPECT_EQ(first, Generated(b, 300));
  b.Seed(seed, sizeof seed);  // i and j go back to 0 with the permutation
  TKvRandom fresh;
  fresh.Seed(seed, sizeof seed);
  EXPECT_EQ(b, fresh);
  EXPECT_EQ(Generated(b, 300), first);
}

TEST(TKvRandom, MixOfNothingLeavesStateAndIndicesAlone) {
  TKvRandom random;
  random.Seed("x", 1);
  Generated(random, 37);  // i and j away from 0
  const TKvRandom before = random;
  random.Mix("ignored", 0);
  EXPECT_EQ(random, before);
}

TEST(TKvRandom, MixStirsTheCurrentStateDeterministically) {
  TKvRandom a, b;
  a.Seed("base", 4);
  b = a;
  a.Mix("more", 4);
  b.Mix("more", 4);
  EXPECT_EQ(a, b);
  TKvRandom unmixed;
  unmixed.Seed("base", 4);
  EXPECT_NE(Generated(a, 64), Generated(unmixed, 64));
  TKvRandom seededWithIt;
  seededWithIt.Seed("more", 4);  // mixing is not re-seeding: the old state still counts
  EXPECT_NE(Generated(b, 64), Generated(seededWithIt, 64));
}

TEST(TKvRandom, EmptySeedIsTheAllZeroKey) {
  TKvRandom empty, zero;
  empty.Seed(nullptr, 0);
  const std::uint8_t nothing = 0;
  zero.Seed(&nothing, 1);
  EXPECT_EQ(empty, zero);
}

// The security mend: after system entropy two identically seeded generators part ways.
TEST(TKvRandom, SystemEntropyMakesEqualGeneratorsDiverge) {
  TKvRandom a, b;
  a.Seed("same", 4);
  b.Seed("same", 4);
  MixSystemEntropy(a);
  MixSystemEntropy(b);
  EXPECT_NE(Generated(a, 32), Generated(b, 32));
}

TEST(TimingMaterial, DateTimeCountsDaysSince30December1899InLocalTime) {
  const char* const original = std::getenv("TZ");
  const std::string saved = original ? original : "";
  setenv("TZ", "UTC0", 1);
  tzset();
  using std::chrono::sys_days;
  using namespace std::chrono_literals;
  const auto at = [](sys_days day, std::chrono::milliseconds sinceMidnight) {
    return std::chrono::system_clock::time_point(day.time_since_epoch() + sinceMidnight);
  };
  EXPECT_DOUBLE_EQ(random::LocalDateTime(at(sys_days{std::chrono::year{1899} / 12 / 30}, 0ms)),
                   0.0);
  EXPECT_DOUBLE_EQ(random::LocalDateTime(at(sys_days{std::chrono::year{2000} / 1 / 1}, 0ms)),
                   36526.0);
  EXPECT_DOUBLE_EQ(
      random::LocalDateTime(at(sys_days{std::chrono::year{2000} / 1 / 1}, 18h + 250ms)),
      36526.0 + (18 * 3600 + 0.25) / 86400.0);
  setenv("TZ", "EST5", 1);  // five hours behind: noon UTC is 07:00 local
  tzset();
  EXPECT_DOUBLE_EQ(random::LocalDateTime(at(sys_days{std::chrono::year{2000} / 1 / 1}, 12h)),
                   36526.0 + 7.0 / 24);
  if (original) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// T = 0x11223344 and D = 36526.5 (2000-01-01 12:00) as little-endian bytes, four times.
TEST(TimingMaterial, BlockIsFourCopiesOfTickAndDateTime) {
  const auto block = random::TimingBlock({0x11223344, 36526.5});
  std::string expected;
  for (int copy = 0; copy < 4; ++copy)
    expected +=
        "44332211"
        "00000000d0d5e140";
  EXPECT_EQ(ToHex(std::string_view(reinterpret_cast<const char*>(block.data()), block.size())),
            expected);
}

// One round hashes B and 1024 records T || D || X || "initialization"; for T = 0xA1B2C3D4,
// X = A1^D4, B2^C3 = 75 71.
TEST(Strengthening, RoundHashesChainAndTimingRecords) {
  const ByteString record = FromHex(
                                "d4c3b2a1"
                                "00000000d0d5e140"
                                "7571") +
                            "initialization";
  ByteString input(20, '?');
  for (int k = 0; k < 1024; ++k) input += record;
  std::uint8_t expected[20];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), expected);

  std::uint8_t chain[20];
  std::memset(chain, '?', sizeof chain);
  random::StrengthenRound(chain, {0xA1B2C3D4, 36526.5});
  EXPECT_EQ(std::memcmp(chain, expected, 20), 0);
}

// Sixteen rounds from twenty '?' bytes, a fresh sample each, each result mixed in.
TEST(Strengthening, SixteenChainedRoundsEachMixedIn) {
  std::vector<random::TimingSample> samples;
  for (std::uint32_t k = 0; k < 16; ++k)
    samples.push_back({0x01020304u * (k + 1), 40000.0 + k / 7.0});
  TKvRandom strengthened, expected;
  strengthened.Seed("t", 1);
  expected = strengthened;

  std::size_t next = 0;
  random::Strengthen(strengthened, [&] { return samples.at(next++); });
  EXPECT_EQ(next, 16u);

  std::uint8_t chain[20];
  std::memset(chain, '?', sizeof chain);
  for (const auto& sample : samples) {
    random::StrengthenRound(chain, sample);
    expected.Mix(chain, sizeof chain);
  }
  EXPECT_EQ(strengthened, expected);
}

TEST(SharedRandom, RandomBelowEdgeCases) {
  std::set<std::uint32_t> full;
  bool highBitSeen = false;
  for (int k = 0; k < 500; ++k) {
    EXPECT_EQ(RandomBelow(1), 0u);
    EXPECT_LT(RandomBelow(256), 256u);
    EXPECT_LT(RandomBelow(1000003), 1000003u);
    const std::uint32_t value = RandomBelow(0);
    highBitSeen |= (value >> 31) != 0;
    full.insert(value);
  }
  EXPECT_TRUE(highBitSeen);  // RandomBelow(0) spans all 32 bits
  EXPECT_GT(full.size(), 490u);
}

TEST(SharedRandom, BufferMixAndTimingKeepDelivering) {
  std::vector<std::uint8_t> a(64), b(64);
  RandomBuffer(a.data(), a.size());
  RandomMix("caller material", 15);
  RandomAddTiming();
  RandomBuffer(b.data(), b.size());
  EXPECT_NE(a, b);
  RandomBuffer(nullptr, 0);  // nothing asked, nothing written
}

}  // namespace
}  // namespace pelorin
