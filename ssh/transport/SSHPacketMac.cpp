/*
 * Computes the SSH MAC of a packet given as two views, for either HMAC or UMAC entries of
 * kSSHMacs, and resets the hash object afterwards so that the next packet starts fresh.
 */
#include "ssh/transport/SSHPacketMac.h"

#include <cstring>

#include "core/ByteOrder.h"
#include "ssh/SSHError.h"

namespace pelorin {

TSSHPacketMac::TSSHPacketMac(int macIndex, std::string_view key,
                             TKvCustomCryptoProviderManager* manager)
    : info_(&kSSHMacs.at(static_cast<std::size_t>(macIndex))), material_(manager, nullptr) {
  if (info_->algorithm == 0) throw EKvSSHError(std::string(SUnsupportedCipher));
  material_.SetKey(key.substr(0, static_cast<std::size_t>(info_->keyLength)));
  if (info_->umac) material_.SetIV(std::string_view("\0\0\0\0\0\0\0\0", 8));
  try {
    hash_ = std::make_unique<TKvHashFunction>(info_->algorithm, nullptr, manager, &material_);
  } catch (const EHalvorkitError&) {
    throw EKvSSHError(std::string(SUnsupportedCipher));
  }
  tag_.reserve(64);
}

void TSSHPacketMac::Compute(std::uint32_t sequence, std::string_view first, std::string_view second,
                            std::uint8_t* out) {
  std::uint8_t nonce[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  // Sequence 7 gives the nonce 00 00 00 00 00 00 00 07; HMAC hashes only its last four bytes,
  // while UMAC uses all eight as its IV.
  StoreBe32(nonce + 4, sequence);
  if (info_->umac) {
    hash_->Update(first);
    hash_->Update(second);
    material_.SetIV(std::string_view(reinterpret_cast<const char*>(nonce), 8));
  } else {
    hash_->Update(nonce + 4, 4);
    hash_->Update(first);
    hash_->Update(second);
  }
  hash_->Finish(tag_);
  hash_->Reset();
  // A tag shorter than the SSH MAC length is an error, and a longer one is cut to Length().
  if (tag_.size() < Length()) throw EKvSSHError(std::string(SInvalidMAC));
  std::memcpy(out, tag_.data(), Length());
}

}  // namespace pelorin
