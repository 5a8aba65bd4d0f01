#include "crypto/provider/BuiltInStreamCiphers.h"

#include <cstring>

#include "core/Error.h"
#include "crypto/CryptoErrors.h"
#include "crypto/CryptoProperties.h"

namespace pelorin {

std::unique_ptr<TKvBuiltInSymmetricCrypto> NewBuiltInRC4Engine(
    const TKvSymmetricAlgorithm& algorithm, TKvCipherMode mode) {
  return std::make_unique<TKvBuiltInRC4SymmetricCrypto>(algorithm, mode);
}

TKvBuiltInRC4SymmetricCrypto::TKvBuiltInRC4SymmetricCrypto(const TKvSymmetricAlgorithm& algorithm,
                                                           TKvCipherMode mode)
    : TKvBuiltInSymmetricCrypto(algorithm, mode, 0) {}

void TKvBuiltInRC4SymmetricCrypto::StartStream(std::span<const std::uint8_t> key) {
  rc4_.emplace(key);
  // Discard the first `skip_` keystream bytes (RFC 4345 uses 1536).
  std::uint8_t scratch[256];
  for (std::uint32_t left = skip_; left > 0;) {
    const std::size_t n = left < sizeof scratch ? left : sizeof scratch;
    std::memset(scratch, 0, n);
    rc4_->Process(scratch, scratch, n);
    left -= static_cast<std::uint32_t>(n);
  }
  touched_ = false;
}

void TKvBuiltInRC4SymmetricCrypto::ProcessStream(const std::uint8_t* in, std::uint8_t* out,
                                                 std::size_t length) {
  rc4_->Process(in, out, length);
  touched_ = true;
}

ByteString TKvBuiltInRC4SymmetricCrypto::GetProperty(std::string_view name) const {
  if (name == prop::kSkipKeystreamBytes) return IntToProperty(skip_);
  return TKvBuiltInSymmetricCrypto::GetProperty(name);
}

void TKvBuiltInRC4SymmetricCrypto::SetProperty(std::string_view name, std::string_view value) {
  if (name != prop::kSkipKeystreamBytes) return TKvBuiltInSymmetricCrypto::SetProperty(name, value);
  const std::uint32_t skip = PropertyToInt(value, skip_);
  if (skip == skip_) return;
  if (Started() && touched_) throw EKvBuiltInCryptoProviderError(msg::kInvalidPropertyValue);
  skip_ = skip;
  if (Started()) StartStream(AsBytes(KeyValue()));  // restart the untouched keystream with the skip
}

std::unique_ptr<TKvBuiltInSymmetricCrypto> NewBuiltInIdentityEngine(
    const TKvSymmetricAlgorithm& algorithm, TKvCipherMode mode) {
  return std::make_unique<TKvBuiltInIdentitySymmetricCrypto>(algorithm, mode);
}

TKvBuiltInIdentitySymmetricCrypto::TKvBuiltInIdentitySymmetricCrypto(
    const TKvSymmetricAlgorithm& algorithm, TKvCipherMode mode)
    : TKvBuiltInSymmetricCrypto(algorithm, mode, 0) {}

void TKvBuiltInIdentitySymmetricCrypto::ProcessStream(const std::uint8_t* in, std::uint8_t* out,
                                                      std::size_t length) {
  if (in != out) std::memmove(out, in, length);
}

}  // namespace pelorin
