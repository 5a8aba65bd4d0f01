/*
 * Runs one RFC 4419 group exchange in two rounds. Start asks for a group size. Receive passes the
 * group message to ReceiveGroup, which checks p and g and answers with e, and passes the reply to
 * ReceiveReply, which computes K and H through SignedReply. p_ and g_ keep the group between the
 * two rounds because H covers them.
 */
#include "ssh/kex/SSHGroupExchange.h"

#include "ssh/QBSSHConstants.h"
#include "ssh/SSHError.h"
#include "ssh/wire/WireEncoding.h"

namespace pelorin {

TSSHGroupExchange::TSSHGroupExchange(TSSHKexInputs inputs) : TSSHKexMethod(std::move(inputs)) {}

ByteString TSSHGroupExchange::Start() {
  expected_ = SSH_MSG_KEX_DH_GEX_GROUP;
  // Minimum, preferred and maximum, in this order; ReceiveReply hashes the same three constants in
  // the same order.
  ByteString sizes = WriteUINT32(kGexMinimumBits);
  sizes += WriteUINT32(kGexPreferredBits);
  sizes += WriteUINT32(kGexMaximumBits);
  return Message(SSH_MSG_KEX_DH_GEX_REQUEST, sizes);
}

TSSHKexOutcome TSSHGroupExchange::Receive(std::uint8_t message, std::string_view payload,
                                          ByteString& reply) {
  // Cleared first, so a failed step leaves no expected message and the engine refuses whatever
  // follows.
  expected_ = 0;
  return message == SSH_MSG_KEX_DH_GEX_GROUP ? ReceiveGroup(payload, reply) : ReceiveReply(payload);
}

// SSH_MSG_KEX_DH_GEX_GROUP: p and g, then our e.
TSSHKexOutcome TSSHGroupExchange::ReceiveGroup(std::string_view payload, ByteString& reply) {
  try {
    TSSHWireReader r(payload.substr(1));
    p_ = r.MPInt();
    g_ = r.MPInt();
  } catch (const EKvSSHError&) {
    return TSSHKexOutcome::kInvalidPacket;
  }
  // A group outside 1024..8192 bits or a generator outside 2..p-2 gives no safe secret.
  if (const TSSHKexOutcome o = CheckExchangeGroup(p_, g_); o != TSSHKexOutcome::kOk) return o;
  diffieHellman_ = std::make_unique<TSSHDiffieHellman>(p_, g_);
  // Set only once the group has passed its check.
  expected_ = SSH_MSG_KEX_DH_GEX_REPLY;
  reply = Message(SSH_MSG_KEX_DH_GEX_INIT, WriteMPInt(diffieHellman_->E()));
  return TSSHKexOutcome::kOk;
}

// SSH_MSG_KEX_DH_GEX_REPLY: K_S, f and the signature over H.
TSSHKexOutcome TSSHGroupExchange::ReceiveReply(std::string_view payload) {
  return SignedReply(payload, TReplyValue::kMPInt, false, [&](const ByteString& f) {
    if (const TSSHKexOutcome o = diffieHellman_->ComputeSecret(f, secretMpint_);
        o != TSSHKexOutcome::kOk)
      return o;
    exchangeHash_ =
        GroupExchangeHash(inputs_.Hash, Texts(), kGexMinimumBits, kGexPreferredBits,
                          kGexMaximumBits, p_, g_, diffieHellman_->E(), f, secretMpint_);
    return TSSHKexOutcome::kOk;
  });
}

}  // namespace pelorin
