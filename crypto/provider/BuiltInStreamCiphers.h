#pragma once
// Stream-cipher engine classes of the built-in provider: RC4 with an optional keystream
// skip, and the identity cipher (output = input).
#include <cstdint>
#include <optional>

#include "crypto/provider/BuiltInSymmetricCrypto.h"

namespace pelorin {

class TKvBuiltInRC4SymmetricCrypto final : public TKvBuiltInSymmetricCrypto {
 public:
  TKvBuiltInRC4SymmetricCrypto(const TKvSymmetricAlgorithm& algorithm, TKvCipherMode mode);

  // "skip-keystream-bytes": written before the start, or after it while no byte has been
  // processed yet (the keystream is then restarted with the skip applied).
  ByteString GetProperty(std::string_view name) const override;
  void SetProperty(std::string_view name, std::string_view value) override;

 protected:
  void StartStream(std::span<const std::uint8_t> key) override;
  void ProcessStream(const std::uint8_t* in, std::uint8_t* out, std::size_t length) override;

 private:
  std::optional<cipher::Rc4> rc4_;
  std::uint32_t skip_ = 0;
  bool touched_ = false;  // bytes processed since the start
};

class TKvBuiltInIdentitySymmetricCrypto final : public TKvBuiltInSymmetricCrypto {
 public:
  TKvBuiltInIdentitySymmetricCrypto(const TKvSymmetricAlgorithm& algorithm, TKvCipherMode mode);

 protected:
  void ProcessStream(const std::uint8_t* in, std::uint8_t* out, std::size_t length) override;
};

}  // namespace pelorin
