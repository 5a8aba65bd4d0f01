#pragma once
// A running operation of the built-in provider: a symmetric, public-key or hash/MAC engine,
// the spool of public-key input, the algorithm and the operation code.
#include <memory>

#include "crypto/CryptoContext.h"
#include "crypto/provider/BuiltInHashFunction.h"
#include "crypto/provider/BuiltInPublicKeyCrypto.h"
#include "crypto/provider/BuiltInSymmetricCrypto.h"

namespace pelorin {

class TKvBuiltInCryptoContext final : public TKvCustomCryptoContext {
 public:
  enum Kind { kSymmetric = 1, kPublicKey = 2, kHash = 3 };

  TKvBuiltInCryptoContext(TKvCustomCryptoProvider* provider, int algorithm, int operation,
                          std::unique_ptr<TKvBuiltInSymmetricCrypto> engine);
  TKvBuiltInCryptoContext(TKvCustomCryptoProvider* provider, int algorithm, int operation,
                          std::unique_ptr<TKvBuiltInPublicKeyCrypto> engine);
  TKvBuiltInCryptoContext(TKvCustomCryptoProvider* provider, int algorithm,
                          std::unique_ptr<TKvBuiltInHashFunction> engine);

  Kind GetKind() const { return kind_; }
  int Operation() const { return operation_; }
  TKvBuiltInSymmetricCrypto& Symmetric() const { return *symmetric_; }
  TKvBuiltInPublicKeyCrypto& PublicKey() const { return *publicKey_; }
  TKvBuiltInHashFunction& Hash() const { return *hash_; }
  ByteString& Spool() { return spool_; }

  int Algorithm() const override { return algorithm_; }
  int AlgorithmClass() const override;
  int KeySize() const override;
  int BlockSize() const override;
  int DigestSize() const override;
  int Mode() const override;
  int Padding() const override;
  void SetPadding(int padding) override;
  ByteString GetProperty(std::string_view name) const override;
  void SetProperty(std::string_view name, std::string_view value) override;
  std::unique_ptr<TKvCustomCryptoContext> Clone() const override;
  std::uint64_t EstimateOutputSize(std::uint64_t inLength) const override;

 private:
  Kind kind_;
  int algorithm_;
  int operation_;
  std::unique_ptr<TKvBuiltInSymmetricCrypto> symmetric_;
  std::unique_ptr<TKvBuiltInPublicKeyCrypto> publicKey_;
  std::unique_ptr<TKvBuiltInHashFunction> hash_;
  ByteString spool_;
};

}  // namespace pelorin
