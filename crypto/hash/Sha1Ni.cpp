// SHA-1 compression on the processor's SHA instructions. Only this function is compiled
// for them; callers check ShaHardwareAvailable() first.
//
// Register layout the instructions expect: state words A..D in one register with A in the
// highest lane, E alone in the highest lane of another; message words with W[t] in the
// highest lane, so each 16-byte load is byte-reversed as a whole.
#include <immintrin.h>

#include "crypto/hash/DigestBlocks.h"

namespace pelorin::hash {

__attribute__((target("sha,sse4.1"))) void Sha1BlocksNi(std::uint32_t state[5],
                                                        const std::uint8_t* data,
                                                        std::size_t blocks) {
  const __m128i reverseBytes = _mm_set_epi64x(0x0001020304050607, 0x08090a0b0c0d0e0f);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1b);
  __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);

  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abcdSaved = abcd;
    const __m128i eSaved = e;
    __m128i w[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      w[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * k)),
                              reverseBytes);
    }
    // Twenty groups of four steps; group g uses W[4g..4g+3], the round function g / 5 and,
    // as its E input, the A of four steps earlier rotated (sha1nexte).
    __m128i previous = abcd;
#pragma GCC unroll 20
    for (int g = 0; g < 20; ++g) {
      __m128i& words = w[g & 3];
      if (g >= 4) {
        // W[t] = rol1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]) for four t at once.
        words = _mm_sha1msg2_epu32(
            _mm_xor_si128(_mm_sha1msg1_epu32(words, w[(g + 1) & 3]), w[(g + 2) & 3]),
            w[(g + 3) & 3]);
      }
      const __m128i eWords =
          g == 0 ? _mm_add_epi32(e, words) : _mm_sha1nexte_epu32(previous, words);
      previous = abcd;
      switch (g / 5) {
        case 0:
          abcd = _mm_sha1rnds4_epu32(abcd, eWords, 0);
          break;
        case 1:
          abcd = _mm_sha1rnds4_epu32(abcd, eWords, 1);
          break;
        case 2:
          abcd = _mm_sha1rnds4_epu32(abcd, eWords, 2);
          break;
        default:
          abcd = _mm_sha1rnds4_epu32(abcd, eWords, 3);
          break;
      }
    }
    e = _mm_sha1nexte_epu32(previous, eSaved);  // E after 80 steps plus its saved value
    abcd = _mm_add_epi32(abcd, abcdSaved);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1b));
  state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e, 3));
}

}  // namespace pelorin::hash
