#pragma once
// Poly1305 on AVX-512 IFMA: eight blocks side by side, each lane its own accumulator in the
// same 44/44/42-bit limbs as the scalar code (the 52-bit multiply-adds take them as they are).
#include <cstddef>
#include <cstdint>

namespace pelorin::aead::detail {

bool Poly1305IfmaAvailable();

// Absorbs `blocks` full 16-byte blocks (a multiple of 8, at least 8) into h, given the powers
// r^1..r^8 in powers[0..7]: lane i accumulates every eighth block times r^8, and the lanes are
// joined at the end with r^(8-i). h and the powers are limbs below about 2^45.
void Poly1305BlocksIfma(std::uint64_t* h, const std::uint64_t (*powers)[3],
                        const std::uint8_t* data, std::size_t blocks);

}  // namespace pelorin::aead::detail
