#pragma once
// AEAD engines of the built-in provider: AES in GCM mode (ids 0x7005-0x7007 with the GCM
// mode) and ChaCha20-Poly1305 (0x7024). The nonce comes from the "aead-nonce" property (or
// the key object's IV when none is given), the tag size from "aead-tag-size" (16 by default),
// the associated data from "aead-associated-data". Both directions work on the whole message:
// the chunks are gathered and the finish seals them into ciphertext followed by the tag, or
// checks the tag over ciphertext-and-tag input and only then writes the plaintext. A wrong tag
// raises "Authentication tag mismatch" with nothing written.
#include <memory>
#include <vector>

#include "crypto/provider/BuiltInSymmetricCrypto.h"

namespace pelorin {

namespace aead {
class AesGcm;
class ChaCha20Poly1305;
}  // namespace aead

class TKvBuiltInAeadSymmetricCrypto final : public TKvBuiltInSymmetricCrypto {
 public:
  TKvBuiltInAeadSymmetricCrypto(const TKvSymmetricAlgorithm& algorithm, TKvCipherMode mode);
  ~TKvBuiltInAeadSymmetricCrypto() override;

  void EncryptUpdate(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out,
                     std::size_t& outLength) override;
  void DecryptUpdate(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out,
                     std::size_t& outLength) override;
  void FinalizeEncryption(std::uint8_t* out, std::size_t& outLength) override;
  void FinalizeDecryption(std::uint8_t* out, std::size_t& outLength) override;
  std::uint64_t EstimateOutputSize(std::uint64_t inLength, bool encrypting) const override;

  ByteString GetProperty(std::string_view name) const override;
  void SetProperty(std::string_view name, std::string_view value) override;

 protected:
  void StartStream(std::span<const std::uint8_t> key) override;

 private:
  void Gather(const std::uint8_t* in, std::size_t inLength, std::size_t& outLength);
  void WipeGathered();

  bool chacha_;
  std::unique_ptr<aead::AesGcm> gcm_;
  std::unique_ptr<aead::ChaCha20Poly1305> chachaPoly_;
  ByteString nonce_, associatedData_;
  std::size_t tagSize_ = 16;
  std::vector<std::uint8_t> gathered_;
};

}  // namespace pelorin
