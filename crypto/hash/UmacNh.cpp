#include "crypto/hash/UmacNh.h"

#include "core/ByteOrder.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pelorin::hash::umac {
namespace {

template <int Streams>
void NhPortable(std::uint64_t* sums, const std::uint32_t* key, const std::uint8_t* data,
                std::size_t blocks) {
  std::uint64_t acc[Streams];
  for (int s = 0; s < Streams; ++s) acc[s] = sums[s];
  for (; blocks > 0; --blocks, data += 32, key += 8) {
    std::uint32_t m[8];
    for (int w = 0; w < 8; ++w) m[w] = LoadLe32(data + 4 * w);
#pragma GCC unroll 4
    for (int s = 0; s < Streams; ++s) {
      const std::uint32_t* k = key + 4 * s;
      acc[s] += static_cast<std::uint64_t>(m[0] + k[0]) * (m[4] + k[4]) +
                static_cast<std::uint64_t>(m[1] + k[1]) * (m[5] + k[5]) +
                static_cast<std::uint64_t>(m[2] + k[2]) * (m[6] + k[6]) +
                static_cast<std::uint64_t>(m[3] + k[3]) * (m[7] + k[7]);
    }
  }
  for (int s = 0; s < Streams; ++s) sums[s] = acc[s];
}

#if defined(__SSE2__)
// Words 0..3 and 4..7 of a block sit in two registers; pmuludq multiplies the even lanes,
// a 32-bit shift brings the odd ones down. Stream s pairs key words 4s..4s+7, so stream
// s + 1's low key half is stream s's high half and each block loads Streams + 1 key vectors.
template <int Streams>
void NhSse2(std::uint64_t* sums, const std::uint32_t* key, const std::uint8_t* data,
            std::size_t blocks) {
  __m128i acc[Streams];
  for (int s = 0; s < Streams; ++s) acc[s] = _mm_setzero_si128();
  for (; blocks > 0; --blocks, data += 32, key += 8) {
    const __m128i mLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    const __m128i mHigh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16));
    __m128i keyHalf[Streams + 1];
#pragma GCC unroll 5
    for (int j = 0; j <= Streams; ++j)
      keyHalf[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 4 * j));
#pragma GCC unroll 4
    for (int s = 0; s < Streams; ++s) {
      const __m128i a = _mm_add_epi32(mLow, keyHalf[s]);
      const __m128i b = _mm_add_epi32(mHigh, keyHalf[s + 1]);
      const __m128i even = _mm_mul_epu32(a, b);
      const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
      acc[s] = _mm_add_epi64(acc[s], _mm_add_epi64(even, odd));
    }
  }
  for (int s = 0; s < Streams; ++s) {
    alignas(16) std::uint64_t halves[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(halves), acc[s]);
    sums[s] += halves[0] + halves[1];
  }
}
#endif

}  // namespace

void NhBlocksPortable(std::uint64_t* sums, int streams, const std::uint32_t* key,
                      const std::uint8_t* data, std::size_t blocks) {
  switch (streams) {
    case 1:
      NhPortable<1>(sums, key, data, blocks);
      break;
    case 2:
      NhPortable<2>(sums, key, data, blocks);
      break;
    case 3:
      NhPortable<3>(sums, key, data, blocks);
      break;
    default:
      NhPortable<4>(sums, key, data, blocks);
      break;
  }
}

void NhBlocks(std::uint64_t* sums, int streams, const std::uint32_t* key, const std::uint8_t* data,
              std::size_t blocks) {
#if defined(__SSE2__)
  switch (streams) {
    case 1:
      NhSse2<1>(sums, key, data, blocks);
      break;
    case 2:
      NhSse2<2>(sums, key, data, blocks);
      break;
    case 3:
      NhSse2<3>(sums, key, data, blocks);
      break;
    default:
      NhSse2<4>(sums, key, data, blocks);
      break;
  }
#else
  NhBlocksPortable(sums, streams, key, data, blocks);
#endif
}

}  // namespace pelorin::hash::umac
