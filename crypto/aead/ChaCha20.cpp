// ChaCha20 portable core, implementation choice and the two nonce layouts.
#include "crypto/aead/ChaCha20.h"

#include <cstring>
#include <stdexcept>

#include "core/ByteOrder.h"
#include "crypto/aead/ChaCha20Core.h"
#include "crypto/cipher/KeyWipe.h"

namespace pelorin::aead {

namespace detail {

namespace {

// Works in place on four of the sixteen state words. Each line adds, XORs, then rotates, by 16,
// 12, 8 and 7 in turn. The line order and operand order must stay exactly as written so the result
// matches the vector cores bit for bit.
inline void QuarterRound(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d) {
  a += b, d ^= a, d = Rotl32(d, 16);
  c += d, b ^= c, b = Rotl32(b, 12);
  a += b, d ^= a, d = Rotl32(d, 8);
  c += d, b ^= c, b = Rotl32(b, 7);
}

}  // namespace

// Reads state but never writes to it. Block k uses state[12] + k as its counter, wrapping at 32
// bits, so the caller must advance word 12 itself after the call. Each input word is loaded before
// the output word at the same offset is stored, so in may equal out.
void ChaChaBlocksPortable(const std::uint32_t* state, const std::uint8_t* in, std::uint8_t* out,
                          std::size_t blocks) {
  std::uint32_t counter = state[12];
  for (; blocks; --blocks, in += 64, out += 64, ++counter) {
    std::uint32_t x[16];
    std::memcpy(x, state, sizeof x);
    x[12] = counter;
    // Ten passes of a column round followed by a diagonal round give ChaCha20's twenty rounds.
    for (int round = 0; round < 10; ++round) {
      QuarterRound(x[0], x[4], x[8], x[12]);
      QuarterRound(x[1], x[5], x[9], x[13]);
      QuarterRound(x[2], x[6], x[10], x[14]);
      QuarterRound(x[3], x[7], x[11], x[15]);
      QuarterRound(x[0], x[5], x[10], x[15]);
      QuarterRound(x[1], x[6], x[11], x[12]);
      QuarterRound(x[2], x[7], x[8], x[13]);
      QuarterRound(x[3], x[4], x[9], x[14]);
    }
    for (int i = 0; i < 16; ++i) {
      // Feed-forward step. Word 12 adds the local counter, because state[12] still holds the
      // counter the whole run started from.
      const std::uint32_t word = x[i] + (i == 12 ? counter : state[i]);
      StoreLe32(out + 4 * i, LoadLe32(in + 4 * i) ^ word);
    }
    // Clears the working words, which hold keystream, before the next block or the return.
    cipher::WipeKeyMaterial(x, sizeof x);
  }
}

bool CpuHasAvx2() {
  // The processor probe runs once, on the first call; later calls return the cached result.
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
  }();
  return available;
}

// AVX2 is required as well, because the AVX-512 core hands its leftover blocks to the AVX2 core.
bool CpuHasAvx512() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx2");
  }();
  return available;
}

}  // namespace detail

namespace {

// An explicit choice is returned without probing, since the constructor has already rejected
// unavailable ones. kFastest falls through to pick the widest core the processor supports.
detail::ChaChaBlocksFunction CoreFor(ChaChaImplementation implementation) {
  switch (implementation) {
    case ChaChaImplementation::kPortable:
      return detail::ChaChaBlocksPortable;
    case ChaChaImplementation::kAvx2:
      return detail::ChaChaBlocksAvx2;
    case ChaChaImplementation::kAvx512:
      return detail::ChaChaBlocksAvx512;
    case ChaChaImplementation::kFastest:
      break;
  }
  if (detail::CpuHasAvx512()) return detail::ChaChaBlocksAvx512;
  if (detail::CpuHasAvx2()) return detail::ChaChaBlocksAvx2;
  return detail::ChaChaBlocksPortable;
}

}  // namespace

// kFastest and kPortable reach the default branch and report true.
bool ChaChaImplementationAvailable(ChaChaImplementation implementation) {
  switch (implementation) {
    case ChaChaImplementation::kAvx2:
      return detail::CpuHasAvx2();
    case ChaChaImplementation::kAvx512:
      return detail::CpuHasAvx512();
    default:
      return true;
  }
}

ChaCha20::ChaCha20(std::span<const std::uint8_t> key, ChaChaImplementation implementation)
    : implementation_(implementation) {
  if (key.size() != kKeySize) throw std::invalid_argument("ChaCha20 key must be 32 bytes");
  if (!ChaChaImplementationAvailable(implementation))
    throw std::invalid_argument("ChaCha20 implementation not available on this processor");
  // Holds the key as eight little-endian words, the layout Run copies into state words 4 to 11.
  for (int i = 0; i < 8; ++i) key_[i] = LoadLe32(key.data() + 4 * i);
}

ChaCha20::~ChaCha20() { cipher::WipeKeyMaterial(key_, sizeof key_); }

// Fills only words 12 to 15, the counter and then the three nonce words; Run adds the constants
// and the key. No carry is taken out of the 32-bit counter.
void ChaCha20::XorIetf(std::span<const std::uint8_t, 12> nonce, std::uint32_t counter,
                       const std::uint8_t* in, std::uint8_t* out, std::size_t length) const {
  std::uint32_t state[16];
  state[12] = counter;
  for (int i = 0; i < 3; ++i) state[13 + i] = LoadLe32(nonce.data() + 4 * i);
  Run(state, false, in, out, length);
}

// The 64-bit counter is split across words 12 (low) and 13 (high). Run carries into word 13
// whenever word 12 wraps.
void ChaCha20::Xor64(std::span<const std::uint8_t, 8> nonce, std::uint64_t counter,
                     const std::uint8_t* in, std::uint8_t* out, std::size_t length) const {
  std::uint32_t state[16];
  state[12] = static_cast<std::uint32_t>(counter);
  state[13] = static_cast<std::uint32_t>(counter >> 32);
  state[14] = LoadLe32(nonce.data());
  state[15] = LoadLe32(nonce.data() + 4);
  Run(state, true, in, out, length);
}

void ChaCha20::Run(std::uint32_t (&state)[16], bool counter64, const std::uint8_t* in,
                   std::uint8_t* out, std::size_t length) const {
  std::memcpy(state, detail::kChaChaConstants, 16);
  std::memcpy(state + 4, key_, sizeof key_);
  const detail::ChaChaBlocksFunction core = CoreFor(implementation_);
  std::size_t blocks = length / kBlockSize;
  while (blocks) {
    // The cores wrap the low counter word; with a 64-bit counter a run stops at the wrap
    // so that the carry can go into the high word.
    std::size_t run = blocks;
    if (counter64) {
      // Counts the blocks left before word 12 wraps. Example: word 12 = 0xFFFFFFFE with 5 blocks
      // gives untilWrap 2, so two blocks run, word 12 becomes 0 and word 13 is incremented, then
      // the next pass runs the remaining 3.
      const std::uint64_t untilWrap = 0x100000000ULL - state[12];
      if (run > untilWrap) run = static_cast<std::size_t>(untilWrap);
    }
    core(state, in, out, run);
    in += run * kBlockSize, out += run * kBlockSize, blocks -= run;
    state[12] += static_cast<std::uint32_t>(run);
    if (counter64 && state[12] == 0) ++state[13];  // the run ended exactly at the wrap
  }
  // A partial tail takes one extra block at the counter already advanced past the whole blocks.
  // Running the core over a zeroed block yields raw keystream, and only the first tail bytes of it
  // are used.
  if (const std::size_t tail = length % kBlockSize) {
    std::uint8_t block[kBlockSize] = {};
    core(state, block, block, 1);
    for (std::size_t i = 0; i < tail; ++i) out[i] = static_cast<std::uint8_t>(in[i] ^ block[i]);
    cipher::WipeKeyMaterial(block, sizeof block);
  }
  // The state holds the key words, so it is cleared before returning.
  cipher::WipeKeyMaterial(state, sizeof state);
}

}  // namespace pelorin::aead
