#pragma once
// What the engine keeps while one key exchange runs: the message it waits for next, the
// client's Diffie-Hellman half, the group and request values of a group exchange, the
// server's host key and transient key, and the exchange hash and shared secret between the
// verification and the keys' installation. One object per exchange; a new KEXINIT replaces it.
#include <cstdint>
#include <memory>

#include "core/ByteString.h"
#include "ssh/QBSSHClient.h"
#include "ssh/keys/QBSSHKeyStorage.h"
#include "ssh/kex/SSHKeyExchange.h"

namespace pelorin {

struct TSSHKeyExchangeState {
  int Method = 0;               // negotiated key-exchange index
  std::uint8_t Expected = 0;    // next key-exchange message number; 0: none expected
  bool Verified = false;        // the server's signature over H was good
  std::unique_ptr<TSSHDiffieHellman> DiffieHellman;
  ByteString P, G;              // group exchange: the group as received
  ByteString Curve25519Private; // curve25519: our scalar and public value Q_C
  ByteString Curve25519Public;
  ByteString HostKeyBlob;       // K_S
  TKvSSHKey HostKey;            // the key read from K_S (RSA exchange: kept until DONE)
  ByteString TransientKey;      // K_T
  ByteString EncryptedSecret;   // RSA exchange
  ByteString ExchangeHash;      // pending H
  ByteString SecretMpint;       // pending K (mpint field)
  TSSHDirectionKeys Incoming;   // re-exchange: the server's new keys, for its NEWKEYS

  ~TSSHKeyExchangeState() {
    for (ByteString* s : {&SecretMpint, &Curve25519Private, &Incoming.Key, &Incoming.IV, &Incoming.MacKey}) SecureWipe(*s);
  }
};

}  // namespace pelorin
