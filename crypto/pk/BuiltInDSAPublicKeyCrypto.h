#pragma once
// The built-in DSA engine: detached signing and verification over the digest of the input
// (SHA-1 unless "hash-algorithm" says otherwise, or the input itself with "input-is-hash"),
// with the (r, s) pair in DER.
#include "crypto/pk/BuiltInPublicKeyEngine.h"
#include "crypto/pk/BuiltInPublicKeys.h"

namespace pelorin {

class TKvBuiltInDSAPublicKeyCrypto final : public TKvBuiltInPublicKeyEngine {
 public:
  void SetKey(TKvCustomCryptoKey* key) override;
  int KeyBits() const override;
  std::uint64_t EstimateOutputSize(TKvPublicKeyOperation operation,
                                   std::string_view input) override;
  std::size_t Run(TKvPublicKeyOperation operation, std::string_view input, std::uint8_t* out,
                  std::size_t room) override;
  int Verify(std::string_view input, std::string_view signature) override;

 private:
  const pk::TDsaNumbers& Numbers() const;

  TKvBuiltInDSAKey* key_ = nullptr;
};

}  // namespace pelorin
