#pragma once
// The ChaCha20 block cores shared by the portable and the vector code. Each XORs `blocks`
// whole 64-byte keystream blocks into in -> out, taking the counter from state word 12 and
// adding one per block with a 32-bit wrap (the caller splits runs at a 64-bit carry).
#include <cstddef>
#include <cstdint>

namespace pelorin::aead::detail {

using ChaChaBlocksFunction = void (*)(const std::uint32_t* state, const std::uint8_t* in,
                                      std::uint8_t* out, std::size_t blocks);

void ChaChaBlocksPortable(const std::uint32_t* state, const std::uint8_t* in, std::uint8_t* out,
                          std::size_t blocks);
// 8 blocks per step; fewer blocks go to the portable core.
void ChaChaBlocksAvx2(const std::uint32_t* state, const std::uint8_t* in, std::uint8_t* out,
                      std::size_t blocks);
// 16 blocks per step; the remainder goes to the AVX2 core.
void ChaChaBlocksAvx512(const std::uint32_t* state, const std::uint8_t* in, std::uint8_t* out,
                        std::size_t blocks);

bool CpuHasAvx2();
bool CpuHasAvx512();

inline constexpr std::uint32_t kChaChaConstants[4] = {0x61707865, 0x3320646e, 0x79622d32,
                                                      0x6b206574};

}  // namespace pelorin::aead::detail
