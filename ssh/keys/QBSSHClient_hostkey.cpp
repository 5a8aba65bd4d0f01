// The owner's decision on the server's host key: the key becomes the last server host key,
// then TrustedKeys and OnKeyValidate decide (ValidateHostKey holds the rules, including the
// exception raised when neither is set, which leaves DataAvailable without a DISCONNECT).
#include "ssh/QBSSHClient.h"
#include "ssh/keys/QBSSHKeyStorage.h"
#include "ssh/keys/SSHHostKey.h"

namespace pelorin {

bool TKvSSHClient::HostKeyAccepted(TKvSSHKey& key) {
  key.AssignTo(ServerKey());
  TSSHHostKeyValidator handler;
  if (OnKeyValidate)
    handler = [this](TKvSSHKey& k, bool& validate) { OnKeyValidate(*this, k, validate); };
  return ValidateHostKey(key, TrustedKeys(), handler);
}

}  // namespace pelorin
