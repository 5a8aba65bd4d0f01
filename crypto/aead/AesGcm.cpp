// The GCM mode over an engine: J0 from the IV, the payload under inc32(J0) onwards, and
// the tag E(K, J0) xor GHASH(aad | pad | ciphertext | pad | bit lengths).
#include "crypto/aead/AesGcm.h"

#include <cstring>
#include <stdexcept>

#include "core/ByteOrder.h"
#include "crypto/aead/GcmEngine.h"
#include "crypto/aead/Poly1305.h"
#include "crypto/cipher/KeyWipe.h"

namespace pelorin::aead {

namespace {

// SP 800-38D caps the plaintext at 2^39 - 256 bits: beyond it the 32-bit counter would wrap
// onto J0 and reuse keystream.
constexpr std::uint64_t kMaxLength = (1ULL << 36) - 32;

void CheckLength(std::size_t length) {
  // The length is widened to 64 bits before the comparison, so the limit check is the same
  // whatever the width of size_t.
  if (static_cast<std::uint64_t>(length) > kMaxLength)
    throw std::invalid_argument("GCM message too long");
}

void CheckTagSize(std::size_t tagSize) {
  // Accepts 4, 8 and 12 to 16; a 10-byte tag, for example, throws.
  if (!(tagSize == 4 || tagSize == 8 || (tagSize >= 12 && tagSize <= 16)))
    throw std::invalid_argument("GCM tag size must be 4, 8 or 12 to 16 bytes");
}

}  // namespace

bool GcmImplementationAvailable(GcmImplementation implementation) {
  switch (implementation) {
    case GcmImplementation::kClmul:
      return detail::GcmClmulAvailable();
    case GcmImplementation::kVaes:
      return detail::GcmVaesAvailable();
    default:
      // The portable code and kFastest always report available; kFastest is resolved to a concrete
      // engine in the constructor.
      return true;
  }
}

AesGcm::AesGcm(std::span<const std::uint8_t> key, GcmImplementation implementation) {
  if (key.size() != 16 && key.size() != 24 && key.size() != 32)
    throw std::invalid_argument("AES-GCM key must be 16, 24 or 32 bytes");
  if (!GcmImplementationAvailable(implementation))
    throw std::invalid_argument("GCM implementation not available on this processor");
  // kFastest prefers VAES, then CLMUL, then the portable engine, so it never fails the
  // availability check above.
  if (implementation == GcmImplementation::kFastest)
    implementation = detail::GcmVaesAvailable()    ? GcmImplementation::kVaes
                     : detail::GcmClmulAvailable() ? GcmImplementation::kClmul
                                                   : GcmImplementation::kPortable;
  switch (implementation) {
    case GcmImplementation::kVaes:
      engine_ = detail::NewGcmEngineVaes(key);
      break;
    case GcmImplementation::kClmul:
      engine_ = detail::NewGcmEngineClmul(key);
      break;
    default:
      engine_ = detail::NewGcmEnginePortable(key);
      break;
  }
}

AesGcm::~AesGcm() = default;
AesGcm::AesGcm(AesGcm&&) noexcept = default;
AesGcm& AesGcm::operator=(AesGcm&&) noexcept = default;

void AesGcm::Prepare(std::span<const std::uint8_t> iv, std::uint8_t* j0) const {
  if (iv.empty()) throw std::invalid_argument("GCM IV must not be empty");
  std::memset(j0, 0, 16);
  // A 12-byte IV becomes J0 directly as IV followed by 00 00 00 01; other lengths are hashed
  // instead.
  if (iv.size() == 12) {
    std::memcpy(j0, iv.data(), 12);
    j0[15] = 1;
    return;
  }
  engine_->Ghash(j0, iv.data(), iv.size());
  std::uint8_t lengths[16] = {};
  // The final GHASH block holds the IV's bit length in its last 8 bytes, e.g. 128 for a 16-byte
  // IV.
  StoreBe64(lengths + 8, static_cast<std::uint64_t>(iv.size()) * 8);
  engine_->Ghash(j0, lengths, 16);
}

void AesGcm::Tag(const std::uint8_t* j0, std::span<const std::uint8_t> aad,
                 const std::uint8_t* ciphertext, std::size_t length, std::uint8_t* tag) const {
  std::uint8_t y[16] = {};
  engine_->Ghash(y, aad.data(), aad.size());
  engine_->Ghash(y, ciphertext, length);
  std::uint8_t lengths[16];
  // The lengths block carries the AAD bits, then the ciphertext bits, as big-endian 64-bit values:
  // 20 bytes of AAD and 100 of ciphertext give 160 and 800.
  StoreBe64(lengths, static_cast<std::uint64_t>(aad.size()) * 8);
  StoreBe64(lengths + 8, static_cast<std::uint64_t>(length) * 8);
  engine_->Ghash(y, lengths, 16);
  std::uint8_t mask[16];
  // The mask is E(K, J0); it is wiped after the XOR so the encrypted counter block does not linger
  // on the stack.
  engine_->EncryptBlock(j0, mask);
  for (int i = 0; i < 16; ++i) tag[i] = static_cast<std::uint8_t>(y[i] ^ mask[i]);
  cipher::WipeKeyMaterial(mask, sizeof mask);
}

void AesGcm::Seal(std::span<const std::uint8_t> iv, std::span<const std::uint8_t> aad,
                  const std::uint8_t* in, std::uint8_t* out, std::size_t length, std::uint8_t* tag,
                  std::size_t tagSize) const {
  CheckTagSize(tagSize);
  CheckLength(length);
  std::uint8_t j0[16], counter[16];
  Prepare(iv, j0);
  std::memcpy(counter, j0, 16);
  // Only the low 32 bits are incremented, big-endian, so with a 12-byte IV the payload starts at
  // counter value 2 and J0 is kept for the tag mask.
  StoreBe32(counter + 12, LoadBe32(j0 + 12) + 1);
  engine_->CtrXor(counter, in, out, length);
  std::uint8_t full[16];
  // The tag is taken over the output, which makes in-place sealing work; only the first tagSize
  // bytes of the full 16-byte tag are copied out.
  Tag(j0, aad, out, length, full);
  std::memcpy(tag, full, tagSize);
}

bool AesGcm::Open(std::span<const std::uint8_t> iv, std::span<const std::uint8_t> aad,
                  const std::uint8_t* in, std::uint8_t* out, std::size_t length,
                  const std::uint8_t* tag, std::size_t tagSize) const {
  CheckTagSize(tagSize);
  CheckLength(length);
  std::uint8_t j0[16], expected[16];
  Prepare(iv, j0);
  // The tag is computed over the input ciphertext before any decryption, so an in-place Open with
  // a wrong tag leaves the buffer untouched.
  Tag(j0, aad, in, length, expected);
  // Only the leading tagSize bytes are compared, matching the truncated tag Seal writes.
  const bool match = ConstantTimeEqual(expected, tag, tagSize);
  cipher::WipeKeyMaterial(expected, sizeof expected);
  if (!match) return false;
  std::uint8_t counter[16];
  std::memcpy(counter, j0, 16);
  StoreBe32(counter + 12, LoadBe32(j0 + 12) + 1);
  engine_->CtrXor(counter, in, out, length);
  return true;
}

}  // namespace pelorin::aead
