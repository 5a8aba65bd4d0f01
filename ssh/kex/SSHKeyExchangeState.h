#pragma once
// What the engine keeps while one key exchange runs: the negotiated method's object (which
// holds that method's own state: its half of the secret, K_S, H and K), whether the server's
// signature over H was good, and on a re-exchange the server's new keys until its NEWKEYS.
// One object per exchange; a new KEXINIT replaces it.
#include <memory>

#include "ssh/QBSSHClient.h"
#include "ssh/kex/SSHKexMethod.h"

namespace pelorin {

struct TSSHKeyExchangeState {
  std::unique_ptr<TSSHKexMethod> Method;  // from the negotiated row's factory
  bool Verified = false;                  // the server's signature over H was good
  TSSHDirectionKeys Incoming;             // re-exchange: the server's new keys, for its NEWKEYS

  ~TSSHKeyExchangeState() {
    for (ByteString* s : {&Incoming.Key, &Incoming.IV, &Incoming.MacKey}) SecureWipe(*s);
  }
};

}  // namespace pelorin
