/*
 * Runs the client's side of the RSA key exchange as a three-step exchange driven by `expected_`.
 * Start sends nothing and waits for the server's PUBKEY. ReceivePublicKey stores K_S and K_T and
 * hands the host key to HostKeyRead. Once the key is accepted, AfterHostKey builds the encrypted
 * secret, computes H and replies with SECRET. ReceiveDone checks the server's signature over that
 * H and sets `complete_` only on success.
 */
#include "ssh/kex/SSHRsaExchange.h"

#include "ssh/SSHError.h"
#include "ssh/wire/WireEncoding.h"

namespace pelorin {

TSSHRsaExchange::TSSHRsaExchange(TSSHKexInputs inputs) : TSSHKexMethod(std::move(inputs)) {}

ByteString TSSHRsaExchange::Start() {
  // The client has no opening message here, so the empty return means nothing is sent yet.
  expected_ = SSH_MSG_KEXRSA_PUBKEY;  // the server speaks first
  return {};
}

TSSHKexOutcome TSSHRsaExchange::Receive(std::uint8_t message, std::string_view payload,
                                        ByteString&) {
  // Each step arms the next expected message itself; AfterHostKey sets DONE. Until then nothing
  // further is expected.
  expected_ = 0;
  // Every message number other than PUBKEY is handled as DONE.
  return message == SSH_MSG_KEXRSA_PUBKEY ? ReceivePublicKey(payload) : ReceiveDone(payload);
}

// SSH_MSG_KEXRSA_PUBKEY: K_S (checked at once and put to the owner) and K_T.
TSSHKexOutcome TSSHRsaExchange::ReceivePublicKey(std::string_view payload) {
  try {
    // substr(1) skips the message number byte; a truncated field throws and becomes
    // kInvalidPacket.
    TSSHWireReader r(payload.substr(1));
    hostKeyBlob_ = r.String();
    transientKey_ = r.String();
  } catch (const EKvSSHError&) {
    return TSSHKexOutcome::kInvalidPacket;
  }
  return HostKeyRead(BuildRsaExchangeHostKey(hostKeyBlob_, inputs_.HostKeyAlgorithm, hostKey_));
}

TSSHKexOutcome TSSHRsaExchange::AfterHostKey(ByteString& reply) {
  TSSHRsaExchangeSecret secret;
  if (const TSSHKexOutcome o = MakeRsaExchangeSecret(transientKey_, inputs_.Hash, secret);
      o != TSSHKexOutcome::kOk)
    return o;
  // K is kept as its mpint field, the form both H and the key derivation take. The encrypted
  // secret is only needed for H and the reply.
  secretMpint_ = std::move(secret.KMpint);
  exchangeHash_ =
      RsaExchangeHash(inputs_.Hash, Texts(), transientKey_, secret.EncryptedSecret, secretMpint_);
  expected_ = SSH_MSG_KEXRSA_DONE;
  reply = Message(SSH_MSG_KEXRSA_SECRET, WriteString(secret.EncryptedSecret));
  return TSSHKexOutcome::kOk;
}

// SSH_MSG_KEXRSA_DONE: the server's signature over H.
TSSHKexOutcome TSSHRsaExchange::ReceiveDone(std::string_view payload) {
  ByteString signature;
  try {
    signature = ReadString(payload.substr(1));
  } catch (const EKvSSHError&) {
    return TSSHKexOutcome::kInvalidPacket;
  }
  // `exchangeHash_` is the H computed in AfterHostKey, so DONE must follow the SECRET step.
  const TSSHKexOutcome o = VerifyRsaExchangeSignature(hostKey_, exchangeHash_, signature);
  complete_ = o == TSSHKexOutcome::kOk;
  return o;
}

}  // namespace pelorin
