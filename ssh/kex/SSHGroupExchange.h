#pragma once
// Diffie-Hellman group exchange (RFC 4419): the client asks for a group size, the server
// sends p and g, then the exchange runs as with a fixed group in its own messages; the
// exchange hash also covers the request and the group.
#include <cstdint>
#include <memory>

#include "ssh/kex/SSHKexMethod.h"
#include "ssh/kex/SSHKeyExchange.h"

namespace pelorin {

// The group exchange's messages (the request, INIT and REPLY are SSH_MSG_KEX_DH_GEX_* of
// the message table; the group shares its number with SSH_MSG_KEXDH_REPLY).
inline constexpr std::uint8_t SSH_MSG_KEX_DH_GEX_GROUP = 31;

class TSSHGroupExchange final : public TSSHKexMethod {
 public:
  explicit TSSHGroupExchange(TSSHKexInputs inputs);
  ByteString Start() override;
  TSSHKexOutcome Receive(std::uint8_t message, std::string_view payload,
                         ByteString& reply) override;

 private:
  TSSHKexOutcome ReceiveGroup(std::string_view payload, ByteString& reply);
  TSSHKexOutcome ReceiveReply(std::string_view payload);

  ByteString p_, g_;  // the group as received
  std::unique_ptr<TSSHDiffieHellman> diffieHellman_;
};

}  // namespace pelorin
