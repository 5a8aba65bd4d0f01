#pragma once
// The transport state of one direction of a session: its sequence number and the cipher,
// MAC and compression method of its current keys.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ssh/QBSSHConstants.h"

namespace pelorin {

class TSSHPacketCipher;
class TSSHPacketMac;
class TSSHPacketAead;

struct TSSHPacketDirection {
  std::uint32_t sequence = 0;
  std::unique_ptr<TSSHPacketCipher> cipher;  // null: none
  std::unique_ptr<TSSHPacketMac> mac;        // null: none
  std::unique_ptr<TSSHPacketAead> aead;  // an authenticated cipher (then cipher and mac are null)
  bool etm = false;                      // encrypt-then-MAC
  std::size_t block = 8;
  std::size_t macLength = 0;
  int compression = SSH_CMP_NONE;

  // Under keys, authenticated ciphers and encrypt-then-MAC keep the 4-byte length field
  // apart from the rest of the packet.
  bool LengthApart(bool keysInForce) const { return keysInForce && (aead || etm); }
};

}  // namespace pelorin
