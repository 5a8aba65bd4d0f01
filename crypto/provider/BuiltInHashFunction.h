#pragma once
// Hash and MAC engine of the built-in provider: plain digests, HMAC (RFC 2104) over them,
// and UMAC. A finished engine starts the next message on its next use with the same key;
// HMAC pads and UMAC key derivation are computed once per key.
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "core/ByteString.h"
#include "crypto/hash/Digest.h"
#include "crypto/hash/UMAC.h"

namespace pelorin {

class TKvCustomCryptoKey;
class TKvRelativeDistinguishedName;

class TKvBuiltInHashFunction {
 public:
  // Raises EKvHashFunctionUnsupportedError "Unsupported algorithm (%d)" for an id without a
  // size or an implementation, EKvHashFunctionError "Invalid key material" for an HMAC or
  // UMAC id without a built-in MAC key. `key` is not owned.
  TKvBuiltInHashFunction(int algorithm, TKvCustomCryptoKey* key,
                         const TKvRelativeDistinguishedName* params);
  TKvBuiltInHashFunction(const TKvBuiltInHashFunction& other);
  TKvBuiltInHashFunction& operator=(const TKvBuiltInHashFunction&) = delete;
  ~TKvBuiltInHashFunction();

  // True when the engine implements the id (digest, HMAC or UMAC).
  static bool IsImplemented(int algorithm);
  // Size table lookup in bits; EKvHashFunctionUnsupportedError for an id without entry.
  static int DigestSizeBits(int algorithm);

  int Algorithm() const { return algorithm_; }
  std::size_t DigestSize() const { return digestSize_; }

  void Update(const void* data, std::size_t length);
  // The digest, full-length HMAC or UMAC tag (the nonce is the key object's IV).
  void Finish(ByteString& out);
  std::unique_ptr<TKvBuiltInHashFunction> Clone() const;
  // Starts a new message, picking up a changed key value.
  void Restart();
  // Called when the key object goes; a MAC then refuses to finish.
  void ForgetKey(const TKvCustomCryptoKey* key);
  // Accepted for the GOST parameter sets only; no built-in engine has them, so ignored.
  void SetProperty(std::string_view, std::string_view) {}

 private:
  enum class Kind { kDigest, kHMAC, kUMAC };
  void StartHMAC();
  void StartUMAC();
  void RequireKey() const;

  int algorithm_;
  Kind kind_;
  TDigest::Kind digestKind_ = TDigest::kSHA1;
  std::size_t digestSize_ = 0;
  std::size_t blockSize_ = 64;  // HMAC block: 128 for SHA-384/512
  TKvCustomCryptoKey* key_;
  std::optional<TDigest> running_;
  std::optional<TDigest> innerStart_;  // HMAC: digest after the inner pad
  std::optional<TDigest> outerStart_;  // HMAC: digest after the outer pad
  ByteString keyInUse_;                // the (possibly shortened) key the state was built from
  std::unique_ptr<TKvUMAC> umac_;
  bool dirty_ = false;     // data fed since the start of the message
  bool finished_ = false;  // the message is finished; next use starts a new one
};

}  // namespace pelorin
