#include "crypto/hash/Digest.h"

#include <cpuid.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/ByteOrder.h"
#include "crypto/hash/DigestBlocks.h"
#include "crypto/hash/Sha2Constants.h"

namespace pelorin {
namespace {

using hash::Md5Blocks;
using hash::Ripemd160Blocks;
using hash::Sha1Blocks;
using hash::Sha1BlocksNi;
using hash::Sha256Blocks;
using hash::Sha256BlocksNi;
using hash::Sha512Blocks;

// What the padding and output steps need to know of each algorithm.
struct Layout {
  std::uint8_t digestSize;
  std::uint8_t blockSize;  // 128-byte blocks carry 64-bit words and a 16-byte length field
  bool bigEndian;          // SHA family; MD5 and RIPEMD-160 are little-endian
};

constexpr Layout kLayouts[] = {
    {16, 64, false},  // MD5
    {20, 64, true},   // SHA-1
    {28, 64, true},   // SHA-224
    {32, 64, true},   // SHA-256
    {48, 128, true},  // SHA-384
    {64, 128, true},  // SHA-512
    {20, 64, false},  // RIPEMD-160
};

constexpr std::uint32_t kMd5Initial[] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
constexpr std::uint32_t kSha1Initial[] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476,
                                          0xc3d2e1f0};

template <auto Function, typename Word>
void Compress(void* state, const std::uint8_t* data, std::size_t blocks) {
  Function(static_cast<Word*>(state), data, blocks);
}

// CPUID directly: clang's __builtin_cpu_supports does not know "sha".
bool DetectShaHardware() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool ssse3 = ecx & (1u << 9), sse41 = ecx & (1u << 19);
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  const bool sha = ebx & (1u << 29);
  return sha && sse41 && ssse3;
}

}  // namespace

bool ShaHardwareAvailable() {
  static const bool available = DetectShaHardware();
  return available;
}

TDigest::TDigest(Kind kind, Implementation implementation) : kind_(kind) {
  if (static_cast<unsigned>(kind) > kRIPEMD160)
    throw std::invalid_argument("TDigest: unknown digest kind");
  const bool hardware = implementation == Implementation::kFastest && ShaHardwareAvailable();
  switch (kind) {
    case kMD5:
      compress_ = Compress<Md5Blocks, std::uint32_t>;
      break;
    case kSHA1:
      compress_ =
          hardware ? Compress<Sha1BlocksNi, std::uint32_t> : Compress<Sha1Blocks, std::uint32_t>;
      break;
    case kSHA224:
    case kSHA256:
      compress_ = hardware ? Compress<Sha256BlocksNi, std::uint32_t>
                           : Compress<Sha256Blocks, std::uint32_t>;
      break;
    case kSHA384:
    case kSHA512:
      compress_ = Compress<Sha512Blocks, std::uint64_t>;
      break;
    case kRIPEMD160:
      compress_ = Compress<Ripemd160Blocks, std::uint32_t>;
      break;
  }
  Init();
}

std::size_t TDigest::DigestSize() const { return kLayouts[kind_].digestSize; }
std::size_t TDigest::BlockSize() const { return kLayouts[kind_].blockSize; }

void TDigest::Init() {
  bytes_ = 0;
  buffered_ = 0;
  std::memset(&state_, 0, sizeof state_);
  switch (kind_) {
    case kMD5:
      std::copy(std::begin(kMd5Initial), std::end(kMd5Initial), state_.w32);
      break;
    case kSHA1:
    case kRIPEMD160:
      std::copy(std::begin(kSha1Initial), std::end(kSha1Initial), state_.w32);
      break;
    case kSHA224:
      std::copy(hash::kSha224Initial.begin(), hash::kSha224Initial.end(), state_.w32);
      break;
    case kSHA256:
      std::copy(hash::kSha256Initial.begin(), hash::kSha256Initial.end(), state_.w32);
      break;
    case kSHA384:
      std::copy(std::begin(hash::kSha384Initial), std::end(hash::kSha384Initial), state_.w64);
      break;
    case kSHA512:
      std::copy(std::begin(hash::kSha512Initial), std::end(hash::kSha512Initial), state_.w64);
      break;
  }
}

void TDigest::Update(const void* data, std::size_t length) {
  if (length == 0) return;  // data may be null then
  const std::size_t blockSize = BlockSize();
  auto* in = static_cast<const std::uint8_t*>(data);
  bytes_ += length;
  if (buffered_ > 0) {
    const std::size_t take = std::min(length, blockSize - buffered_);
    std::memcpy(block_ + buffered_, in, take);
    buffered_ += take;
    in += take;
    length -= take;
    if (buffered_ < blockSize) return;
    compress_(&state_, block_, 1);
    buffered_ = 0;
  }
  const std::size_t whole = length / blockSize;
  if (whole > 0) {
    compress_(&state_, in, whole);
    in += whole * blockSize;
    length -= whole * blockSize;
  }
  if (length > 0) {
    std::memcpy(block_, in, length);
    buffered_ = length;
  }
}

// Appends 0x80, zeros and the message length in bits (64-bit field, or 128-bit for the
// 128-byte blocks) and compresses the last one or two blocks.
void TDigest::Pad() {
  const Layout& layout = kLayouts[kind_];
  const std::size_t lengthField = layout.blockSize / 8;
  block_[buffered_++] = 0x80;
  if (buffered_ > layout.blockSize - lengthField) {
    std::memset(block_ + buffered_, 0, layout.blockSize - buffered_);
    compress_(&state_, block_, 1);
    buffered_ = 0;
  }
  std::memset(block_ + buffered_, 0, layout.blockSize - buffered_);
  const std::uint64_t bitsLow = bytes_ << 3;
  std::uint8_t* field = block_ + layout.blockSize - 8;
  if (layout.bigEndian) {
    StoreBe64(field, bitsLow);
    if (lengthField == 16) StoreBe64(field - 8, bytes_ >> 61);
  } else {
    std::memcpy(field, &bitsLow, 8);
  }
  compress_(&state_, block_, 1);
}

void TDigest::Final(std::uint8_t* out) {
  Pad();
  const Layout& layout = kLayouts[kind_];
  if (layout.blockSize == 128) {
    for (std::size_t k = 0; k < layout.digestSize / 8; ++k) StoreBe64(out + 8 * k, state_.w64[k]);
  } else {
    for (std::size_t k = 0; k < layout.digestSize / 4; ++k) {
      if (layout.bigEndian) {
        StoreBe32(out + 4 * k, state_.w32[k]);
      } else {
        StoreLe32(out + 4 * k, state_.w32[k]);
      }
    }
  }
  std::memset(block_, 0, sizeof block_);  // no message bytes linger in the context
  Init();
}

ByteString TDigest::Final() {
  ByteString digest(DigestSize(), '\0');
  Final(reinterpret_cast<std::uint8_t*>(digest.data()));
  return digest;
}

ByteString TDigest::Hash(Kind kind, std::string_view data) {
  TDigest digest(kind);
  digest.Update(data);
  return digest.Final();
}

ByteString SHA1(const void* data, std::size_t length) {
  return TDigest::Hash(TDigest::kSHA1, std::string_view(static_cast<const char*>(data), length));
}

ByteString MD5(std::string_view data) { return TDigest::Hash(TDigest::kMD5, data); }

}  // namespace pelorin
