#pragma once
// Message digest primitives (MD5, SHA-1, SHA-224/256/384/512, RIPEMD-160) behind one small
// value type: Init, Update any number of times, Final. Updates work in place on the caller's
// buffer; only a partial block is copied into the context. Copying a TDigest copies its
// running state.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/ByteString.h"

namespace pelorin {

class TDigest {
 public:
  enum Kind { kMD5, kSHA1, kSHA224, kSHA256, kSHA384, kSHA512, kRIPEMD160 };

  // Which compression code runs: the fastest this processor has (SHA instructions for SHA-1
  // and SHA-256 when present), or always the portable code (tests compare the two).
  enum class Implementation { kFastest, kPortable };

  // Initialised. A value outside Kind raises std::invalid_argument.
  explicit TDigest(Kind kind, Implementation implementation = Implementation::kFastest);

  Kind GetKind() const { return kind_; }
  std::size_t DigestSize() const;  // 16, 20, 28, 32, 48, 64, 20
  std::size_t BlockSize() const;   // 64, or 128 for SHA-384/512 (the HMAC block size)

  void Init();
  void Update(const void* data, std::size_t length);
  void Update(std::string_view data) { Update(data.data(), data.size()); }
  // Writes DigestSize() bytes. The context is then initialised afresh, so a stray Update
  // after Final starts a new message instead of continuing a spent one.
  void Final(std::uint8_t* out);
  ByteString Final();

  static ByteString Hash(Kind kind, std::string_view data);

 private:
  using BlockFunction = void (*)(void* state, const std::uint8_t* data, std::size_t blocks);

  void Pad();

  Kind kind_;
  BlockFunction compress_;
  std::uint64_t bytes_ = 0;   // message length so far
  std::size_t buffered_ = 0;  // bytes waiting in block_
  alignas(16) std::uint8_t block_[128];
  union {
    std::uint32_t w32[8];  // MD5, SHA-1, SHA-224/256, RIPEMD-160
    std::uint64_t w64[8];  // SHA-384/512
  } state_;
};

// One-shot helpers used by the SSH engine and the random generator.
ByteString SHA1(const void* data, std::size_t length);  // 20 bytes
ByteString MD5(std::string_view data);                  // 16 bytes

// True when SHA-1 / SHA-256 run on the processor's SHA instructions.
bool ShaHardwareAvailable();

}  // namespace pelorin
