#pragma once
// ChaCha20 (RFC 8439) keystream, with the 32-bit-counter / 96-bit-nonce layout of the RFC and
// the original 64-bit-counter / 64-bit-nonce layout that the SSH construction uses. The
// keystream is XORed in place over the caller's buffer; several blocks run side by side on
// AVX2 or AVX-512 when the processor has them, the portable code stays selectable for tests.
#include <cstddef>
#include <cstdint>
#include <span>

namespace pelorin::aead {

enum class ChaChaImplementation { kFastest, kPortable, kAvx2, kAvx512 };

// Whether this processor can run `implementation` (kFastest and kPortable always can).
bool ChaChaImplementationAvailable(ChaChaImplementation implementation);

class ChaCha20 {
 public:
  static constexpr std::size_t kKeySize = 32;
  static constexpr std::size_t kBlockSize = 64;

  // Throws std::invalid_argument unless the key is 32 bytes or the implementation is unavailable.
  explicit ChaCha20(std::span<const std::uint8_t> key,
                    ChaChaImplementation implementation = ChaChaImplementation::kFastest);
  ~ChaCha20();
  ChaCha20(const ChaCha20&) = default;
  ChaCha20& operator=(const ChaCha20&) = default;

  // RFC 8439 layout: XORs the keystream starting at block `counter` into in -> out (in place
  // allowed). The 32-bit counter wraps; callers keep messages under 256 GiB as the RFC does.
  void XorIetf(std::span<const std::uint8_t, 12> nonce, std::uint32_t counter,
               const std::uint8_t* in, std::uint8_t* out, std::size_t length) const;

  // Original layout: 64-bit block counter and 64-bit nonce, both little-endian words. The
  // SSH construction passes its sequence number as the 8 nonce bytes.
  void Xor64(std::span<const std::uint8_t, 8> nonce, std::uint64_t counter, const std::uint8_t* in,
             std::uint8_t* out, std::size_t length) const;

 private:
  void Run(std::uint32_t (&state)[16], bool counter64, const std::uint8_t* in, std::uint8_t* out,
           std::size_t length) const;

  std::uint32_t key_[8];
  ChaChaImplementation implementation_;
};

}  // namespace pelorin::aead
