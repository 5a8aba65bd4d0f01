#pragma once
// X25519 Diffie-Hellman (RFC 7748 section 5) with a constant-time Montgomery ladder.
#include <cstdint>
#include <span>

namespace pelorin::curve25519 {

inline constexpr std::size_t kX25519Size = 32;

// out = X25519(scalar, u). The scalar is clamped and the top bit of u ignored, as the RFC
// says. Returns false when the result is all zero (u of small order: the peer contributed
// nothing secret), which key agreement must refuse; out holds the zeros then.
bool X25519(std::span<const std::uint8_t, 32> scalar, std::span<const std::uint8_t, 32> u,
            std::span<std::uint8_t, 32> out);

// The public key for a private scalar: X25519(scalar, 9).
void X25519PublicKey(std::span<const std::uint8_t, 32> scalar, std::span<std::uint8_t, 32> out);

}  // namespace pelorin::curve25519
