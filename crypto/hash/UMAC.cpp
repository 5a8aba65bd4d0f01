// UMAC (RFC 4418). The message runs through NH in 1024-byte chunks, one pass for all
// streams; a message of at most one chunk takes the short path straight to the inner
// product, longer ones go through the polynomial layer first (POLY64, and POLY128 past
// 2^14 chunks). A chunk is handed to the polynomial layer only once more data follows, so
// a message that ends on a chunk boundary still knows which path it takes.
#include "crypto/hash/UMAC.h"

#include <algorithm>
#include <cstring>

#include "core/ByteOrder.h"
#include "core/Error.h"
#include "crypto/cipher/BlockCipher.h"
#include "crypto/cipher/KeyWipe.h"
#include "crypto/hash/UmacArithmetic.h"
#include "crypto/hash/UmacNh.h"

namespace pelorin {
namespace {

using hash::umac::Uint128;

constexpr std::size_t kChunkBytes = 1024;
constexpr std::size_t kBlockBytes = 32;
constexpr int kMaxStreams = 4;
constexpr std::uint64_t kPoly64Chunks = 1u << 14;  // 2^17 bytes of NH output
constexpr std::uint64_t kMask64 = 0x01FFFFFF01FFFFFFull;

// KDF(K, index, length): AES-128 of (index, counter) as two big-endian 64-bit halves,
// counter from 1, concatenated and cut to length.
ByteString DeriveKey(const cipher::BlockCipher& aes, std::uint64_t index, std::size_t length) {
  const std::size_t blocks = (length + 15) / 16;
  ByteString out(blocks * 16, '\0');
  auto* bytes = reinterpret_cast<std::uint8_t*>(out.data());
  for (std::size_t n = 0; n < blocks; ++n) {
    StoreBe64(bytes + 16 * n, index);
    StoreBe64(bytes + 16 * n + 8, n + 1);
  }
  aes.EncryptBlocks(bytes, bytes, blocks);
  out.resize(length);
  return out;
}

const std::uint8_t* Bytes(const ByteString& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

}  // namespace

struct TKvUMAC::State {
  State(std::string_view key, int tagLength);
  State(const State& other)
      : tagLength(other.tagLength),
        streams(other.streams),
        keys(other.keys),
        pdf(cipher::NewAes(keys.pdfKey)),
        cache(other.cache),
        message(other.message) {}
  State& operator=(const State&) = delete;
  ~State() { cipher::WipeKeyMaterial(&keys, sizeof keys); }

  void Update(const std::uint8_t* data, std::size_t length);
  void Final(std::string_view nonce, std::uint8_t* tag);

 private:
  void NhBlocks(const std::uint8_t* data, std::size_t blocks);
  void FlushChunk(std::uint64_t chunkLength);
  void PolyPush(int stream, std::uint64_t word);
  Uint128 PolyFinal(int stream) const;
  std::uint32_t InnerProduct(int stream, Uint128 value) const;
  const std::uint8_t* Pad(std::string_view nonce);

 public:
  const int tagLength;
  const int streams;

 private:
  // Derived once per key.
  struct Keys {
    std::uint8_t pdfKey[16];
    std::uint32_t nhKey[kChunkBytes / 4 + 4 * (kMaxStreams - 1)];
    std::uint64_t polyKey64[kMaxStreams];
    Uint128 polyKey128[kMaxStreams];
    std::uint64_t innerKey[kMaxStreams][8];  // reduced mod p36
    std::uint32_t translation[kMaxStreams];
  } keys;
  std::unique_ptr<cipher::BlockCipher> pdf;  // AES under keys.pdfKey

  // The last nonce block given to AES and what came out.
  struct PadCache {
    std::uint8_t nonce[16];
    std::uint8_t pad[16];
    bool valid = false;
  } cache;

  // Hashing state of the current message; a fresh Message is the state after Final.
  struct Message {
    std::uint64_t nh[kMaxStreams] = {};
    std::uint64_t poly64[kMaxStreams] = {1, 1, 1, 1};
    Uint128 poly128[kMaxStreams] = {1, 1, 1, 1};
    std::uint64_t pendingHalf[kMaxStreams] = {};  // first half of a 16-byte POLY128 word
    std::uint64_t chunksHashed = 0;               // chunks handed to the polynomial layer
    std::uint64_t length = 0;
    std::size_t chunkOffset = 0;             // bytes of the current chunk through NH
    std::uint8_t partial[kBlockBytes] = {};  // bytes waiting for a whole NH block
    std::size_t partialLength = 0;
  } message;
};

TKvUMAC::State::State(std::string_view key, int tagLength_)
    : tagLength(tagLength_), streams(tagLength_ / 4) {
  std::uint8_t userKey[16] = {};
  std::memcpy(userKey, key.data(), std::min<std::size_t>(key.size(), 16));
  const auto kdf = cipher::NewAes(userKey);
  cipher::WipeKeyMaterial(userKey, sizeof userKey);

  ByteString derived[5] = {DeriveKey(*kdf, 0, 16),
                           DeriveKey(*kdf, 1, kChunkBytes + 16 * (streams - 1)),
                           DeriveKey(*kdf, 2, 24 * streams), DeriveKey(*kdf, 3, 64 * streams),
                           DeriveKey(*kdf, 4, 4 * streams)};
  const auto& [pdfBytes, l1, l2, l3a, l3b] = derived;
  std::memcpy(keys.pdfKey, pdfBytes.data(), 16);
  pdf = cipher::NewAes(keys.pdfKey);
  for (std::size_t w = 0; w < l1.size() / 4; ++w) keys.nhKey[w] = LoadBe32(Bytes(l1) + 4 * w);
  const Uint128 mask128 = (static_cast<Uint128>(kMask64) << 64) | kMask64;
  for (int s = 0; s < streams; ++s) {
    const std::uint8_t* k2 = Bytes(l2) + 24 * s;
    keys.polyKey64[s] = LoadBe64(k2) & kMask64;
    keys.polyKey128[s] =
        ((static_cast<Uint128>(LoadBe64(k2 + 8)) << 64) | LoadBe64(k2 + 16)) & mask128;
    for (int i = 0; i < 8; ++i) {
      keys.innerKey[s][i] = LoadBe64(Bytes(l3a) + 64 * s + 8 * i) % hash::umac::kP36;
    }
    keys.translation[s] = LoadBe32(Bytes(l3b) + 4 * s);
  }
  for (ByteString& bytes : derived) SecureWipe(bytes);
}

// NH over whole blocks, moving on to the next chunk (and handing the finished one to the
// polynomial layer) whenever a block arrives for a full chunk.
void TKvUMAC::State::NhBlocks(const std::uint8_t* data, std::size_t blocks) {
  while (blocks > 0) {
    if (message.chunkOffset == kChunkBytes) FlushChunk(kChunkBytes);
    const std::size_t run = std::min(blocks, (kChunkBytes - message.chunkOffset) / kBlockBytes);
    hash::umac::NhBlocks(message.nh, streams, keys.nhKey + message.chunkOffset / 4, data, run);
    message.chunkOffset += run * kBlockBytes;
    data += run * kBlockBytes;
    blocks -= run;
  }
}

// The chunk's NH plus its length in bits goes to the polynomial layer.
void TKvUMAC::State::FlushChunk(std::uint64_t chunkLength) {
  for (int s = 0; s < streams; ++s) {
    PolyPush(s, message.nh[s] + 8 * chunkLength);
    message.nh[s] = 0;
  }
  ++message.chunksHashed;
  message.chunkOffset = 0;
}

// POLY64 over the first 2^14 chunk hashes; after that POLY128 over the POLY64 result
// followed by the remaining chunk hashes taken two at a time.
void TKvUMAC::State::PolyPush(int s, std::uint64_t word) {
  using namespace hash::umac;
  Message& m = message;
  const std::uint64_t index = m.chunksHashed;  // this word's position among all chunk hashes
  if (index < kPoly64Chunks) {
    m.poly64[s] = Poly64Step(m.poly64[s], keys.polyKey64[s], word);
    return;
  }
  if (index == kPoly64Chunks) m.poly128[s] = Poly128Step(1, keys.polyKey128[s], m.poly64[s]);
  if ((index - kPoly64Chunks) % 2 == 0) {
    m.pendingHalf[s] = word;
  } else {
    m.poly128[s] = Poly128Step(m.poly128[s], keys.polyKey128[s],
                               (static_cast<Uint128>(m.pendingHalf[s]) << 64) | word);
  }
}

// The 16-byte second-layer output: POLY64's result, or POLY128's after the 0x80 end mark
// and zero padding to a whole 16-byte word.
Uint128 TKvUMAC::State::PolyFinal(int s) const {
  using namespace hash::umac;
  const Message& m = message;
  if (m.chunksHashed <= kPoly64Chunks) return m.poly64[s];
  const Uint128 last =
      (m.chunksHashed - kPoly64Chunks) % 2 == 1
          ? (static_cast<Uint128>(m.pendingHalf[s]) << 64) | (std::uint64_t{0x80} << 56)
          : static_cast<Uint128>(0x80) << 120;
  return Poly128Step(m.poly128[s], keys.polyKey128[s], last);
}

// Eight 16-bit big-endian pieces of the 16-byte value times the inner-product keys, mod
// p36, cut to 32 bits and xored with the stream's translation value.
std::uint32_t TKvUMAC::State::InnerProduct(int s, Uint128 value) const {
  std::uint64_t sum = 0;
  for (int i = 0; i < 8; ++i) {
    const std::uint64_t piece = static_cast<std::uint64_t>(value >> (112 - 16 * i)) & 0xFFFF;
    sum += piece * keys.innerKey[s][i];  // < 8 * 2^52
  }
  return static_cast<std::uint32_t>(sum % hash::umac::kP36) ^ keys.translation[s];
}

void TKvUMAC::State::Update(const std::uint8_t* data, std::size_t length) {
  if (length == 0) return;  // data may be null then
  Message& m = message;
  m.length += length;
  if (m.partialLength > 0) {
    const std::size_t take = std::min(length, kBlockBytes - m.partialLength);
    std::memcpy(m.partial + m.partialLength, data, take);
    m.partialLength += take;
    data += take;
    length -= take;
    if (m.partialLength < kBlockBytes) return;
    NhBlocks(m.partial, 1);
    m.partialLength = 0;
  }
  NhBlocks(data, length / kBlockBytes);
  const std::size_t rest = length % kBlockBytes;
  if (rest > 0) std::memcpy(m.partial, data + length - rest, rest);
  m.partialLength = rest;
}

// PDF: AES under the pad key of the nonce zero-extended to 16 bytes; 4- and 8-byte tags
// take one of the four or two slices of that block, chosen by the nonce's low bits (which
// are cleared in the block, so consecutive nonces share one AES call through the cache).
const std::uint8_t* TKvUMAC::State::Pad(std::string_view nonce) {
  std::uint8_t block[16] = {};
  std::memcpy(block, nonce.data(), nonce.size());
  const unsigned slices = tagLength <= 8 ? 16 / tagLength : 1;
  const unsigned index = static_cast<std::uint8_t>(nonce.back()) % slices;
  block[nonce.size() - 1] = static_cast<std::uint8_t>(block[nonce.size() - 1] - index);
  if (!cache.valid || std::memcmp(block, cache.nonce, 16) != 0) {
    std::memcpy(cache.nonce, block, 16);
    pdf->EncryptBlocks(block, cache.pad, 1);
    cache.valid = true;
  }
  return cache.pad + index * tagLength;
}

void TKvUMAC::State::Final(std::string_view nonce, std::uint8_t* tag) {
  if (nonce.empty() || nonce.size() > 16) throw EHalvorkitError("Invalid UMAC nonce size");
  Message& m = message;
  // The last chunk: the partial block zero-padded (an empty message hashes one zero block).
  if (m.partialLength > 0 || m.length == 0) {
    std::memset(m.partial + m.partialLength, 0, kBlockBytes - m.partialLength);
    NhBlocks(m.partial, 1);
  }
  const std::uint64_t lastChunkLength = m.length - m.chunksHashed * kChunkBytes;
  const bool shortMessage = m.chunksHashed == 0;  // at most one chunk
  if (!shortMessage) FlushChunk(lastChunkLength);

  const std::uint8_t* pad = Pad(nonce);
  for (int s = 0; s < streams; ++s) {
    const Uint128 second = shortMessage ? m.nh[s] + 8 * lastChunkLength : PolyFinal(s);
    StoreBe32(tag + 4 * s, InnerProduct(s, second));
  }
  for (int k = 0; k < tagLength; ++k) tag[k] ^= pad[k];
  message = Message{};  // ready for the next message under the same keys
}

TKvUMAC::TKvUMAC(std::string_view key, int tagLength) {
  if (tagLength != 4 && tagLength != 8 && tagLength != 12 && tagLength != 16) {
    throw EHalvorkitError("Invalid UMAC tag size");
  }
  state_ = std::make_unique<State>(key, tagLength);
}

TKvUMAC::TKvUMAC(const TKvUMAC& other) : state_(std::make_unique<State>(*other.state_)) {}

TKvUMAC& TKvUMAC::operator=(const TKvUMAC& other) {
  if (this != &other) state_ = std::make_unique<State>(*other.state_);
  return *this;
}

TKvUMAC::~TKvUMAC() = default;

int TKvUMAC::TagLength() const { return state_->tagLength; }

void TKvUMAC::Update(const void* data, std::size_t length) {
  state_->Update(static_cast<const std::uint8_t*>(data), length);
}

void TKvUMAC::Final(std::string_view nonce, std::uint8_t* tag) { state_->Final(nonce, tag); }

ByteString TKvUMAC::Final(std::string_view nonce) {
  ByteString tag(state_->tagLength, '\0');
  state_->Final(nonce, reinterpret_cast<std::uint8_t*>(tag.data()));
  return tag;
}

}  // namespace pelorin
