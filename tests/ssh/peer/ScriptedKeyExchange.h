#pragma once
// The server's half of the Diffie-Hellman key exchanges for the scripted peer: it answers the
// client's KEXDH_INIT or KEX_DH_GEX_INIT with a reply signed by a host key the test holds,
// and can spoil any part of that reply (f, K_S, the signature) to drive the failure paths.
// The session keys it derives are the ones the client must derive.
#include <functional>
#include <optional>
#include <string_view>

#include "core/ByteString.h"
#include "ssh/QBSSHClient.h"
#include "ssh/kex/SSHKeyExchange.h"
#include "ssh/keys/QBSSHKeyStorage.h"

namespace pelorin::testing {

// Ways to spoil one reply.
struct TScriptedReplyFaults {
  std::optional<ByteString> f;            // sent instead of the server's f (magnitude)
  std::optional<ByteString> hostKeyBlob;  // sent as K_S instead of the host key's blob
  bool bareDsaSignature = false;          // a DSA signature as bare r || s (40 bytes)
  std::function<void(ByteString& signatureBlob)> signature;  // edits the signature field
};

class TScriptedServerKex {
 public:
  // `hostKey` is a private RSA or DSA key.
  explicit TScriptedServerKex(const TKvSSHKey& hostKey) : hostKey_(hostKey) {}

  // SSH_MSG_KEXDH_REPLY for the client's SSH_MSG_KEXDH_INIT in a fixed-group exchange.
  ByteString FixedGroupReply(const TKvSSHClient& client, std::string_view kexdhInit,
                             const TSSHDHGroup& group, const TScriptedReplyFaults& faults = {});
  // SSH_MSG_KEX_DH_GEX_GROUP with p and g (magnitudes).
  static ByteString GroupMessage(std::string_view p, std::string_view g);
  // SSH_MSG_KEX_DH_GEX_REPLY for the client's SSH_MSG_KEX_DH_GEX_INIT, `group` being the
  // one sent with GroupMessage.
  ByteString GroupExchangeReply(const TKvSSHClient& client, std::string_view gexInit,
                                const TSSHDHGroup& group, const TScriptedReplyFaults& faults = {});

  // The exchange hash and K of the last reply.
  const ByteString& H() const { return h_; }
  const ByteString& KMpint() const { return k_; }
  // The keys of the last reply for the algorithms the client negotiated; `sessionId` is the
  // client's (H itself for a first exchange).
  void SessionKeys(const TKvSSHClient& client, std::string_view sessionId, TSSHDirectionKeys& c2s,
                   TSSHDirectionKeys& s2c) const;

 private:
  ByteString Reply(std::uint8_t message, const TKvSSHClient& client, std::string_view init,
                   const TSSHDHGroup& group, bool groupExchange,
                   const TScriptedReplyFaults& faults);
  const TKvSSHKey& hostKey_;
  ByteString h_, k_;
};

}  // namespace pelorin::testing
