/*
 * Holds the steps every method shares: building a message, parsing the signed reply's three
 * fields, and checking the server's signature once the owner has accepted the host key.
 */
#include "ssh/kex/SSHKexMethod.h"

#include "ssh/SSHError.h"
#include "ssh/wire/WireEncoding.h"

namespace pelorin {

TSSHKexMethod::~TSSHKexMethod() { SecureWipe(secretMpint_); }

ByteString TSSHKexMethod::Message(std::uint8_t number, std::string_view fields) {
  ByteString message(1, static_cast<char>(number));
  message.append(fields);
  return message;
}

bool TSSHKexMethod::ReadSignedReply(std::string_view payload, TReplyValue valueForm,
                                    ByteString& value) {
  ByteString hostKey, signature;
  try {
    TSSHWireReader r(payload.substr(1));
    hostKey = r.String();
    value = valueForm == TReplyValue::kMPInt ? r.MPInt() : r.String();
    signature = r.String();
  } catch (const EKvSSHError&) {
    return false;
  }
  // Stored only after all three fields have parsed, so a malformed reply leaves the earlier values
  // in place.
  hostKeyBlob_ = std::move(hostKey);
  signature_ = std::move(signature);
  return true;
}

TSSHKexOutcome TSSHKexMethod::AfterHostKey(ByteString&) {
  const TSSHKexOutcome o = VerifyExchangeSignature(hostKey_, inputs_.HostKeyAlgorithm,
                                                   exchangeHash_, signature_, fixedGroupForms_);
  // Complete() turns true only with a good signature over H.
  complete_ = o == TSSHKexOutcome::kOk;
  return o;
}

}  // namespace pelorin
