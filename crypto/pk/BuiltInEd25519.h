#pragma once
// Ed25519 (0x740C) in the built-in provider: the key object holds the 32-byte public key
// ("ed25519-public", also ImportPublic/ExportPublic as the raw 32 bytes) and optionally the
// 32-byte private seed ("ed25519-seed", which also sets the public key); the engine signs and
// verifies detached, over the message itself (Ed25519 hashes internally, so "input-is-hash"
// is refused).
#include <string_view>

#include "crypto/pk/BuiltInPublicKeyEngine.h"
#include "crypto/pk/BuiltInPublicKeys.h"

namespace pelorin {

namespace prop {
inline constexpr std::string_view kEd25519Public = "ed25519-public@pelorin.dev";
inline constexpr std::string_view kEd25519Seed = "ed25519-seed@pelorin.dev";
}  // namespace prop

class TKvBuiltInEd25519Key final : public TKvBuiltInPublicKeyBase {
 public:
  using TKvBuiltInPublicKeyBase::TKvBuiltInPublicKeyBase;
  ~TKvBuiltInEd25519Key() override { Reset(); }

  const ByteString& PublicKey() const { return public_; }
  const ByteString& Seed() const { return seed_; }

  bool IsPublic() const override { return public_.size() == 32; }
  bool IsSecret() const override { return seed_.size() == 32; }
  int Bits() const override { return IsPublic() ? 256 : 0; }
  int Algorithm() const override;
  void Reset() override;
  // A fresh seed from the process-wide generator (bits must be 256 or 0).
  void Generate(int bits) override;
  void ImportPublic(std::string_view blob) override;
  ByteString ExportPublic() const override;
  std::unique_ptr<TKvCustomCryptoKey> Clone() const override;
  void ClearPublic() override { Reset(); }
  void ClearSecret() override;
  ByteString GetProperty(std::string_view name) const override;
  void SetProperty(std::string_view name, std::string_view value) override;
  bool Equals(const TKvCustomCryptoKey& other) const override;

 private:
  ByteString public_, seed_;
};

class TKvBuiltInEd25519PublicKeyCrypto final : public TKvBuiltInPublicKeyEngine {
 public:
  void SetKey(TKvCustomCryptoKey* key) override;
  int KeyBits() const override;
  std::uint64_t EstimateOutputSize(TKvPublicKeyOperation operation,
                                   std::string_view input) override;
  std::size_t Run(TKvPublicKeyOperation operation, std::string_view input, std::uint8_t* out,
                  std::size_t room) override;
  int Verify(std::string_view input, std::string_view signature) override;

 private:
  TKvBuiltInEd25519Key* key_ = nullptr;
};

}  // namespace pelorin
