#pragma once
// One key-exchange method as the engine sees it. The algorithm table names each method's
// factory (TSSHKexInfo::factory, a TSSHKexFactory); the engine makes one method object per
// exchange, feeds it the server's key-exchange messages and sends what it answers. A method keeps
// its own state (its half of the secret, K_S, H, K) and never calls back into the engine: it
// returns the message to send, and when the server's host key needs the owner's decision it says so
// (HostKeyPending) and waits for ContinueAfterHostKey.
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "core/ByteString.h"
#include "crypto/hash/Digest.h"
#include "ssh/QBSSHConstants.h"
#include "ssh/kex/SSHKeyExchange.h"
#include "ssh/keys/QBSSHKeyStorage.h"
#include "ssh/keys/SSHHostKey.h"

namespace pelorin {

// What every method takes from the negotiation: the exchange hash function, the host-key
// algorithm and the strings the exchange hash begins with.
struct TSSHKexInputs {
  TDigest::Kind Hash = TDigest::kSHA1;
  std::string_view HostKeyAlgorithm;  // a name of the algorithm table (static storage)
  ByteString ClientVersion, ServerVersion, ClientKexInit, ServerKexInit;  // V_C, V_S, I_C, I_S

  TSSHExchangeTexts Texts(std::string_view hostKey) const {
    return {ClientVersion, ServerVersion, ClientKexInit, ServerKexInit, hostKey};
  }
};

class TSSHKexMethod {
 public:
  explicit TSSHKexMethod(TSSHKexInputs inputs) : inputs_(std::move(inputs)) {}
  virtual ~TSSHKexMethod();
  TSSHKexMethod(const TSSHKexMethod&) = delete;
  TSSHKexMethod& operator=(const TSSHKexMethod&) = delete;

  // The client's opening message (message number first), or empty when the server speaks first.
  virtual ByteString Start() = 0;
  // The server's message Expected() named (payload with its message number). On kOk `reply`
  // holds the message to send next, or stays empty.
  virtual TSSHKexOutcome Receive(std::uint8_t message, std::string_view payload,
                                 ByteString& reply) = 0;
  // The owner accepted HostKey(): the exchange goes on (by default the server's signature
  // over H is checked, which completes it); `reply` as for Receive.
  TSSHKexOutcome ContinueAfterHostKey(ByteString& reply) {
    hostKeyPending_ = false;
    return AfterHostKey(reply);
  }

  // The server's next message this method waits for; 0 when it waits for none.
  std::uint8_t Expected() const { return expected_; }
  // The host key read from K_S waits for the owner's decision.
  bool HostKeyPending() const { return hostKeyPending_; }
  // H and K are known and the server's signature over H is good.
  bool Complete() const { return complete_; }
  TKvSSHKey& HostKey() { return hostKey_; }
  const ByteString& ExchangeHash() const { return exchangeHash_; }
  const ByteString& SecretMpint() const { return secretMpint_; }

 protected:
  // The step after the owner's approval of the host key.
  virtual TSSHKexOutcome AfterHostKey(ByteString& reply);
  // The server's value in a signed reply: f as an mpint, or Q_S as a string.
  enum class TReplyValue { kMPInt, kString };
  // The reply of a signed exchange (Diffie-Hellman, group exchange, curve25519): reads K_S, the
  // server's value and the signature over H from `payload` (message number first), pairs K_S
  // with the negotiated algorithm, lets `computeSecret(value)` set K and H, builds the host key
  // and leaves it to the owner (the signature is checked after).
  template <typename ComputeSecret>
  TSSHKexOutcome SignedReply(std::string_view payload, TReplyValue valueForm, bool fixedGroupForms,
                             ComputeSecret computeSecret) {
    ByteString value;
    if (!ReadSignedReply(payload, valueForm, value)) return TSSHKexOutcome::kInvalidPacket;
    fixedGroupForms_ = fixedGroupForms;
    TSSHHostKeyBlob blob;
    if (const TSSHKexOutcome o = ReadHostKeyBlob(hostKeyBlob_, inputs_.HostKeyAlgorithm, blob);
        o != TSSHKexOutcome::kOk)
      return o;
    if (const TSSHKexOutcome o = computeSecret(std::as_const(value)); o != TSSHKexOutcome::kOk)
      return o;
    return HostKeyRead(BuildHostKey(hostKeyBlob_, blob, hostKey_));
  }
  // A host key was built with `outcome`: on kOk it waits for the owner's decision.
  TSSHKexOutcome HostKeyRead(TSSHKexOutcome outcome) {
    hostKeyPending_ = outcome == TSSHKexOutcome::kOk;
    return outcome;
  }
  TSSHExchangeTexts Texts() const { return inputs_.Texts(hostKeyBlob_); }
  // A message to send: its number, then its fields (already encoded).
  static ByteString Message(std::uint8_t number, std::string_view fields);

  TSSHKexInputs inputs_;
  std::uint8_t expected_ = 0;
  bool complete_ = false;
  ByteString hostKeyBlob_;   // K_S
  TKvSSHKey hostKey_;        // the key read from K_S
  ByteString exchangeHash_;  // H
  ByteString secretMpint_;   // K as an mpint field

 private:
  // K_S into hostKeyBlob_, the value, the signature into signature_; false if malformed.
  bool ReadSignedReply(std::string_view payload, TReplyValue valueForm, ByteString& value);

  bool hostKeyPending_ = false;
  bool fixedGroupForms_ = false;
  ByteString signature_;  // the server's signature over H
};

// The factory of method class `M` for its row of the algorithm table (TSSHKexFactory).
template <typename M>
std::unique_ptr<TSSHKexMethod> NewKexMethod(TSSHKexInputs inputs) {
  return std::make_unique<M>(std::move(inputs));
}

}  // namespace pelorin
