#pragma once
// The cipher modes of operation, one enumeration for the whole system. Two numberings
// exist only at the edges of the public interfaces: the cipher facade numbers the modes
// 0..6 in the order below, the provider interface numbers them apart (CTR 4, CFB 3, CCM 6,
// GCM 7). The conversions below are the only places those numbers are spelt out.
#include <cstdint>
#include <initializer_list>
#include <optional>

namespace pelorin {

enum class TKvCipherMode : std::uint8_t {
  kDefault,  // the algorithm's own mode (stream ciphers, ChaCha20-Poly1305)
  kECB,
  kCBC,
  kCTR,
  kCFB,  // full-block feedback
  kGCM,
  kCCM,
};

// A set of modes, e.g. the modes an algorithm supports.
class TKvCipherModeSet {
 public:
  constexpr TKvCipherModeSet() = default;
  constexpr TKvCipherModeSet(std::initializer_list<TKvCipherMode> modes) {
    for (TKvCipherMode m : modes) bits_ = static_cast<std::uint8_t>(bits_ | Bit(m));
  }
  constexpr bool Contains(TKvCipherMode mode) const { return (bits_ & Bit(mode)) != 0; }
  constexpr bool operator==(const TKvCipherModeSet&) const = default;

 private:
  static constexpr std::uint8_t Bit(TKvCipherMode m) {
    return static_cast<std::uint8_t>(1u << static_cast<int>(m));
  }
  std::uint8_t bits_ = 0;
};

// Facade numbers: only the low 7 bits count; nullopt outside 0..6.
constexpr std::optional<TKvCipherMode> CipherModeFromFacade(int facadeMode) {
  const int m = facadeMode & 0x7F;
  if (m > static_cast<int>(TKvCipherMode::kCCM)) return std::nullopt;
  return static_cast<TKvCipherMode>(m);
}
constexpr int FacadeMode(TKvCipherMode mode) { return static_cast<int>(mode); }

namespace cipher_mode_detail {
// Provider number of each mode, in enumeration order.
inline constexpr int kProviderNumbers[] = {0, 1, 2, 4, 3, 7, 6};
}  // namespace cipher_mode_detail

constexpr int ProviderMode(TKvCipherMode mode) {
  return cipher_mode_detail::kProviderNumbers[static_cast<int>(mode)];
}
// nullopt for a number no mode has (5, or outside 0..7).
constexpr std::optional<TKvCipherMode> CipherModeFromProvider(int providerMode) {
  for (int m = 0; m <= static_cast<int>(TKvCipherMode::kCCM); ++m)
    if (cipher_mode_detail::kProviderNumbers[m] == providerMode)
      return static_cast<TKvCipherMode>(m);
  return std::nullopt;
}

}  // namespace pelorin
