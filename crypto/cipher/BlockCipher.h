#pragma once
// Raw block-cipher primitives: a keyed permutation of 8- or 16-byte blocks, no mode, no
// padding. The modes of operation (ECB, CBC, CTR, CFB), key-length rules and messages of
// the built-in provider sit on top of these.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace pelorin::cipher {

class BlockCipher {
 public:
  virtual ~BlockCipher() = default;

  virtual std::size_t BlockSize() const = 0;  // 8 or 16

  // Process `blocks` whole blocks from `in` to `out`; `in == out` (in place) is allowed,
  // partial overlap is not. Implementations pipeline several blocks per step where the
  // processor allows (callers pass batches, e.g. 8 counter blocks at a time in CTR).
  virtual void EncryptBlocks(const std::uint8_t* in, std::uint8_t* out,
                             std::size_t blocks) const = 0;
  virtual void DecryptBlocks(const std::uint8_t* in, std::uint8_t* out,
                             std::size_t blocks) const = 0;

  // Optional fused CTR path with a big-endian counter of BlockSize() bytes: XORs the
  // keystream of `blocks` counter blocks into in -> out and advances `counter` by `blocks`
  // (wrapping at all-0xFF). Returns false when the cipher has no such path (the caller
  // then builds counter blocks itself and uses EncryptBlocks).
  virtual bool CtrXorBigEndian(std::uint8_t* counter, const std::uint8_t* in, std::uint8_t* out,
                               std::size_t blocks) const {
    (void)counter, (void)in, (void)out, (void)blocks;
    return false;
  }
};

// Factories. Each throws std::invalid_argument for a key length the algorithm cannot take.
// AES: 16, 24 or 32 bytes; uses the processor's AES instructions when present.
std::unique_ptr<BlockCipher> NewAes(std::span<const std::uint8_t> key);
// The portable AES code, kept selectable so tests can check it against the fast path.
std::unique_ptr<BlockCipher> NewAesPortable(std::span<const std::uint8_t> key);
bool AesHardwareAvailable();
std::unique_ptr<BlockCipher> NewDes(std::span<const std::uint8_t> key);        // 8 bytes
std::unique_ptr<BlockCipher> NewTripleDes(std::span<const std::uint8_t> key);  // 24 bytes, EDE3
std::unique_ptr<BlockCipher> NewBlowfish(std::span<const std::uint8_t> key);   // 4..56 bytes
std::unique_ptr<BlockCipher> NewTwofish(std::span<const std::uint8_t> key);    // 16/24/32
std::unique_ptr<BlockCipher> NewSerpent(std::span<const std::uint8_t> key);    // 16/24/32
std::unique_ptr<BlockCipher> NewCast128(
    std::span<const std::uint8_t> key);  // 16 (RFC 2144 allows 5..16)

// RC4 keystream generator (the stream cipher itself, without keystream skipping).
class Rc4 {
 public:
  explicit Rc4(std::span<const std::uint8_t> key);  // 1..256 bytes
  // XORs the keystream into in -> out (in place allowed).
  void Process(const std::uint8_t* in, std::uint8_t* out, std::size_t length);

 private:
  std::uint8_t s_[256];
  std::uint8_t i_ = 0, j_ = 0;
};

}  // namespace pelorin::cipher
