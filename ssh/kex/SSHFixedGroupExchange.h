#pragma once
// Diffie-Hellman with a fixed group (RFC 4253 section 8; RFC 8268 for groups 14, 16 and 18
// with SHA-2): SSH_MSG_KEXDH_INIT with e, SSH_MSG_KEXDH_REPLY with K_S, f and the signature.
#include <memory>

#include "ssh/kex/SSHKexMethod.h"
#include "ssh/kex/SSHKeyExchange.h"

namespace pelorin {

class TSSHFixedGroupExchange final : public TSSHKexMethod {
 public:
  TSSHFixedGroupExchange(TSSHKexInputs inputs, const TSSHDHGroup& group);
  ByteString Start() override;
  TSSHKexOutcome Receive(std::uint8_t message, std::string_view payload,
                         ByteString& reply) override;

 private:
  const TSSHDHGroup& group_;
  std::unique_ptr<TSSHDiffieHellman> diffieHellman_;
};

// The factory of the method with group `Group`.
template <const TSSHDHGroup& (*Group)()>
std::unique_ptr<TSSHKexMethod> NewFixedGroupExchange(TSSHKexInputs inputs) {
  return std::make_unique<TSSHFixedGroupExchange>(std::move(inputs), Group());
}

}  // namespace pelorin
