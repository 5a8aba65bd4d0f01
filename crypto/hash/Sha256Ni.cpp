// SHA-256 compression on the processor's SHA instructions (SHA-224 shares it). Only this
// function is compiled for them; callers check ShaHardwareAvailable() first.
//
// sha256rnds2 keeps the state as two registers, (A, B, E, F) and (C, D, G, H) from the
// highest lane down, and runs two steps per call with W[t] + K[t] in the two low lanes.
#include <immintrin.h>

#include "crypto/hash/DigestBlocks.h"
#include "crypto/hash/Sha2Constants.h"

namespace pelorin::hash {

__attribute__((target("sha,sse4.1"))) void Sha256BlocksNi(std::uint32_t state[8],
                                                          const std::uint8_t* data,
                                                          std::size_t blocks) {
  const __m128i reverseWordBytes = _mm_set_epi64x(0x0c0d0e0f08090a0b, 0x0405060700010203);
  const __m128i* const rounds = reinterpret_cast<const __m128i*>(kSha256Rounds.data());

  // Register names list the words from the highest lane down. Memory order (A, B, C, D),
  // (E, F, G, H) is lowest lane first, so the words are regrouped once here and back at the end.
  const __m128i cdab =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xb1);
  const __m128i efgh =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1b);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xf0);

  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abefSaved = abef;
    const __m128i cdghSaved = cdgh;
    __m128i w[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      w[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * k)),
                              reverseWordBytes);
    }
#pragma GCC unroll 16
    for (int g = 0; g < 16; ++g) {
      __m128i& words = w[g & 3];
      if (g >= 4) {
        // W[t] = sigma1(W[t-2]) + W[t-7] + sigma0(W[t-15]) + W[t-16] for four t at once.
        const __m128i withW7 = _mm_add_epi32(_mm_sha256msg1_epu32(words, w[(g + 1) & 3]),
                                             _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
        words = _mm_sha256msg2_epu32(withW7, w[(g + 3) & 3]);
      }
      __m128i wk = _mm_add_epi32(words, _mm_loadu_si128(rounds + g));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
      wk = _mm_shuffle_epi32(wk, 0x0e);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
    }
    abef = _mm_add_epi32(abef, abefSaved);
    cdgh = _mm_add_epi32(cdgh, cdghSaved);
  }

  const __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xf0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

}  // namespace pelorin::hash
