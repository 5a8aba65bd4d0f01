#pragma once
// Digest and MAC facades. Calling order of the SSH engine for a MAC:
//   TKvHMACKeyMaterial material(manager);
//   material.SetKey(macKey);
//   material.SetIV(nonce8);                         // UMAC only, before creating the hash
//   TKvHashFunction mac(algorithm, nullptr, manager, &material);
//   mac.Update(seq, 4); mac.Update(packet, n);     // HMAC: sequence number first
//   mac.Finish(tag);                                 // full length; cut to the SSH MAC length
// For a stream of packets under one key, Reset() after Finish starts the next message without
// re-deriving the key (set the UMAC nonce with SetIV before Finish).
#include <cstddef>
#include <string_view>

#include "core/ByteString.h"
#include "crypto/KeyMaterial.h"

namespace pelorin {

class TKvCustomCryptoContext;
class TKvRelativeDistinguishedName;

// MAC key (value) and nonce (IV, UMAC) on the provider the default manager picks for
// creating a generic MAC key (0x7308), or on `provider` when given.
class TKvHMACKeyMaterial : public TKvKeyMaterial {
 public:
  explicit TKvHMACKeyMaterial(TKvCustomCryptoProviderManager* manager = nullptr,
                              TKvCustomCryptoProvider* provider = nullptr);

  void SetKey(std::string_view key);
  void SetIV(std::string_view nonce);
  ByteString GetKey() const;
  ByteString GetIV() const;
};

class TKvHashFunction : public TKvCustomCrypto {
 public:
  // Without a provider, `manager` (the default manager when null) picks one for hashing.
  explicit TKvHashFunction(int algorithm, TKvCustomCryptoProvider* provider = nullptr);
  TKvHashFunction(int algorithm, TKvCustomCryptoProvider* provider,
                  TKvCustomCryptoProviderManager* manager,
                  const TKvRelativeDistinguishedName& params);
  // For MACs: `keyMaterial` (not owned) must outlive this object.
  TKvHashFunction(int algorithm, TKvCustomCryptoProvider* provider,
                  TKvCustomCryptoProviderManager* manager, TKvKeyMaterial* keyMaterial);
  ~TKvHashFunction() override;

  int Algorithm() const { return algorithm_; }
  TKvCustomCryptoProvider* Provider() const { return provider_; }

  void Update(const void* data, std::size_t length);
  void Update(std::string_view data) { Update(data.data(), data.size()); }
  // The digest or full-length MAC. The second form reuses `out`'s storage (no allocation
  // once it has room).
  ByteString Finish();
  void Finish(ByteString& out);
  // Starts a new message with the same algorithm and key.
  void Reset();

  // Digest/MAC length in bytes.
  std::size_t DigestSize() const;

  // True when an enabled provider of the default manager supports the algorithm.
  static bool IsAlgorithmSupported(int algorithm);
  // Digest size in bits (the provider's "digest-size" property).
  static int GetDigestSize(int algorithm);

 private:
  void Open(const TKvRelativeDistinguishedName* params);

  int algorithm_;
  TKvCustomCryptoProvider* provider_ = nullptr;
  TKvCustomCryptoProviderManager* manager_ = nullptr;
  TKvKeyMaterial* keyMaterial_ = nullptr;
  TKvCustomCryptoContext* context_ = nullptr;
};

}  // namespace pelorin
