#pragma once
// Ed25519 signatures (RFC 8032 section 5.1) with SHA-512 from the hash layer. Signing is
// constant time in the private key; verification is strict: the public key and R must be
// canonical encodings of curve points and S must be below the group order L.
#include <array>
#include <cstdint>
#include <span>

namespace pelorin::curve25519 {

inline constexpr std::size_t kEd25519SeedSize = 32;
inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

// The public key of a 32-byte private key (the RFC's seed).
std::array<std::uint8_t, 32> Ed25519PublicKey(std::span<const std::uint8_t, 32> seed);

std::array<std::uint8_t, 64> Ed25519Sign(std::span<const std::uint8_t, 32> seed,
                                         std::span<const std::uint8_t> message);
// The same with the public key the caller already holds (it must be the seed's: it goes into
// the hash), which saves one scalar multiplication.
std::array<std::uint8_t, 64> Ed25519Sign(std::span<const std::uint8_t, 32> seed,
                                         std::span<const std::uint8_t, 32> publicKey,
                                         std::span<const std::uint8_t> message);

// True only for a valid signature; malformed keys and signatures are simply invalid.
bool Ed25519Verify(std::span<const std::uint8_t, 32> publicKey,
                   std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t, 64> signature);

}  // namespace pelorin::curve25519
