#pragma once
// Loads and stores of 32/64-bit words in a fixed byte order, and word rotations: the one home
// of these for the cipher and hash cores, the SSH wire encoding and the packet layer.
// memcpy keeps them free of alignment and aliasing trouble; compilers emit one move (+ bswap).
#include <cstdint>
#include <cstring>

namespace pelorin {

inline std::uint32_t LoadBe32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}
inline std::uint32_t LoadBe32(const char* p) {
  return LoadBe32(reinterpret_cast<const std::uint8_t*>(p));
}
inline void StoreBe32(std::uint8_t* p, std::uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}
inline std::uint32_t LoadLe32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void StoreLe32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
inline std::uint64_t LoadBe64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}
inline void StoreBe64(std::uint8_t* p, std::uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

constexpr std::uint32_t Rotl32(std::uint32_t v, unsigned n) {
  return (v << (n & 31)) | (v >> ((32 - n) & 31));
}
constexpr std::uint32_t Rotr32(std::uint32_t v, unsigned n) {
  return (v >> (n & 31)) | (v << ((32 - n) & 31));
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the byte-order helpers assume a little-endian host");

}  // namespace pelorin
