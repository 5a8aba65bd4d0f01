// GCM on AES-NI and PCLMULQDQ. The counter stream runs eight AES blocks in flight; GHASH
// folds eight blocks per reduction with the precomputed powers H^1..H^8, working on
// byte-reversed blocks (the carry-less product of bit-reflected values is one bit short,
// hence the shift before the reduction). Where the processor has VAES and VPCLMULQDQ with
// AVX-512, a second engine runs sixteen blocks per step in 512-bit registers (four blocks per
// instruction) and leaves the tail to the 128-bit code. Only this file's functions use the
// extra instruction sets.
// GCC 12's AVX-512 intrinsics pass an intentionally undefined vector as the merge operand,
// which its own -Wmaybe-uninitialized then reports inside the header.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <cpuid.h>
#include <immintrin.h>

#include <cstring>

#include "core/ByteOrder.h"
#include "crypto/aead/GcmEngine.h"
#include "crypto/cipher/AesKeySchedule.h"
#include "crypto/cipher/KeyWipe.h"

// Per-function targets: PELORIN_GCM_NI for the 128-bit engine, and PELORIN_GCM_VAES, which adds
// the 512-bit AES and carry-less multiply instructions, for GcmVaes.
#define PELORIN_GCM_NI __attribute__((target("aes,pclmul,sse4.1,ssse3")))
#define PELORIN_GCM_VAES \
  __attribute__((target("aes,pclmul,sse4.1,ssse3,avx2,avx512f,avx512bw,vaes,vpclmulqdq")))

namespace pelorin::aead::detail {

namespace {

// Blocks per step in the 128-bit engine, and the count of precomputed hash-key powers.
constexpr std::size_t kLanes = 8;

// Reverses all sixteen bytes, converting GCM's big-endian blocks into the reversed form the
// multiply works on, and back again.
PELORIN_GCM_NI inline __m128i ByteSwap(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

// An unreduced 256-bit product, the middle term kept apart until the reduction.
struct Wide {
  // lo and hi are the low-by-low and high-by-high 64-bit products. mid is the XOR of the two cross
  // products, which Reduce splits across lo and hi.
  __m128i lo, mid, hi;
};

// Adds a times b into acc without reducing. Field addition is XOR and the reduction is linear, so
// many products can share a single Reduce.
PELORIN_GCM_NI inline void MulAdd(Wide& acc, __m128i a, __m128i b) {
  acc.lo = _mm_xor_si128(acc.lo, _mm_clmulepi64_si128(a, b, 0x00));
  acc.hi = _mm_xor_si128(acc.hi, _mm_clmulepi64_si128(a, b, 0x11));
  acc.mid = _mm_xor_si128(
      acc.mid, _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x01), _mm_clmulepi64_si128(a, b, 0x10)));
}

// Shifts the whole 128-bit value right by n: each 64-bit half shifts, and the low n bits of the
// high half move into the top of the low half. n must be between 1 and 63.
PELORIN_GCM_NI inline __m128i ShiftRight128(__m128i v, int n) {
  return _mm_or_si128(_mm_srli_epi64(v, n), _mm_srli_si128(_mm_slli_epi64(v, 64 - n), 8));
}

// Spreads mid across the 256-bit [hi:lo], shifts left by one bit as the file comment explains,
// then folds lo into hi modulo GCM's field polynomial x^128 + x^7 + x^2 + x + 1.
PELORIN_GCM_NI inline __m128i Reduce(const Wide& w) {
  __m128i lo = _mm_xor_si128(w.lo, _mm_slli_si128(w.mid, 8));
  __m128i hi = _mm_xor_si128(w.hi, _mm_srli_si128(w.mid, 8));
  // [hi:lo] <<= 1
  const __m128i loTop = _mm_srli_epi64(lo, 63), hiTop = _mm_srli_epi64(hi, 63);
  // The top bit of lo's low half carries into lo's high half, and the top bit of lo's high half
  // carries into bit 0 of hi.
  lo = _mm_or_si128(_mm_slli_epi64(lo, 1), _mm_slli_si128(loTop, 8));
  hi = _mm_or_si128(_mm_or_si128(_mm_slli_epi64(hi, 1), _mm_slli_si128(hiTop, 8)),
                    _mm_srli_si128(loTop, 8));
  // lo = [x1:x0]; fold x0 into the high word: [d:x0].
  const __m128i x0High = _mm_slli_si128(lo, 8);
  lo = _mm_xor_si128(
      lo, _mm_xor_si128(_mm_slli_epi64(x0High, 63),
                        _mm_xor_si128(_mm_slli_epi64(x0High, 62), _mm_slli_epi64(x0High, 57))));
  // The shifts by 1, 2 and 7 follow the x, x^2 and x^7 terms of the polynomial. XORing the result
  // into hi gives the reduced 128-bit product.
  const __m128i folded = _mm_xor_si128(_mm_xor_si128(lo, ShiftRight128(lo, 1)),
                                       _mm_xor_si128(ShiftRight128(lo, 2), ShiftRight128(lo, 7)));
  return _mm_xor_si128(hi, folded);
}

// A single product with a single reduction. It builds the power tables and handles Ghash's
// block-at-a-time tail.
PELORIN_GCM_NI inline __m128i Multiply(__m128i a, __m128i b) {
  Wide w{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  MulAdd(w, a, b);
  return Reduce(w);
}

class GcmClmul : public GcmEngine {
 public:
  // Storing each schedule word big-endian gives round-key vectors in AES byte order. The expanded
  // schedule is wiped once it has been copied.
  PELORIN_GCM_NI explicit GcmClmul(std::span<const std::uint8_t> key) {
    cipher::aes::KeySchedule schedule;
    cipher::aes::ExpandKey(key, schedule);
    rounds_ = schedule.rounds;
    for (int r = 0; r <= rounds_; ++r) {
      alignas(16) std::uint8_t bytes[16];
      for (int j = 0; j < 4; ++j) StoreBe32(bytes + 4 * j, schedule.words[4 * r + j]);
      rk_[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
    }
    cipher::WipeKeyMaterial(&schedule, sizeof schedule);
    // The hash key H is the encryption of the zero block. powers_[i] becomes H^(i+1); for example,
    // powers_[7] = H^8.
    __m128i h = _mm_setzero_si128();
    Encrypt1(h);
    powers_[0] = ByteSwap(h);  // H^1
    for (std::size_t i = 1; i < kLanes; ++i) powers_[i] = Multiply(powers_[i - 1], powers_[0]);
  }
  ~GcmClmul() override {
    cipher::WipeKeyMaterial(rk_, sizeof rk_);
    cipher::WipeKeyMaterial(powers_, sizeof powers_);
  }

  // Single-block AES encryption with the loaded round keys; in and out need no alignment.
  PELORIN_GCM_NI void EncryptBlock(const std::uint8_t* in, std::uint8_t* out) const override {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    Encrypt1(b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), b);
  }

  PELORIN_GCM_NI void CtrXor(const std::uint8_t* counter, const std::uint8_t* in, std::uint8_t* out,
                             std::size_t length) const override {
    // Counter block as a vector whose last 32-bit lane is the big-endian count, byte-swapped
    // so that lane 3 can be incremented with one vector add (the 32-bit wrap is GCM's inc32).
    const __m128i swapWord = _mm_set_epi8(12, 13, 14, 15, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    __m128i ctr =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(counter)), swapWord);
    // Only lane 3 holds a one, so the add changes just the count and leaves the first twelve bytes
    // alone. A count of 0xFFFFFFFF becomes 0.
    const __m128i one = _mm_set_epi32(1, 0, 0, 0);
    // Builds eight counter blocks, encrypts them together, and XORs them over 128 bytes per pass.
    for (; length >= 16 * kLanes; length -= 16 * kLanes, in += 16 * kLanes, out += 16 * kLanes) {
      __m128i b[kLanes];
#pragma GCC unroll 8
      for (std::size_t i = 0; i < kLanes; ++i) {
        b[i] = _mm_shuffle_epi8(ctr, swapWord);
        ctr = _mm_add_epi32(ctr, one);
      }
      EncryptLanes(b);
#pragma GCC unroll 8
      for (std::size_t i = 0; i < kLanes; ++i) {
        const __m128i data = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), _mm_xor_si128(data, b[i]));
      }
    }
    // Remaining whole blocks are done one at a time. A final partial block XORs only length bytes
    // from a stack copy of the keystream, which is wiped afterwards.
    while (length) {
      __m128i b = _mm_shuffle_epi8(ctr, swapWord);
      ctr = _mm_add_epi32(ctr, one);
      Encrypt1(b);
      if (length >= 16) {
        const __m128i data = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(data, b));
        in += 16, out += 16, length -= 16;
      } else {
        alignas(16) std::uint8_t stream[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(stream), b);
        for (std::size_t i = 0; i < length; ++i)
          out[i] = static_cast<std::uint8_t>(in[i] ^ stream[i]);
        cipher::WipeKeyMaterial(stream, sizeof stream);
        length = 0;
      }
    }
  }

  // y is the 16-byte GHASH accumulator in GCM byte order. It is read at entry and written back, so
  // successive calls chain over aad and then ciphertext.
  PELORIN_GCM_NI void Ghash(std::uint8_t* y, const std::uint8_t* data,
                            std::size_t length) const override {
    __m128i acc = ByteSwap(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)));
    for (; length >= 16 * kLanes; length -= 16 * kLanes, data += 16 * kLanes) {
      Wide w{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
      // (acc ^ X1) H^8 ^ X2 H^7 ^ ... ^ X8 H, one reduction for the eight products.
#pragma GCC unroll 8
      for (std::size_t i = 0; i < kLanes; ++i) {
        __m128i x = ByteSwap(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)));
        // The accumulator is added to the first block only, so it is multiplied by H^8, matching
        // the one-block-at-a-time form.
        if (i == 0) x = _mm_xor_si128(x, acc);
        MulAdd(w, x, powers_[kLanes - 1 - i]);
      }
      acc = Reduce(w);
    }
    while (length) {
      __m128i x;
      if (length >= 16) {
        x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
        data += 16, length -= 16;
      } else {
        // A partial last block is zero-padded to 16 bytes. Each block in this loop costs one
        // multiply by H and one reduction.
        alignas(16) std::uint8_t block[16] = {};
        std::memcpy(block, data, length);
        x = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
        length = 0;
      }
      acc = Multiply(_mm_xor_si128(acc, ByteSwap(x)), powers_[0]);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y), ByteSwap(acc));
  }

 protected:
  // rk_[0] is the initial XOR, rounds 1 to rounds_ - 1 use aesenc, and the last round uses
  // aesenclast. rounds_ comes from the key schedule.
  PELORIN_GCM_NI void Encrypt1(__m128i& b) const {
    b = _mm_xor_si128(b, rk_[0]);
    for (int r = 1; r < rounds_; ++r) b = _mm_aesenc_si128(b, rk_[r]);
    b = _mm_aesenclast_si128(b, rk_[rounds_]);
  }

  // Round-major order: each round key is applied to all eight blocks before the next, so the eight
  // independent aesenc instructions can be in flight together.
  PELORIN_GCM_NI void EncryptLanes(__m128i (&b)[kLanes]) const {
#pragma GCC unroll 8
    for (std::size_t i = 0; i < kLanes; ++i) b[i] = _mm_xor_si128(b[i], rk_[0]);
    for (int r = 1; r < rounds_; ++r) {
      const __m128i k = rk_[r];
#pragma GCC unroll 8
      for (std::size_t i = 0; i < kLanes; ++i) b[i] = _mm_aesenc_si128(b[i], k);
    }
#pragma GCC unroll 8
    for (std::size_t i = 0; i < kLanes; ++i) b[i] = _mm_aesenclast_si128(b[i], rk_[rounds_]);
  }

  // Sized for the largest schedule; only entries 0 to rounds_ are filled.
  __m128i rk_[cipher::aes::kMaxRounds + 1];
  int rounds_ = 0;
  __m128i powers_[kLanes];  // H^1 .. H^8, byte-reversed
};

// Sixteen blocks per step on VAES / VPCLMULQDQ; H^1..H^16 grouped four to a register so that
// block j of a step meets H^(16-j).
class GcmVaes final : public GcmClmul {
 public:
  // Extends H^1..H^8 to H^16 and packs them so that 128-bit lane j of wide_[k] holds H^(16 - 4k -
  // j). Round keys are broadcast to all four lanes because the 512-bit AES instructions work per
  // 128-bit lane.
  PELORIN_GCM_VAES explicit GcmVaes(std::span<const std::uint8_t> key) : GcmClmul(key) {
    alignas(64) __m128i powers[16];
    for (std::size_t i = 0; i < kLanes; ++i) powers[i] = powers_[i];
    for (std::size_t i = kLanes; i < 16; ++i) powers[i] = Multiply(powers[i - 1], powers_[0]);
    for (int k = 0; k < 4; ++k)
      wide_[k] = _mm512_set_epi64(
          _mm_extract_epi64(powers[12 - 4 * k], 1), _mm_extract_epi64(powers[12 - 4 * k], 0),
          _mm_extract_epi64(powers[13 - 4 * k], 1), _mm_extract_epi64(powers[13 - 4 * k], 0),
          _mm_extract_epi64(powers[14 - 4 * k], 1), _mm_extract_epi64(powers[14 - 4 * k], 0),
          _mm_extract_epi64(powers[15 - 4 * k], 1), _mm_extract_epi64(powers[15 - 4 * k], 0));
    for (int r = 0; r <= rounds_; ++r) rkWide_[r] = _mm512_broadcast_i32x4(rk_[r]);
    cipher::WipeKeyMaterial(powers, sizeof powers);
  }
  ~GcmVaes() override {
    cipher::WipeKeyMaterial(wide_, sizeof wide_);
    cipher::WipeKeyMaterial(rkWide_, sizeof rkWide_);
  }

  PELORIN_GCM_VAES void CtrXor(const std::uint8_t* counter, const std::uint8_t* in,
                               std::uint8_t* out, std::size_t length) const override {
    // Below 256 bytes, sixteen blocks, the 128-bit path does all the work.
    if (length < 256) return GcmClmul::CtrXor(counter, in, out, length);
    const __m128i swapWord = _mm_set_epi8(12, 13, 14, 15, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i swapWide = _mm512_broadcast_i32x4(swapWord);
    const __m128i first =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(counter)), swapWord);
    // Lane j's count word gets the counter plus j. Each vector therefore covers four consecutive
    // counters, and adding four per vector moves ctr ahead by 16 per step.
    __m512i ctr =
        _mm512_add_epi32(_mm512_broadcast_i32x4(first),
                         _mm512_set_epi32(3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0));
    const __m512i four = _mm512_set_epi32(4, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0);
    for (; length >= 256; length -= 256, in += 256, out += 256) {
      __m512i b[4];
      for (int k = 0; k < 4; ++k) {
        // The initial round-key XOR is done while each counter vector is built.
        b[k] = _mm512_xor_si512(_mm512_shuffle_epi8(ctr, swapWide), rkWide_[0]);
        ctr = _mm512_add_epi32(ctr, four);
      }
      for (int r = 1; r < rounds_; ++r) {
        const __m512i k = rkWide_[r];
        for (int j = 0; j < 4; ++j) b[j] = _mm512_aesenc_epi128(b[j], k);
      }
      for (int j = 0; j < 4; ++j) {
        b[j] = _mm512_aesenclast_epi128(b[j], rkWide_[rounds_]);
        _mm512_storeu_si512(out + 64 * j, _mm512_xor_si512(_mm512_loadu_si512(in + 64 * j), b[j]));
      }
    }
    // Lane 0 of ctr holds the next unused counter, and swapped back to byte order it seeds the
    // 128-bit code. Example: 300 bytes run one 256-byte step, and the last 44 bytes start at
    // counter + 16.
    if (length) {
      alignas(16) std::uint8_t next[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(next),
                      _mm_shuffle_epi8(_mm512_castsi512_si128(ctr), swapWord));
      GcmClmul::CtrXor(next, in, out, length);
    }
  }

  PELORIN_GCM_VAES void Ghash(std::uint8_t* y, const std::uint8_t* data,
                              std::size_t length) const override {
    if (length >= 256) {
      const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
      const __m512i reverseWide = _mm512_broadcast_i32x4(reverse);
      __m128i acc = ByteSwap(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)));
      for (; length >= 256; length -= 256, data += 256) {
        __m512i lo = _mm512_setzero_si512(), mid = lo, hi = lo;
        for (int k = 0; k < 4; ++k) {
          __m512i x = _mm512_shuffle_epi8(_mm512_loadu_si512(data + 64 * k), reverseWide);
          // The accumulator enters through lane 0 of the first vector, block 0, which meets H^16.
          if (k == 0) x = _mm512_xor_si512(x, _mm512_inserti32x4(_mm512_setzero_si512(), acc, 0));
          lo = _mm512_xor_si512(lo, _mm512_clmulepi64_epi128(x, wide_[k], 0x00));
          hi = _mm512_xor_si512(hi, _mm512_clmulepi64_epi128(x, wide_[k], 0x11));
          mid =
              _mm512_xor_si512(mid, _mm512_xor_si512(_mm512_clmulepi64_epi128(x, wide_[k], 0x01),
                                                     _mm512_clmulepi64_epi128(x, wide_[k], 0x10)));
        }
        // Folding the four lanes of each partial sum gives the lo, mid and hi of all sixteen
        // products, so one reduction covers the whole step.
        acc = Reduce(Wide{Fold(lo), Fold(mid), Fold(hi)});
      }
      // Stored before the tail so the 128-bit Ghash continues from the updated value.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(y), ByteSwap(acc));
    }
    if (length) GcmClmul::Ghash(y, data, length);
  }

 private:
  // Returns the XOR of the four 128-bit lanes.
  PELORIN_GCM_VAES static __m128i Fold(__m512i v) {
    return _mm_xor_si128(
        _mm_xor_si128(_mm512_extracti32x4_epi32(v, 0), _mm512_extracti32x4_epi32(v, 1)),
        _mm_xor_si128(_mm512_extracti32x4_epi32(v, 2), _mm512_extracti32x4_epi32(v, 3)));
  }

  __m512i wide_[4];
  __m512i rkWide_[cipher::aes::kMaxRounds + 1];
};

}  // namespace

bool GcmVaesAvailable() {
  static const bool available = [] {
    __builtin_cpu_init();
    // VAES and VPCLMULQDQ are CPUID leaf 7 ECX bits 9 and 10 (read directly: not every
    // compiler's __builtin_cpu_supports knows them); the AVX-512 checks include the OS's.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid_count returns 0 when leaf 7 is absent, so the ECX bits count only on success.
    // The 128-bit check is also required because GcmVaes derives from GcmClmul and falls back to
    // it.
    const bool leaf7 = __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0;
    return leaf7 && (ecx & (1u << 9)) && (ecx & (1u << 10)) && GcmClmulAvailable() &&
           __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  }();
  return available;
}

// Does not probe the processor, although the constructor itself runs 512-bit instructions.
std::unique_ptr<GcmEngine> NewGcmEngineVaes(std::span<const std::uint8_t> key) {
  return std::make_unique<GcmVaes>(key);
}

// Cached after the first call, like the other probes.
bool GcmClmulAvailable() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul") &&
           __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3");
  }();
  return available;
}

// Does not probe the processor; the constructor runs AES-NI and PCLMULQDQ instructions.
std::unique_ptr<GcmEngine> NewGcmEngineClmul(std::span<const std::uint8_t> key) {
  return std::make_unique<GcmClmul>(key);
}

}  // namespace pelorin::aead::detail
