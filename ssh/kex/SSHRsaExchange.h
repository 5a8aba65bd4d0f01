#pragma once
// RSA key exchange (RFC 4432, "rsa1024-sha1" and "rsa2048-sha256"): the server speaks first
// with its host key and a transient RSA key K_T; the client answers with a random secret K
// encrypted under K_T; the server's signature over H comes last. The host key is put to the
// owner before the secret goes out.
#include <cstdint>

#include "ssh/kex/SSHKexMethod.h"

namespace pelorin {

// RFC 4432 section 5 (they share their numbers with SSH_MSG_KEXDH_INIT, REPLY and
// SSH_MSG_KEX_DH_GEX_INIT).
inline constexpr std::uint8_t SSH_MSG_KEXRSA_PUBKEY = 30;
inline constexpr std::uint8_t SSH_MSG_KEXRSA_SECRET = 31;
inline constexpr std::uint8_t SSH_MSG_KEXRSA_DONE = 32;

class TSSHRsaExchange final : public TSSHKexMethod {
 public:
  explicit TSSHRsaExchange(TSSHKexInputs inputs);
  ByteString Start() override;
  TSSHKexOutcome Receive(std::uint8_t message, std::string_view payload,
                         ByteString& reply) override;

 protected:
  // The host key is accepted: our secret under K_T.
  TSSHKexOutcome AfterHostKey(ByteString& reply) override;

 private:
  TSSHKexOutcome ReceivePublicKey(std::string_view payload);
  TSSHKexOutcome ReceiveDone(std::string_view payload);

  ByteString transientKey_;  // K_T
};

}  // namespace pelorin
