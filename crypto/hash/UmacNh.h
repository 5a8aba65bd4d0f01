#pragma once
// NH, UMAC's first-layer hash (RFC 4418): over 32-byte blocks of little-endian message
// words m[0..7] and key words k[0..7],
//   sum += (m0 + k0)(m4 + k4) + (m1 + k1)(m5 + k5) + (m2 + k2)(m6 + k6) + (m3 + k3)(m7 + k7)
// with 32-bit additions and 64-bit products and sums. Stream s uses the key shifted by
// 4 * s words, so all streams are computed in one pass over the message.
#include <cstddef>
#include <cstdint>

namespace pelorin::hash::umac {

// Adds NH of `blocks` 32-byte blocks to sums[0..streams-1]; `key` points at the key word
// of the first block (at least 8 * blocks + 4 * (streams - 1) words).
// Runs on SSE2 (two products per multiply) where the processor has it.
void NhBlocks(std::uint64_t* sums, int streams, const std::uint32_t* key, const std::uint8_t* data,
              std::size_t blocks);
// The same with plain 64-bit arithmetic, for processors without SSE2 and for tests.
void NhBlocksPortable(std::uint64_t* sums, int streams, const std::uint32_t* key,
                      const std::uint8_t* data, std::size_t blocks);

}  // namespace pelorin::hash::umac
