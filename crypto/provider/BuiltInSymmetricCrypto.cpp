#include "crypto/provider/BuiltInSymmetricCrypto.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "crypto/AlgorithmIds.h"
#include "crypto/CryptoErrors.h"
#include "crypto/CryptoKey.h"
#include "crypto/CryptoProperties.h"

namespace pelorin {
namespace {

constexpr std::size_t kBatchBlocks = 32;  // counter/ciphertext blocks per primitive call

// out = a xor b, a word at a time; `out` may equal `a`.
inline void XorBytes(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b,
                     std::size_t length) {
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    x ^= y;
    std::memcpy(out + i, &x, 8);
  }
  for (; i < length; ++i) out[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
}

bool Overlaps(const std::uint8_t* a, std::size_t aLength, const std::uint8_t* b,
              std::size_t bLength) {
  std::less<const std::uint8_t*> before;
  return before(a, b + bLength) && before(b, a + aLength);
}

}  // namespace

TKvBuiltInSymmetricCrypto::TKvBuiltInSymmetricCrypto(const TKvSymmetricAlgorithm& algorithm,
                                                     TKvCipherMode mode, std::size_t blockSize)
    : algorithm_(algorithm), mode_(mode), blockSize_(blockSize) {}

TKvBuiltInSymmetricCrypto::~TKvBuiltInSymmetricCrypto() {
  SecureWipe(key_);
  volatile std::uint8_t* p = chain_;
  for (std::size_t i = 0; i < sizeof chain_; ++i) p[i] = 0;
  p = held_;
  for (std::size_t i = 0; i < sizeof held_; ++i) p[i] = 0;
}

std::unique_ptr<cipher::BlockCipher> TKvBuiltInSymmetricCrypto::ExpandKey(
    std::span<const std::uint8_t>) const {
  throw EKvSymmetricCryptoError(msg::kInternalException);
}
void TKvBuiltInSymmetricCrypto::StartStream(std::span<const std::uint8_t>) {}
void TKvBuiltInSymmetricCrypto::ProcessStream(const std::uint8_t*, std::uint8_t*, std::size_t) {
  throw EKvSymmetricCryptoError(msg::kInternalException);
}

void TKvBuiltInSymmetricCrypto::SetKey(const TKvCustomCryptoKey& key) {
  const ByteString& value = key.Value();
  const ByteString& iv = key.IV();
  bool ok = algorithm_.keySizes.Allows(value.size());  // the descriptor's key lengths
  if (blockSize_ != 0) {
    if (!iv.empty() && iv.size() != blockSize_) ok = false;
    const bool chained = mode_ == TKvCipherMode::kCBC || mode_ == TKvCipherMode::kCTR ||
                         mode_ == TKvCipherMode::kCFB;
    if (iv.empty() && chained) ok = false;
  }
  if (!ok) throw EKvSymmetricCryptoError(msg::kInvalidKeyMaterial);
  SecureWipe(key_);
  key_ = value;
  iv_ = iv;
  if (blockSize_ != 0 && !iv.empty()) blockSize_ = iv.size();
  keyLength_ = value.size();
  keySet_ = true;
}

void TKvBuiltInSymmetricCrypto::Start(bool encrypting) {
  if (!keySet_) throw EKvSymmetricCryptoError(msg::kInvalidKeyMaterial);
  encrypting_ = encrypting;
  started_ = false;
  heldLength_ = 0;
  auto key = AsBytes(key_);
  if (blockSize_ == 0) {
    StartStream(key);
    started_ = true;
    return;
  }
  if (blockSize_ != 8 && blockSize_ != 16) throw EKvSymmetricCryptoError(msg::kInternalException);
  try {
    cipher_ = ExpandKey(key);
  } catch (const std::invalid_argument&) {
    throw EKvSymmetricCryptoError(msg::kInvalidKeyMaterial);
  }
  if (!cipher_ || cipher_->BlockSize() != blockSize_)
    throw EKvSymmetricCryptoError(msg::kInternalException);
  std::memset(chain_, 0, sizeof chain_);
  std::memcpy(chain_, iv_.data(), std::min(iv_.size(), blockSize_));
  if (mode_ == TKvCipherMode::kCTR) heldLength_ = blockSize_;  // no keystream left over yet
  started_ = true;
}

void TKvBuiltInSymmetricCrypto::EncryptUpdate(const std::uint8_t* in, std::size_t inLength,
                                              std::uint8_t* out, std::size_t& outLength) {
  if (!started_ || !encrypting_) throw EKvSymmetricCryptoError(msg::kInternalException);
  Update(in, inLength, out, outLength);
}

void TKvBuiltInSymmetricCrypto::DecryptUpdate(const std::uint8_t* in, std::size_t inLength,
                                              std::uint8_t* out, std::size_t& outLength) {
  if (!started_ || encrypting_) throw EKvSymmetricCryptoError(msg::kInternalException);
  Update(in, inLength, out, outLength);
}

void TKvBuiltInSymmetricCrypto::Update(const std::uint8_t* in, std::size_t inLength,
                                       std::uint8_t* out, std::size_t& outLength) {
  if (mode_ == TKvCipherMode::kECB || mode_ == TKvCipherMode::kCBC)
    return UpdateWholeBlockMode(in, inLength, out, outLength);
  if (inLength == 0) {
    outLength = 0;
    return;
  }
  if (out == nullptr || outLength < inLength) throw EKvSymmetricCryptoError(msg::kBufferTooSmall);
  if (blockSize_ == 0)
    ProcessStream(in, out, inLength);
  else if (mode_ == TKvCipherMode::kCTR)
    UpdateCtr(in, inLength, out);
  else
    UpdateCfb(in, inLength, out);
  outLength = inLength;
}

// ECB and CBC: whole blocks only; a partial block is held back for the next call (and the
// last whole block too when decrypting with block padding, for the finish to strip).
void TKvBuiltInSymmetricCrypto::UpdateWholeBlockMode(const std::uint8_t* in, std::size_t inLength,
                                                     std::uint8_t* out, std::size_t& outLength) {
  const std::size_t bs = blockSize_;
  const std::size_t held = heldLength_;
  const std::size_t total = held + inLength;
  std::size_t outBlocks = total / bs;
  if (!encrypting_ && padding_ == 1 && total % bs == 0 && outBlocks > 0) --outBlocks;
  const std::size_t produce = outBlocks * bs;
  if (produce == 0) {
    if (inLength) std::memcpy(held_ + held, in, inLength);
    heldLength_ = total;
    outLength = 0;
    return;
  }
  if (out == nullptr || outLength < produce) throw EKvSymmetricCryptoError(msg::kBufferTooSmall);

  if (held == 0) {  // the usual case: straight from the caller's input to its output
    ProcessBlocks(in, out, outBlocks);
    const std::size_t tail = inLength - produce;
    if (tail) std::memcpy(held_, in + produce, tail);
    heldLength_ = tail;
    outLength = produce;
    return;
  }

  // Held-back bytes complete the first block; the output then runs `held` bytes ahead of the
  // input, so overlapping buffers get the remaining whole blocks moved into place first.
  alignas(16) std::uint8_t first[16];
  const std::size_t fill = bs - held;
  std::memcpy(first, held_, held);
  std::memcpy(first + held, in, fill);
  const std::uint8_t* rest = in + fill;
  const std::size_t restBlocks = outBlocks - 1;
  const std::size_t tail = total - produce;
  alignas(16) std::uint8_t tailBytes[16];
  std::memcpy(tailBytes, rest + restBlocks * bs, tail);
  if (restBlocks) {
    if (Overlaps(in, inLength, out, produce)) {
      std::memmove(out + bs, rest, restBlocks * bs);
      rest = out + bs;
    }
    ProcessBlocks(first, out, 1);
    ProcessBlocks(rest, out + bs, restBlocks);
  } else {
    ProcessBlocks(first, out, 1);
  }
  std::memcpy(held_, tailBytes, tail);
  heldLength_ = tail;
  outLength = produce;
}

void TKvBuiltInSymmetricCrypto::ProcessBlocks(const std::uint8_t* in, std::uint8_t* out,
                                              std::size_t blocks) {
  const std::size_t bs = blockSize_;
  if (mode_ == TKvCipherMode::kECB) {
    if (encrypting_)
      cipher_->EncryptBlocks(in, out, blocks);
    else
      cipher_->DecryptBlocks(in, out, blocks);
    return;
  }
  if (encrypting_) {  // CBC encryption is serial: each block chains on the previous ciphertext
    const std::uint8_t* previous = chain_;
    for (std::size_t i = 0; i < blocks; ++i) {
      std::uint8_t* block = out + i * bs;
      XorBytes(block, in + i * bs, previous, bs);
      cipher_->EncryptBlocks(block, block, 1);
      previous = block;
    }
    if (blocks) std::memcpy(chain_, previous, bs);
    return;
  }
  // CBC decryption in batches: D(C) goes to scratch, then P[i] = D(C[i]) ^ C[i-1] is written
  // from the last block backwards, so that with `out == in` every C[i-1] is read before it is
  // overwritten.
  alignas(16) std::uint8_t decrypted[kBatchBlocks * 16];
  alignas(16) std::uint8_t nextChain[16];
  while (blocks) {
    const std::size_t n = std::min(blocks, kBatchBlocks);
    cipher_->DecryptBlocks(in, decrypted, n);
    std::memcpy(nextChain, in + (n - 1) * bs, bs);
    for (std::size_t k = n * bs; k > bs; k -= 8) {  // 8-byte words, last to first
      std::uint64_t d, c;
      std::memcpy(&d, decrypted + k - 8, 8);
      std::memcpy(&c, in + k - 8 - bs, 8);
      d ^= c;
      std::memcpy(out + k - 8, &d, 8);
    }
    XorBytes(out, decrypted, chain_, bs);
    std::memcpy(chain_, nextChain, bs);
    in += n * bs;
    out += n * bs;
    blocks -= n;
  }
}

void TKvBuiltInSymmetricCrypto::IncrementCounter(std::uint8_t* counter) const {
  if (littleEndian_) {
    for (std::size_t i = 0; i < blockSize_; ++i)
      if (++counter[i] != 0) return;
  } else {
    for (std::size_t i = blockSize_; i-- > 0;)
      if (++counter[i] != 0) return;
  }
}

void TKvBuiltInSymmetricCrypto::CtrBlocks(const std::uint8_t* in, std::uint8_t* out,
                                          std::size_t blocks) {
  if (!littleEndian_ && cipher_->CtrXorBigEndian(chain_, in, out, blocks)) return;
  const std::size_t bs = blockSize_;
  alignas(16) std::uint8_t keystream[kBatchBlocks * 16];
  while (blocks) {
    const std::size_t n = std::min(blocks, kBatchBlocks);
    for (std::size_t k = 0; k < n; ++k) {
      std::memcpy(keystream + k * bs, chain_, bs);
      IncrementCounter(chain_);
    }
    cipher_->EncryptBlocks(keystream, keystream, n);
    XorBytes(out, in, keystream, n * bs);
    in += n * bs;
    out += n * bs;
    blocks -= n;
  }
}

void TKvBuiltInSymmetricCrypto::UpdateCtr(const std::uint8_t* in, std::size_t length,
                                          std::uint8_t* out) {
  const std::size_t bs = blockSize_;
  std::size_t done = 0;
  while (heldLength_ < bs && done < length) {  // keystream left over from the previous chunk
    out[done] = static_cast<std::uint8_t>(in[done] ^ held_[heldLength_++]);
    ++done;
  }
  const std::size_t blocks = (length - done) / bs;
  if (blocks) {
    CtrBlocks(in + done, out + done, blocks);
    done += blocks * bs;
  }
  if (done < length) {
    std::memcpy(held_, chain_, bs);
    cipher_->EncryptBlocks(held_, held_, 1);
    IncrementCounter(chain_);
    heldLength_ = length - done;
    XorBytes(out + done, in + done, held_, heldLength_);
  }
}

// Full-block CFB: the register holds the keystream block while it is being used and takes
// the ciphertext bytes in its place, so a chunk may end anywhere inside a block.
void TKvBuiltInSymmetricCrypto::UpdateCfb(const std::uint8_t* in, std::size_t length,
                                          std::uint8_t* out) {
  const std::size_t bs = blockSize_;
  std::size_t done = 0;
  while (done < length) {
    if (heldLength_ == 0) cipher_->EncryptBlocks(chain_, chain_, 1);
    if (heldLength_ == 0 && length - done >= bs) {
      if (encrypting_) {
        XorBytes(out + done, in + done, chain_, bs);
        std::memcpy(chain_, out + done, bs);
      } else {
        alignas(16) std::uint8_t cipherBlock[16];
        std::memcpy(cipherBlock, in + done, bs);
        XorBytes(out + done, in + done, chain_, bs);
        std::memcpy(chain_, cipherBlock, bs);
      }
      done += bs;
      continue;
    }
    const std::uint8_t c = in[done];
    const std::uint8_t p = static_cast<std::uint8_t>(c ^ chain_[heldLength_]);
    out[done] = p;
    chain_[heldLength_] = encrypting_ ? p : c;
    heldLength_ = (heldLength_ + 1) % bs;
    ++done;
  }
}

void TKvBuiltInSymmetricCrypto::FinalizeEncryption(std::uint8_t* out, std::size_t& outLength) {
  if (!started_ || !encrypting_) throw EKvSymmetricCryptoError(msg::kInternalException);
  Finalize(out, outLength);
}

void TKvBuiltInSymmetricCrypto::FinalizeDecryption(std::uint8_t* out, std::size_t& outLength) {
  if (!started_ || encrypting_) throw EKvSymmetricCryptoError(msg::kInternalException);
  Finalize(out, outLength);
}

void TKvBuiltInSymmetricCrypto::Finalize(std::uint8_t* out, std::size_t& outLength) {
  if (mode_ != TKvCipherMode::kECB && mode_ != TKvCipherMode::kCBC) {
    outLength = 0;
    return;
  }
  const std::size_t bs = blockSize_;
  if (padding_ == 0) {
    // Held-back bytes cannot be emitted without padding; dropping them silently would lose data.
    if (heldLength_ != 0) throw EKvSymmetricCryptoError(msg::kInvalidInputBlockSize);
    outLength = 0;
    return;
  }
  alignas(16) std::uint8_t block[16];
  if (encrypting_) {
    if (out == nullptr || outLength < bs) throw EKvSymmetricCryptoError(msg::kBufferTooSmall);
    const std::uint8_t pad = static_cast<std::uint8_t>(bs - heldLength_);
    std::memcpy(block, held_, heldLength_);
    std::memset(block + heldLength_, pad, pad);
    ProcessBlocks(block, out, 1);
    heldLength_ = 0;
    outLength = bs;
    return;
  }
  if (heldLength_ != bs) throw EKvBuiltInCryptoProviderError(msg::kInvalidPadding);
  ProcessBlocks(held_, block, 1);
  const std::uint8_t pad = block[bs - 1];
  bool valid = pad >= 1 && pad <= bs;
  for (std::size_t i = 0; valid && i < pad; ++i) valid = block[bs - 1 - i] == pad;
  if (!valid) throw EKvBuiltInCryptoProviderError(msg::kInvalidPadding);
  const std::size_t plain = bs - pad;
  if (plain > 0 && (out == nullptr || outLength < plain))
    throw EKvSymmetricCryptoError(msg::kBufferTooSmall);
  if (plain) std::memcpy(out, block, plain);
  heldLength_ = 0;
  outLength = plain;
}

ByteString TKvBuiltInSymmetricCrypto::GetProperty(std::string_view name) const {
  if (name == prop::kCtrLittleEndian) return BoolToProperty(littleEndian_);
  if (name == prop::kPaddingType) return IntToProperty(static_cast<std::uint32_t>(padding_));
  if (name == prop::kBlockSize) return IntToProperty(static_cast<std::uint32_t>(blockSize_));
  throw EKvBuiltInCryptoProviderError(Format(msg::kUnsupportedProperty, ByteString(name).c_str()));
}

void TKvBuiltInSymmetricCrypto::SetProperty(std::string_view name, std::string_view value) {
  if (name == prop::kCtrLittleEndian) {
    littleEndian_ = PropertyToBool(value, littleEndian_);
  } else if (name == prop::kPaddingType) {
    SetPadding(static_cast<int>(PropertyToInt(value, static_cast<std::uint32_t>(padding_))));
  } else {
    throw EKvBuiltInCryptoProviderError(
        Format(msg::kUnsupportedProperty, ByteString(name).c_str()));
  }
}

std::uint64_t TKvBuiltInSymmetricCrypto::EstimateOutputSize(std::uint64_t inLength,
                                                            bool encrypting) const {
  if (mode_ != TKvCipherMode::kECB && mode_ != TKvCipherMode::kCBC) return inLength;
  const std::uint64_t bs = blockSize_;
  std::uint64_t size = (inLength + bs - 1) / bs * bs;
  if (encrypting && padding_ == 1) size += bs;
  return size;
}

}  // namespace pelorin
