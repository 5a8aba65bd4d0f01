#pragma once
// One direction's packet MAC under one key set: HMAC over uint32 sequence ‖ packet, or UMAC
// over the packet with the sequence number as 64-bit nonce, cut to the SSH MAC length.
// The hash object is reset after every packet, so steady-state use allocates nothing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/ByteString.h"
#include "crypto/HashFunction.h"
#include "ssh/QBSSHConstants.h"

namespace pelorin {

class TSSHPacketMac {
 public:
  // `macIndex` is an entry of kSSHMacs other than "none". Raises EKvSSHError
  // "Unsupported cipher" when no provider has the MAC.
  TSSHPacketMac(int macIndex, std::string_view key, TKvCustomCryptoProviderManager* manager);

  std::size_t Length() const { return static_cast<std::size_t>(info_->macLength); }
  const TSSHMacInfo& Info() const { return *info_; }

  // Writes Length() bytes to `out`: the MAC of `first` followed by `second`.
  void Compute(std::uint32_t sequence, std::string_view first, std::string_view second,
               std::uint8_t* out);

 private:
  const TSSHMacInfo* info_;
  TKvHMACKeyMaterial material_;
  std::unique_ptr<TKvHashFunction> hash_;
  ByteString tag_;
};

}  // namespace pelorin
