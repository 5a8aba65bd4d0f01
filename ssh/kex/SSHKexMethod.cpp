#include "ssh/kex/SSHKexMethod.h"

namespace pelorin {

TSSHKexMethod::~TSSHKexMethod() { SecureWipe(secretMpint_); }

ByteString TSSHKexMethod::Message(std::uint8_t number, std::string_view fields) {
  ByteString message(1, static_cast<char>(number));
  message.append(fields);
  return message;
}

TSSHKexOutcome TSSHKexMethod::AfterHostKey(ByteString&) {
  const TSSHKexOutcome o = VerifyExchangeSignature(hostKey_, inputs_.HostKeyAlgorithm,
                                                   exchangeHash_, signature_, fixedGroupForms_);
  complete_ = o == TSSHKexOutcome::kOk;
  return o;
}

}  // namespace pelorin
