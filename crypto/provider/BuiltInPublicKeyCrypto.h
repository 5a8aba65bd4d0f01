#pragma once
// Extension point for the public-key engines of the built-in provider (RSA, DSA, ...).
// The provider's public-key contexts spool the input and hand it to one of these engines;
// the key classes and engines are made through the two functions at the end of this file,
// implemented in BuiltInPublicKeyRegistry.cpp.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/ByteString.h"
#include "crypto/CryptoKey.h"

namespace pelorin {

class TKvBuiltInCryptoProvider;

// Engine operations as the provider numbers them when it asks for sizes and runs.
enum class TKvPublicKeyOperation {
  kEncrypt = 0,
  kDecrypt = 1,
  kSign = 2,
  kSignDetached = 3,
  kVerify = 4,
  kVerifyDetached = 5
};

class TKvBuiltInPublicKeyCrypto {
 public:
  virtual ~TKvBuiltInPublicKeyCrypto() = default;

  // The key object stays owned by its provider.
  virtual void SetKey(TKvCustomCryptoKey* key) = 0;
  virtual int KeyBits() const = 0;
  virtual void SetDetached(bool detached) = 0;
  virtual ByteString GetProperty(std::string_view name) const = 0;
  virtual void SetProperty(std::string_view name, std::string_view value) = 0;
  // Output bytes the operation needs for `input` (the spool).
  virtual std::uint64_t EstimateOutputSize(TKvPublicKeyOperation operation,
                                           std::string_view input) = 0;
  // Encrypt, decrypt, sign and attached verify (which recovers the message) over the spool;
  // returns the bytes written to `out` (room is at least the estimate).
  virtual std::size_t Run(TKvPublicKeyOperation operation, std::string_view input,
                          std::uint8_t* out, std::size_t room) = 0;
  // Verification result: 0 valid, 1 invalid. Detached: `input` is the data and `signature`
  // the signature; attached: `input` is the signed message.
  virtual int Verify(std::string_view input, std::string_view signature) = 0;
};

// Built-in key object for a public-key id (0x7401-0x740A, 0x740C), or null when no engine is built.
std::unique_ptr<TKvCustomCryptoKey> NewBuiltInPublicKey(TKvBuiltInCryptoProvider& provider,
                                                        int algorithm);
// Engine for a public-key id, or null when no engine is built.
std::unique_ptr<TKvBuiltInPublicKeyCrypto> NewBuiltInPublicKeyEngine(int algorithm);

}  // namespace pelorin
