#pragma once
// One direction's packet cipher: a facade cipher keyed once per key set and run as one
// continuous stream over every packet (CBC chaining, CTR counter and RC4 state carry over).
// Packets are processed in place.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "crypto/SymmetricCrypto.h"
#include "ssh/QBSSHConstants.h"

namespace pelorin {

class TSSHPacketCipher {
 public:
  // `cipherIndex` is an entry of kSSHCiphers other than "none". Raises EKvSSHError
  // "Unsupported cipher" when no provider of `manager` (null: the default) has it.
  TSSHPacketCipher(int cipherIndex, std::string_view key, std::string_view iv, bool encrypt,
                   TKvCustomCryptoProviderManager* manager);

  void Process(std::uint8_t* data, std::size_t length);
  const TSSHCipherInfo& Info() const { return *info_; }
  // Whole-block mode: every processed length must be a multiple of the block.
  bool NeedsWholeBlocks() const { return info_->mode == kSSHModeCBC; }

 private:
  const TSSHCipherInfo* info_;
  bool encrypt_;
  TKvSymmetricKeyMaterial material_;
  std::unique_ptr<TKvSymmetricCrypto> cipher_;
};

}  // namespace pelorin
