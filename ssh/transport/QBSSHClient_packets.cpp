// Binary packet protocol (RFC 4253 section 6): outgoing packets are built, compressed, MACed
// and encrypted in place in the packet buffer; incoming packets come verified from the packet
// reader (SSHPacketReader) and are dispatched here; new keys are installed per direction.
// Nothing here allocates per packet once the streams run.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/Error.h"
#include "ssh/QBSSHClient.h"
#include "ssh/SSHError.h"
#include "ssh/transport/SSHCompression.h"
#include "ssh/transport/SSHPacketAead.h"
#include "ssh/transport/SSHPacketCipher.h"
#include "ssh/transport/SSHPacketFraming.h"
#include "ssh/transport/SSHPacketMac.h"

namespace pelorin {

namespace {

// Room kept after a payload: padding (at most a 16-byte block + 3) and the longest MAC.
constexpr std::size_t kPacketTailRoom = 19 + 64;

}  // namespace

// ---- Sending -----------------------------------------------------------------------------

TSSHWireWriter TKvSSHClient::BeginPayload(std::uint8_t message) {
  if (!packetBuffer_)
    packetBuffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kSSHPacketBufferSize);
  TSSHWireWriter writer(packetBuffer_.get() + 5, kSSHPacketBufferSize - 5 - kPacketTailRoom);
  writer.Byte(message);
  return writer;
}

void TKvSSHClient::SendPayload(const TSSHWireWriter& payload) {
  std::uint8_t* packet = packetBuffer_.get();
  const std::string_view framed(reinterpret_cast<const char*>(packet), kSSHPacketBufferSize);
  std::size_t n = payload.Length();
  // Between our KEXINIT and our NEWKEYS only transport and key-exchange messages may go out;
  // service, authentication and connection messages wait (a rare copy, never per data packet
  // in steady state).
  const std::uint8_t message = packet[5];
  if (keyExchangeInProgress_ && clientKexInitSent_ &&
      (message == SSH_MSG_SERVICE_REQUEST || message == SSH_MSG_SERVICE_ACCEPT || message >= 50)) {
    if (KeyExchangeOverdue()) return;
    // A peer that never finishes the exchange must not make us hold without bound.
    if (heldPayloads_.size() >= kSSHHeldMessageLimit || heldBytes_ + n > kSSHHeldByteLimit) {
      FatalError(SSH_ERROR_KEY_EXCHANGE_FAILED, SKeyExchangeFailed);
      return;
    }
    heldPayloads_.emplace_back(reinterpret_cast<const char*>(packet + 5), n);
    heldBytes_ += n;
    return;
  }
  // Authentication and connection messages carry secrets: never in clear.
  if (!outgoingProtected_ &&
      (message == SSH_MSG_SERVICE_REQUEST || message >= SSH_MSG_USERAUTH_REQUEST)) {
    FatalError(SSH_ERROR_INTERNAL, SInternalError);
    return;
  }
  lastMessageSent_ = packet[5];
  TSSHDeflater* const deflater =
      outgoingProtected_ ? compression_.Deflater(out_.compression) : nullptr;
  if (deflater) {
    try {
      const std::string_view z = deflater->Compress(packet + 5, n);
      if (z.size() > kSSHPacketBufferSize - 5 - kPacketTailRoom)
        throw EKvSSHError(Format(SCompressionFailed, Z_BUF_ERROR));
      std::memcpy(packet + 5, z.data(), z.size());
      n = z.size();
    } catch (const EKvSSHError& e) {
      FatalError(SSH_ERROR_COMPRESSION, e.what());
      return;
    }
  }
  const bool lengthApart = out_.LengthApart(outgoingProtected_);
  const std::size_t length = FrameSSHPacket(packet, n, out_.block, outgoingProtected_, lengthApart);
  std::size_t macLength = 0;
  if (outgoingProtected_ && out_.aead) {
    out_.aead->Seal(out_.sequence, packet, length);
    macLength = TSSHPacketAead::kTagLength;
  } else if (outgoingProtected_ && out_.etm) {
    // Encrypt-then-MAC: the length stays in clear, the MAC covers the encrypted packet.
    if (out_.cipher) out_.cipher->Process(packet + 4, length - 4);
    out_.mac->Compute(out_.sequence, framed.substr(0, length), {}, packet + length);
    macLength = out_.macLength;
  } else if (outgoingProtected_) {
    if (out_.mac) {
      out_.mac->Compute(out_.sequence, framed.substr(0, length), {}, packet + length);
      macLength = out_.macLength;
    }
    if (out_.cipher) out_.cipher->Process(packet, length);
  }
  ++out_.sequence;
  if (outgoingProtected_) rekeyCounters_.Count(true, length + macLength);
  DoSend(packet, length + macLength);
}

// ---- Receiving ---------------------------------------------------------------------------

void TKvSSHClient::PacketUnitComplete() {
  std::string_view payload;
  TSSHPacketReader::TFailure failure;
  switch (reader_.Complete(in_, encryptionInForce_, compression_, payload, failure)) {
    case TSSHPacketReader::TOutcome::More:
      return;
    case TSSHPacketReader::TOutcome::Failed:
      FatalError(failure.code, failure.message);
      return;
    case TSSHPacketReader::TOutcome::Payload:
      break;
  }
  if (encryptionInForce_) rekeyCounters_.Count(false, reader_.WireLength());
  const bool newKeys = !payload.empty() && std::uint8_t(payload[0]) == SSH_MSG_NEWKEYS;
  Dispatch(payload);
  ++in_.sequence;
  if (newKeys && strictKex_)
    in_.sequence = 0;  // strict key exchange: numbering restarts with the keys
  if (state_ != TSSHSessionState::Closed) reader_.ExpectPacket(in_, encryptionInForce_);
  RekeyWhenDue();
}

// ---- Keys and compression ----------------------------------------------------------------

void TKvSSHClient::InstallKeys(const TSSHDirectionKeys& outgoing,
                               const TSSHDirectionKeys& incoming) {
  TKvCustomCryptoProviderManager* manager = CryptoProviderManager();
  const auto aead = [](int index) {
    return SSHCipherIsAead(kSSHCiphers[static_cast<std::size_t>(index)]);
  };
  const auto cipher = [manager, &aead](int index, const TSSHDirectionKeys& keys, bool encrypt) {
    return index == SSH_CIPHER_NONE || aead(index)
               ? nullptr
               : std::make_unique<TSSHPacketCipher>(index, keys.Key, keys.IV, encrypt, manager);
  };
  const auto sealer = [&aead](int index, const TSSHDirectionKeys& keys) {
    return aead(index) ? std::make_unique<TSSHPacketAead>(index, keys.Key, keys.IV) : nullptr;
  };
  const auto mac = [manager, &aead](int index, int cipherIndex, const TSSHDirectionKeys& keys) {
    return index == SSH_MAC_NONE || aead(cipherIndex)
               ? nullptr
               : std::make_unique<TSSHPacketMac>(index, keys.MacKey, manager);
  };
  // Build everything first so that a missing primitive leaves the old keys in force.
  auto outCipher = cipher(negotiated_.CipherOut, outgoing, true);
  auto inCipher = cipher(negotiated_.CipherIn, incoming, false);
  auto outAead = sealer(negotiated_.CipherOut, outgoing);
  auto inAead = sealer(negotiated_.CipherIn, incoming);
  auto outMac = mac(negotiated_.MacOut, negotiated_.CipherOut, outgoing);
  auto inMac = mac(negotiated_.MacIn, negotiated_.CipherIn, incoming);

  const auto blockOf = [](int index) {
    return std::max<std::size_t>(
        8, static_cast<std::size_t>(kSSHCiphers[static_cast<std::size_t>(index)].blockLength));
  };
  out_.cipher = std::move(outCipher);
  in_.cipher = std::move(inCipher);
  out_.aead = std::move(outAead);
  in_.aead = std::move(inAead);
  out_.mac = std::move(outMac);
  in_.mac = std::move(inMac);
  out_.etm = out_.mac && out_.mac->Info().etm;
  in_.etm = in_.mac && in_.mac->Info().etm;
  out_.block = blockOf(negotiated_.CipherOut);
  in_.block = blockOf(negotiated_.CipherIn);
  out_.macLength = out_.mac ? out_.mac->Length() : 0;
  in_.macLength = in_.mac ? in_.mac->Length() : 0;
  out_.compression = negotiated_.CompressionOut;
  in_.compression = negotiated_.CompressionIn;
  if (out_.compression == SSH_CMP_ZLIB || in_.compression == SSH_CMP_ZLIB) StartCompression();
  rekeyCounters_.Restart();
  keysPending_ = true;
  keyExchangeInProgress_ = false;
  // The next header read is one block of the new incoming cipher (or its length field).
  reader_.KeysChanged(in_, encryptionInForce_);
}

void TKvSSHClient::InstallDirectionKeys(bool outgoing, const TSSHDirectionKeys& keys) {
  TKvCustomCryptoProviderManager* manager = CryptoProviderManager();
  const int cipherIndex = outgoing ? negotiated_.CipherOut : negotiated_.CipherIn;
  const int macIndex = outgoing ? negotiated_.MacOut : negotiated_.MacIn;
  // Built first: a missing primitive leaves the direction as it was.
  const bool aead = SSHCipherIsAead(kSSHCiphers[static_cast<std::size_t>(cipherIndex)]);
  std::unique_ptr<TSSHPacketCipher> cipher;
  std::unique_ptr<TSSHPacketAead> sealer;
  if (aead)
    sealer = std::make_unique<TSSHPacketAead>(cipherIndex, keys.Key, keys.IV);
  else if (cipherIndex != SSH_CIPHER_NONE)
    cipher = std::make_unique<TSSHPacketCipher>(cipherIndex, keys.Key, keys.IV, outgoing, manager);
  std::unique_ptr<TSSHPacketMac> mac;
  if (macIndex != SSH_MAC_NONE && !aead)
    mac = std::make_unique<TSSHPacketMac>(macIndex, keys.MacKey, manager);

  TSSHPacketDirection& d = outgoing ? out_ : in_;
  rekeyCounters_.Restart(outgoing);
  d.cipher = std::move(cipher);
  d.aead = std::move(sealer);
  d.mac = std::move(mac);
  d.etm = d.mac && d.mac->Info().etm;
  d.block = std::max<std::size_t>(
      8, static_cast<std::size_t>(kSSHCiphers[static_cast<std::size_t>(cipherIndex)].blockLength));
  d.macLength = d.mac ? d.mac->Length() : 0;
  d.compression = outgoing ? negotiated_.CompressionOut : negotiated_.CompressionIn;
  if (d.compression == SSH_CMP_ZLIB ||
      (d.compression == SSH_CMP_ZLIB_OPENSSH && compression_.Active()))
    compression_.Restart(outgoing, CompressionLevel);
  if (!outgoing) reader_.KeysChanged(in_, encryptionInForce_);
}

void TKvSSHClient::SendHeldPayloads() {
  std::vector<ByteString> held;
  held.swap(heldPayloads_);
  heldBytes_ = 0;
  for (const ByteString& p : held) {
    if (state_ == TSSHSessionState::Closed) break;  // a new exchange re-holds the rest in order
    TSSHWireWriter w = BeginPayload(static_cast<std::uint8_t>(p[0]));
    w.Raw(p.data() + 1, p.size() - 1);
    SendPayload(w);
  }
}

void TKvSSHClient::StartCompression() { compression_.Start(CompressionLevel); }

void TKvSSHClient::EndCompression() { compression_.End(); }

void TKvSSHClient::StartDelayedCompression() {
  if (out_.compression == SSH_CMP_ZLIB_OPENSSH || in_.compression == SSH_CMP_ZLIB_OPENSSH)
    StartCompression();
}

}  // namespace pelorin
