// AES on the AES-NI instructions. Only the functions marked PELORIN_AESNI use the extra
// instruction sets, so the rest of the build keeps its baseline and the dispatcher in
// Aes.cpp can decide at run time. Batches run 8 blocks in flight to hide the aesenc latency.
#include "crypto/cipher/AesNi.h"

#include <immintrin.h>

#include <cstdint>
#include <limits>

#include "core/ByteOrder.h"
#include "crypto/cipher/AesKeySchedule.h"
#include "crypto/cipher/KeyWipe.h"

#define PELORIN_AESNI __attribute__((target("aes,sse4.1")))

namespace pelorin::cipher {

namespace {

constexpr std::size_t kLanes = 8;

template <std::size_t N>
PELORIN_AESNI inline void EncryptLanes(const __m128i* rk, int rounds, __m128i (&b)[N]) {
#pragma GCC unroll 8
  for (std::size_t i = 0; i < N; ++i) b[i] = _mm_xor_si128(b[i], rk[0]);
  for (int r = 1; r < rounds; ++r) {
    const __m128i k = rk[r];
#pragma GCC unroll 8
    for (std::size_t i = 0; i < N; ++i) b[i] = _mm_aesenc_si128(b[i], k);
  }
#pragma GCC unroll 8
  for (std::size_t i = 0; i < N; ++i) b[i] = _mm_aesenclast_si128(b[i], rk[rounds]);
}

template <std::size_t N>
PELORIN_AESNI inline void DecryptLanes(const __m128i* rk, int rounds, __m128i (&b)[N]) {
#pragma GCC unroll 8
  for (std::size_t i = 0; i < N; ++i) b[i] = _mm_xor_si128(b[i], rk[0]);
  for (int r = 1; r < rounds; ++r) {
    const __m128i k = rk[r];
#pragma GCC unroll 8
    for (std::size_t i = 0; i < N; ++i) b[i] = _mm_aesdec_si128(b[i], k);
  }
#pragma GCC unroll 8
  for (std::size_t i = 0; i < N; ++i) b[i] = _mm_aesdeclast_si128(b[i], rk[rounds]);
}

template <std::size_t N>
PELORIN_AESNI inline void Load(const std::uint8_t* in, __m128i (&b)[N]) {
#pragma GCC unroll 8
  for (std::size_t i = 0; i < N; ++i)
    b[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i));
}

template <std::size_t N>
PELORIN_AESNI inline void Store(std::uint8_t* out, const __m128i (&b)[N]) {
#pragma GCC unroll 8
  for (std::size_t i = 0; i < N; ++i)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), b[i]);
}

// The 128-bit counter value as a little-endian vector (low qword = least significant half);
// one byte shuffle turns it into the big-endian counter block.
PELORIN_AESNI inline __m128i CounterBlock(std::uint64_t hi, std::uint64_t lo) {
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(_mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo)),
                          reverse);
}

template <std::size_t N>
PELORIN_AESNI inline void CounterBlocks(std::uint64_t& hi, std::uint64_t& lo, __m128i (&b)[N]) {
  if (lo <= std::numeric_limits<std::uint64_t>::max() - N) {
    // No carry into the high half anywhere in this batch: plain vector adds.
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i base = _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
#pragma GCC unroll 8
    for (std::size_t i = 0; i < N; ++i)
      b[i] = _mm_shuffle_epi8(_mm_add_epi64(base, _mm_set_epi64x(0, static_cast<long long>(i))),
                              reverse);
    lo += N;
  } else {
    for (std::size_t i = 0; i < N; ++i) {
      b[i] = CounterBlock(hi, lo);
      if (++lo == 0) ++hi;  // full 128-bit carry; all-0xFF wraps to zero
    }
  }
}

class AesNi final : public BlockCipher {
 public:
  PELORIN_AESNI explicit AesNi(std::span<const std::uint8_t> key) {
    aes::KeySchedule schedule;
    aes::ExpandKey(key, schedule);
    rounds_ = schedule.rounds;
    for (int r = 0; r <= rounds_; ++r) {
      alignas(16) std::uint8_t bytes[16];
      for (int j = 0; j < 4; ++j) StoreBe32(bytes + 4 * j, schedule.words[4 * r + j]);
      ek_[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
    }
    WipeKeyMaterial(&schedule, sizeof schedule);
    dk_[0] = ek_[rounds_];
    for (int r = 1; r < rounds_; ++r) dk_[r] = _mm_aesimc_si128(ek_[rounds_ - r]);
    dk_[rounds_] = ek_[0];
  }
  ~AesNi() override {
    WipeKeyMaterial(ek_, sizeof ek_);
    WipeKeyMaterial(dk_, sizeof dk_);
  }

  std::size_t BlockSize() const override { return 16; }

  PELORIN_AESNI void EncryptBlocks(const std::uint8_t* in, std::uint8_t* out,
                                   std::size_t blocks) const override {
    for (; blocks >= kLanes; blocks -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
      __m128i b[kLanes];
      Load(in, b);
      EncryptLanes(ek_, rounds_, b);
      Store(out, b);
    }
    for (; blocks; --blocks, in += 16, out += 16) {
      __m128i b[1];
      Load(in, b);
      EncryptLanes(ek_, rounds_, b);
      Store(out, b);
    }
  }

  PELORIN_AESNI void DecryptBlocks(const std::uint8_t* in, std::uint8_t* out,
                                   std::size_t blocks) const override {
    for (; blocks >= kLanes; blocks -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
      __m128i b[kLanes];
      Load(in, b);
      DecryptLanes(dk_, rounds_, b);
      Store(out, b);
    }
    for (; blocks; --blocks, in += 16, out += 16) {
      __m128i b[1];
      Load(in, b);
      DecryptLanes(dk_, rounds_, b);
      Store(out, b);
    }
  }

  PELORIN_AESNI bool CtrXorBigEndian(std::uint8_t* counter, const std::uint8_t* in,
                                     std::uint8_t* out, std::size_t blocks) const override {
    std::uint64_t hi = LoadBe64(counter), lo = LoadBe64(counter + 8);
    for (; blocks >= kLanes; blocks -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
      __m128i k[kLanes], d[kLanes];
      CounterBlocks(hi, lo, k);
      EncryptLanes(ek_, rounds_, k);
      Load(in, d);
#pragma GCC unroll 8
      for (std::size_t i = 0; i < kLanes; ++i) d[i] = _mm_xor_si128(d[i], k[i]);
      Store(out, d);
    }
    for (; blocks; --blocks, in += 16, out += 16) {
      __m128i k[1], d[1];
      CounterBlocks(hi, lo, k);
      EncryptLanes(ek_, rounds_, k);
      Load(in, d);
      d[0] = _mm_xor_si128(d[0], k[0]);
      Store(out, d);
    }
    StoreBe64(counter, hi);
    StoreBe64(counter + 8, lo);
    return true;
  }

 private:
  int rounds_ = 0;
  __m128i ek_[aes::kMaxRounds + 1];
  __m128i dk_[aes::kMaxRounds + 1];
};

}  // namespace

std::unique_ptr<BlockCipher> NewAesNi(std::span<const std::uint8_t> key) {
  return std::make_unique<AesNi>(key);
}

}  // namespace pelorin::cipher
