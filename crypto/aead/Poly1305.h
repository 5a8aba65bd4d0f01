#pragma once
// Poly1305 one-time authenticator (RFC 8439 section 2.5) on three 44/44/42-bit limbs with
// 64x64->128-bit products, and eight blocks at a time on AVX-512 IFMA for long inputs. Updates
// work on the caller's buffer; only a partial block is kept.
#include <cstddef>
#include <cstdint>
#include <span>

namespace pelorin::aead {

enum class Poly1305Implementation { kFastest, kPortable };

class Poly1305 {
 public:
  static constexpr std::size_t kKeySize = 32;
  static constexpr std::size_t kTagSize = 16;

  explicit Poly1305(std::span<const std::uint8_t, kKeySize> key,
                    Poly1305Implementation implementation = Poly1305Implementation::kFastest);
  ~Poly1305();
  Poly1305(const Poly1305&) = delete;
  Poly1305& operator=(const Poly1305&) = delete;

  void Update(const std::uint8_t* data, std::size_t length);
  // Zero bytes up to the next 16-byte boundary of the message (the AEAD's pad16).
  void PadToBlock();
  // Writes the tag and wipes the state; the object is spent afterwards.
  void Final(std::uint8_t* tag);

 private:
  void Blocks(const std::uint8_t* data, std::size_t blocks, std::uint64_t highBit);
  void WholeBlocks(const std::uint8_t* data, std::size_t blocks);

  std::uint64_t r_[3], h_[3] = {0, 0, 0}, pad_[2];
  bool vector_;
  bool powersReady_ = false;
  std::uint64_t powers_[8][3];  // r^1 .. r^8 for the vector code, made on first use
  std::uint8_t buffer_[16];
  std::size_t buffered_ = 0;
};

// Constant-time equality of two byte strings of the same length (tag checks).
bool ConstantTimeEqual(const std::uint8_t* a, const std::uint8_t* b, std::size_t length);

}  // namespace pelorin::aead
