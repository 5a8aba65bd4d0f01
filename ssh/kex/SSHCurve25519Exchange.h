#pragma once
// ECDH on Curve25519 (RFC 8731, "curve25519-sha256" and its earlier name
// "curve25519-sha256@libssh.org"): Q_C in SSH_MSG_KEX_ECDH_INIT, K_S, Q_S and the signature
// in SSH_MSG_KEX_ECDH_REPLY; K is the X25519 result read as an unsigned number.
#include <cstdint>

#include "ssh/kex/SSHKexMethod.h"

namespace pelorin {

// RFC 5656 section 7.1 (the numbers of SSH_MSG_KEXDH_INIT and REPLY).
inline constexpr std::uint8_t SSH_MSG_KEX_ECDH_INIT = 30;
inline constexpr std::uint8_t SSH_MSG_KEX_ECDH_REPLY = 31;

class TSSHCurve25519Exchange final : public TSSHKexMethod {
 public:
  explicit TSSHCurve25519Exchange(TSSHKexInputs inputs);
  ~TSSHCurve25519Exchange() override;
  ByteString Start() override;
  TSSHKexOutcome Receive(std::uint8_t message, std::string_view payload,
                         ByteString& reply) override;

 private:
  ByteString private_;  // our scalar
  ByteString public_;   // Q_C
};

}  // namespace pelorin
