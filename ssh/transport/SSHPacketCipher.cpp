/*
 * Builds one direction's packet cipher from its kSSHCiphers entry. The key and IV are cut to the
 * table's lengths, an instance comes from the crypto factory of the given manager, and it is
 * started once for encryption or decryption, so Process continues the same stream on every call.
 */
#include "ssh/transport/SSHPacketCipher.h"

#include "crypto/AlgorithmIds.h"
#include "ssh/SSHError.h"

namespace pelorin {

TSSHPacketCipher::TSSHPacketCipher(int cipherIndex, std::string_view key, std::string_view iv,
                                   bool encrypt, TKvCustomCryptoProviderManager* manager)
    : info_(&kSSHCiphers.at(static_cast<std::size_t>(cipherIndex))),
      encrypt_(encrypt),
      material_(manager, nullptr) {
  if (info_->algorithm == 0) throw EKvSSHError(std::string(SUnsupportedCipher));
  material_.SetKey(key.substr(0, static_cast<std::size_t>(info_->keyLength)));
  // Stream-mode entries take no IV; the others use one block's worth.
  if (info_->mode != kSSHModeStream)
    material_.SetIV(iv.substr(0, static_cast<std::size_t>(info_->blockLength)));
  try {
    cipher_ = TKvSymmetricCryptoFactory(manager).CreateInstance(info_->algorithm, info_->mode);
  } catch (const EHalvorkitError&) {
    cipher_.reset();  // no provider has it: reported as an unsupported cipher below
  }
  if (!cipher_) throw EKvSSHError(std::string(SUnsupportedCipher));
  if (auto* rc4 = dynamic_cast<TKvRC4SymmetricCrypto*>(cipher_.get()))
    rc4->SetSkipKeystreamBytes(info_->skipKeystream);
  // SSH framing already pads packets, so the cipher adds no padding.
  cipher_->SetPadding(kPaddingNone);
  cipher_->SetKeyMaterial(&material_);
  if (encrypt_)
    cipher_->BeginEncryption();
  else
    cipher_->BeginDecryption();
}

void TSSHPacketCipher::Process(std::uint8_t* data, std::size_t length) {
  // Empty input returns before the cipher is called.
  if (length == 0) return;
  std::size_t outLength = length;
  if (encrypt_)
    cipher_->EncryptChunk(data, length, data, outLength);
  else
    cipher_->DecryptChunk(data, length, data, outLength);
}

}  // namespace pelorin
