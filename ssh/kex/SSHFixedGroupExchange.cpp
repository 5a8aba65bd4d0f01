#include "ssh/kex/SSHFixedGroupExchange.h"

#include "ssh/QBSSHConstants.h"
#include "ssh/wire/WireEncoding.h"

namespace pelorin {

TSSHFixedGroupExchange::TSSHFixedGroupExchange(TSSHKexInputs inputs, const TSSHDHGroup& group)
    : TSSHKexMethod(std::move(inputs)), group_(group) {}

ByteString TSSHFixedGroupExchange::Start() {
  diffieHellman_ = std::make_unique<TSSHDiffieHellman>(group_.P, group_.G);
  expected_ = SSH_MSG_KEXDH_REPLY;
  return Message(SSH_MSG_KEXDH_INIT, WriteMPInt(diffieHellman_->E()));
}

// SSH_MSG_KEXDH_REPLY: K_S, f and the signature over H.
TSSHKexOutcome TSSHFixedGroupExchange::Receive(std::uint8_t, std::string_view payload,
                                               ByteString&) {
  expected_ = 0;
  return SignedReply(payload, TReplyValue::kMPInt, true, [&](const ByteString& f) {
    // f outside 2..p-2 (p itself included) would make K 0 or ±1: refused for every group.
    if (const TSSHKexOutcome o = diffieHellman_->ComputeSecret(f, secretMpint_);
        o != TSSHKexOutcome::kOk)
      return o;
    exchangeHash_ =
        FixedGroupExchangeHash(inputs_.Hash, Texts(), diffieHellman_->E(), f, secretMpint_);
    return TSSHKexOutcome::kOk;
  });
}

}  // namespace pelorin
