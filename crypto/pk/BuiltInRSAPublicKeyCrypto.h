#pragma once
// The built-in RSA engine: PKCS #1 v1.5 signatures (detached only) and encryption, and OAEP
// encryption, chosen by "alg-scheme"; a hash id of 0x710B selects the combined MD5+SHA-1
// digest of the SSL scheme.
#include "crypto/pk/BuiltInPublicKeyEngine.h"
#include "crypto/pk/BuiltInPublicKeys.h"
#include "crypto/pk/RsaSignature.h"

namespace pelorin {

class TKvBuiltInRSAPublicKeyCrypto final : public TKvBuiltInPublicKeyEngine {
 public:
  void SetKey(TKvCustomCryptoKey* key) override;
  int KeyBits() const override;
  std::uint64_t EstimateOutputSize(TKvPublicKeyOperation operation,
                                   std::string_view input) override;
  std::size_t Run(TKvPublicKeyOperation operation, std::string_view input, std::uint8_t* out,
                  std::size_t room) override;
  int Verify(std::string_view input, std::string_view signature) override;

 private:
  const pk::TRsaNumbers& Numbers() const;
  pk::TRsaSignatureOptions SignatureOptions() const;

  TKvBuiltInRSAKey* key_ = nullptr;
};

}  // namespace pelorin
