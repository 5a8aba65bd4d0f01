#pragma once
// One running operation (encryption, decryption, signing, verification, hashing) inside a
// provider. Made and released by the provider, which owns it.
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/ByteString.h"

namespace pelorin {

class TKvCustomCryptoProvider;

class TKvCustomCryptoContext {
 public:
  explicit TKvCustomCryptoContext(TKvCustomCryptoProvider* provider) : provider_(provider) {}
  TKvCustomCryptoContext(const TKvCustomCryptoContext&) = delete;
  TKvCustomCryptoContext& operator=(const TKvCustomCryptoContext&) = delete;
  virtual ~TKvCustomCryptoContext() = default;

  TKvCustomCryptoProvider* Provider() const { return provider_; }

  virtual int Algorithm() const = 0;
  virtual int AlgorithmClass() const = 0;
  virtual int KeySize() const = 0;    // bits
  virtual void SetKeySize(int bits);  // read-only: raises
  virtual int BlockSize() const = 0;  // bytes; ciphers only
  virtual void SetBlockSize(int size);
  virtual int DigestSize() const = 0;  // bits; hash contexts only
  virtual void SetDigestSize(int bits);
  virtual int Mode() const = 0;  // facade mode number
  virtual void SetMode(int mode);
  virtual int Padding() const = 0;
  virtual void SetPadding(int padding) = 0;
  virtual ByteString GetProperty(std::string_view name) const = 0;
  virtual void SetProperty(std::string_view name, std::string_view value) = 0;
  virtual std::unique_ptr<TKvCustomCryptoContext> Clone() const;
  virtual std::uint64_t EstimateOutputSize(std::uint64_t inLength) const = 0;

 private:
  TKvCustomCryptoProvider* provider_;
};

}  // namespace pelorin
