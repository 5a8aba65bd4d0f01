#pragma once
// AES-GCM (NIST SP 800-38D) with 16-, 24- or 32-byte keys, IVs of any non-zero length (the
// 12-byte IV takes the direct J0) and tags of 16, 15, 14, 13, 12, 8 or 4 bytes. GHASH runs on
// PCLMULQDQ with AES-NI where the processor has them, sixteen blocks at a time on VAES and
// VPCLMULQDQ where AVX-512 has those; the portable code stays selectable.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace pelorin::aead {

namespace detail {
class GcmEngine;
}

enum class GcmImplementation { kFastest, kPortable, kClmul, kVaes };

bool GcmImplementationAvailable(GcmImplementation implementation);

class AesGcm {
 public:
  static constexpr std::size_t kTagSize = 16;

  // Throws std::invalid_argument for a bad key length or an unavailable implementation.
  explicit AesGcm(std::span<const std::uint8_t> key,
                  GcmImplementation implementation = GcmImplementation::kFastest);
  ~AesGcm();
  AesGcm(AesGcm&&) noexcept;
  AesGcm& operator=(AesGcm&&) noexcept;

  // Encrypts in -> out (in place allowed) and writes tagSize bytes of tag. Throws
  // std::invalid_argument for an empty IV, a tag size GCM does not define, or a message
  // longer than GCM allows (2^36 - 32 bytes).
  void Seal(std::span<const std::uint8_t> iv, std::span<const std::uint8_t> aad,
            const std::uint8_t* in, std::uint8_t* out, std::size_t length, std::uint8_t* tag,
            std::size_t tagSize = kTagSize) const;
  // Checks the tag over the ciphertext first and decrypts only when it matches; on a
  // mismatch it returns false and writes nothing to out.
  bool Open(std::span<const std::uint8_t> iv, std::span<const std::uint8_t> aad,
            const std::uint8_t* in, std::uint8_t* out, std::size_t length, const std::uint8_t* tag,
            std::size_t tagSize = kTagSize) const;

 private:
  void Prepare(std::span<const std::uint8_t> iv, std::uint8_t* j0) const;
  void Tag(const std::uint8_t* j0, std::span<const std::uint8_t> aad,
           const std::uint8_t* ciphertext, std::size_t length, std::uint8_t* tag) const;

  std::unique_ptr<detail::GcmEngine> engine_;
};

}  // namespace pelorin::aead
