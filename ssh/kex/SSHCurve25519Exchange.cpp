/*
 * Runs one curve25519 exchange as a TSSHKexMethod: Start draws a 32-byte scalar, derives Q_C from
 * it and returns Q_C in SSH_MSG_KEX_ECDH_INIT. Receive parses the signed reply and computes the
 * X25519 shared value and H through SignedReply. The scalar lives in private_ from Start until the
 * destructor wipes it, so Receive must follow Start.
 */
#include "ssh/kex/SSHCurve25519Exchange.h"

#include <span>
#include <utility>

#include "crypto/curve25519/X25519.h"
#include "crypto/random/Random.h"
#include "ssh/wire/WireEncoding.h"

namespace pelorin {

namespace {

// Views the first 32 bytes of a ByteString as a curve point. Every caller sizes the string to 32
// bytes first, and serverPublic's size is checked before its use.
std::span<std::uint8_t, 32> Point(ByteString& s) {
  return std::span<std::uint8_t, 32>(reinterpret_cast<std::uint8_t*>(s.data()), 32);
}
std::span<const std::uint8_t, 32> Point(const ByteString& s) {
  return std::span<const std::uint8_t, 32>(reinterpret_cast<const std::uint8_t*>(s.data()), 32);
}

}  // namespace

TSSHCurve25519Exchange::TSSHCurve25519Exchange(TSSHKexInputs inputs)
    : TSSHKexMethod(std::move(inputs)) {}

TSSHCurve25519Exchange::~TSSHCurve25519Exchange() { SecureWipe(private_); }

ByteString TSSHCurve25519Exchange::Start() {
  private_.assign(32, '\0');
  public_.assign(32, '\0');
  RandomBuffer(private_.data(), 32);
  curve25519::X25519PublicKey(Point(std::as_const(private_)), Point(public_));
  expected_ = SSH_MSG_KEX_ECDH_REPLY;
  return Message(SSH_MSG_KEX_ECDH_INIT, WriteString(public_));
}

// SSH_MSG_KEX_ECDH_REPLY: K_S, Q_S and the signature over H.
TSSHKexOutcome TSSHCurve25519Exchange::Receive(std::uint8_t, std::string_view payload,
                                               ByteString&) {
  // Cleared before parsing, so after this reply the engine refuses any further exchange message,
  // whatever the outcome.
  expected_ = 0;
  return SignedReply(payload, TReplyValue::kString, false, [&](const ByteString& serverPublic) {
    // Q_S must be a 32-byte point; one of small order leaves an all-zero secret, refused.
    if (serverPublic.size() != curve25519::kX25519Size) return TSSHKexOutcome::kInvalidPacket;
    ByteString shared(32, '\0');
    const bool contributory = curve25519::X25519(Point(std::as_const(private_)),
                                                 Point(std::as_const(serverPublic)), Point(shared));
    if (!contributory) return TSSHKexOutcome::kKeyExchangeFailed;
    secretMpint_ = WriteMPInt(shared);
    SecureWipe(shared);
    exchangeHash_ =
        Curve25519ExchangeHash(inputs_.Hash, Texts(), public_, serverPublic, secretMpint_);
    return TSSHKexOutcome::kOk;
  });
}

}  // namespace pelorin
