/*
 * Implements the scripted server by hooking the engine's send and receive callbacks. Bytes the
 * test queues in toClient_ are handed out on the engine's reads, and each engine send is kept
 * whole as one entry that the test reads in order. Packets in either direction go through their
 * own state of sequence number, cipher, MAC, block size and zlib stream, which is applied only
 * while protection is on. The stage helpers chain these steps: Identify swaps version lines,
 * Negotiate swaps KEXINITs and keeps the first exchange message, and EnterEncryption puts keys in
 * force on both sides.
 */
#include "tests/ssh/peer/ScriptedSSHPeer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/ByteOrder.h"
#include "ssh/transport/SSHPacketFraming.h"
#include "ssh/wire/WireEncoding.h"

namespace pelorin::testing {

namespace {

std::uint8_t* Bytes(ByteString& s) { return reinterpret_cast<std::uint8_t*>(s.data()); }

}  // namespace

TScriptedSSHPeer::TScriptedSSHPeer(TKvSSHClient& client) : client_(client) {
  client.OnSend = [this](TKvSSHClass&, const void* buffer, int size) {
    // Each OnSend call is stored as its own entry, which NextPacket relies on to find exactly one
    // packet per send.
    sends_.emplace_back(static_cast<const char*>(buffer), static_cast<std::size_t>(size));
  };
  client.OnReceive = [this](TKvSSHClass&, void* buffer, int maxSize, int& written) {
    ReceiveRequests.push_back(maxSize);
    // With ReadChunk 3 and 10 bytes queued, a maxSize of 4096 yields 3 bytes, so one packet takes
    // several reads.
    const std::size_t n = std::min({static_cast<std::size_t>(maxSize), ReadChunk, Queued()});
    std::memcpy(buffer, toClient_.data() + toClientRead_, n);
    toClientRead_ += n;
    written = static_cast<int>(n);
  };
}

int TScriptedSSHPeer::Pump(int maxCalls) {
  int calls = 0;
  while (Queued() > 0 && calls < maxCalls) {
    const std::size_t before = Queued();
    client_.DataAvailable();
    ++calls;
    // Pump stops on an empty queue, after maxCalls calls, or after a call that consumed no queued
    // bytes.
    if (Queued() == before) break;  // the engine takes nothing more
  }
  return calls;
}

ByteString TScriptedSSHPeer::FramePacket(std::string_view payload,
                                         std::optional<std::size_t> padding) {
  ByteString data(payload);
  // Only the payload is compressed, before padding, MAC and encryption, and only while protected
  // with a deflater set.
  if (protected_ && out_.deflater)
    data = ByteString(out_.deflater->Compress(Bytes(data), data.size()));
  // Before protection the block is 8, the SSH minimum.
  const std::size_t block = protected_ ? out_.block : 8;
  const std::size_t pad = padding.value_or(SSHPaddingLength(data.size(), block));
  ByteString packet(5 + data.size() + pad, '\0');
  std::memcpy(packet.data() + 5, data.data(), data.size());
  // An explicit padding is written as given instead of through FrameSSHPacket; a 10-byte payload
  // with padding 2 gets packet_length 13 and a padding byte of 2, whatever the block.
  if (padding) {
    StoreBe32(Bytes(packet), static_cast<std::uint32_t>(1 + data.size() + pad));
    packet[4] = static_cast<char>(pad);
  } else {
    FrameSSHPacket(Bytes(packet), data.size(), block, protected_);
  }
  if (protected_) {
    // The MAC is computed over the plain packet with its sequence number, then the packet is
    // encrypted and the MAC appended unencrypted.
    ByteString mac(out_.mac ? out_.mac->Length() : 0, '\0');
    if (out_.mac) out_.mac->Compute(out_.sequence, packet, {}, Bytes(mac));
    if (out_.cipher) out_.cipher->Process(Bytes(packet), packet.size());
    packet += mac;
  }
  // The sequence advances for every packet, protected or not.
  ++out_.sequence;
  return packet;
}

ByteString TScriptedSSHPeer::NextRaw() {
  if (sendsRead_ >= sends_.size()) throw std::runtime_error("the client sent nothing more");
  return sends_[sendsRead_++];
}

ByteString TScriptedSSHPeer::NextPacket() {
  ByteString wire = NextRaw();
  const std::size_t block = protected_ ? in_.block : 8;
  const std::size_t macLength = protected_ && in_.mac ? in_.mac->Length() : 0;
  // The length sits in the first block, so a send shorter than one block plus the MAC cannot be
  // read.
  if (wire.size() < block + macLength) throw std::runtime_error("packet shorter than a block");
  // Everything but the trailing MAC is decrypted at once, as each send must hold exactly one
  // packet.
  if (protected_ && in_.cipher) in_.cipher->Process(Bytes(wire), wire.size() - macLength);
  const std::uint32_t length = LoadBe32(Bytes(wire));
  // With a 16-byte block and a 20-byte MAC, a 68-byte send must carry packet_length 44: 44 + 4 +
  // 20 = 68, and 48 is a multiple of 16.
  if (std::size_t(length) + 4 + macLength != wire.size())
    throw std::runtime_error("one send is not one packet");
  if ((std::size_t(length) + 4) % block != 0)
    throw std::runtime_error("packet not a multiple of the block");
  const std::size_t padding = std::uint8_t(wire[4]);
  // At least 4 bytes of padding are required, and padding + 1 must stay below packet_length, which
  // leaves at least one payload byte.
  if (padding < 4 || padding + 1 >= length) throw std::runtime_error("bad padding length");
  if (macLength != 0) {
    ByteString expected(macLength, '\0');
    // The expected MAC covers the length field through the padding, with the incoming sequence
    // number.
    in_.mac->Compute(in_.sequence, std::string_view(wire).substr(0, 4 + length), {},
                     Bytes(expected));
    if (wire.compare(4 + length, macLength, expected) != 0)
      throw std::runtime_error("MAC mismatch");
  }
  lastPadding_ = padding;
  lastPlain_ = wire.substr(0, 4 + length);
  // The payload lies after the length and padding bytes and before the padding.
  ByteString payload = wire.substr(5, length - 1 - padding);
  if (protected_ && in_.inflater) {
    // Decompressed output is capped at kSSHPacketBufferSize bytes.
    ByteString out(kSSHPacketBufferSize, '\0');
    out.resize(in_.inflater->Decompress(Bytes(payload), payload.size(), Bytes(out), out.size()));
    payload = std::move(out);
  }
  ++in_.sequence;
  return payload;
}

void TScriptedSSHPeer::SetOutgoingKeys(int cipherIndex, int macIndex,
                                       const TSSHDirectionKeys& keys) {
  // A NONE cipher or MAC leaves its slot empty so framing and parsing skip it; the block is at
  // least 8 even for ciphers with a smaller block.
  out_.cipher = cipherIndex == SSH_CIPHER_NONE ? nullptr
                                               : std::make_unique<TSSHPacketCipher>(
                                                     cipherIndex, keys.Key, keys.IV, true, nullptr);
  out_.mac = macIndex == SSH_MAC_NONE
                 ? nullptr
                 : std::make_unique<TSSHPacketMac>(macIndex, keys.MacKey, nullptr);
  out_.block =
      std::max<std::size_t>(8, std::size_t(kSSHCiphers[std::size_t(cipherIndex)].blockLength));
}

void TScriptedSSHPeer::SetIncomingKeys(int cipherIndex, int macIndex,
                                       const TSSHDirectionKeys& keys) {
  in_.cipher = cipherIndex == SSH_CIPHER_NONE ? nullptr
                                              : std::make_unique<TSSHPacketCipher>(
                                                    cipherIndex, keys.Key, keys.IV, false, nullptr);
  in_.mac = macIndex == SSH_MAC_NONE
                ? nullptr
                : std::make_unique<TSSHPacketMac>(macIndex, keys.MacKey, nullptr);
  in_.block =
      std::max<std::size_t>(8, std::size_t(kSSHCiphers[std::size_t(cipherIndex)].blockLength));
}

void TScriptedSSHPeer::SetOutgoingCompression(bool on, int level) {
  out_.deflater = on ? std::make_unique<TSSHDeflater>(level) : nullptr;
}

void TScriptedSSHPeer::SetIncomingCompression(bool on) {
  in_.inflater = on ? std::make_unique<TSSHInflater>() : nullptr;
}

ByteString TScriptedSSHPeer::KexInitPayload(const TKexInitLists& lists,
                                            bool firstKexPacketFollows) {
  ByteString p(1, char(SSH_MSG_KEXINIT));
  // The cookie is sixteen 0x5a bytes; the ten lists follow in wire order, then the guess flag and
  // the reserved uint32 zero.
  p += ByteString(16, '\x5a');  // cookie
  for (const std::string* list : {&lists.Kex, &lists.HostKey, &lists.CipherC2S, &lists.CipherS2C,
                                  &lists.MacC2S, &lists.MacS2C, &lists.CompressionC2S,
                                  &lists.CompressionS2C, &lists.LanguageC2S, &lists.LanguageS2C})
    p += WriteString(*list);
  p += WriteBoolean(firstKexPacketFollows);
  p += WriteUINT32(0);
  return p;
}

std::array<ByteString, 10> TScriptedSSHPeer::ParseKexInit(std::string_view payload) {
  // 17 bytes cover the type byte and the 16-byte cookie. A set guess flag, a nonzero reserved
  // field or trailing bytes are rejected.
  if (payload.size() < 17 || payload[0] != char(SSH_MSG_KEXINIT))
    throw std::runtime_error("not a KEXINIT");
  TSSHWireReader reader(payload.substr(17));
  std::array<ByteString, 10> lists;
  for (ByteString& list : lists) list = reader.String();
  if (reader.Boolean()) throw std::runtime_error("first_kex_packet_follows set");
  if (reader.UINT32() != 0 || reader.Remaining() != 0) throw std::runtime_error("bad KEXINIT tail");
  return lists;
}

ByteString TScriptedSSHPeer::Disconnect(std::uint32_t reason, std::string_view description) {
  // The last string is an empty language tag.
  return ByteString(1, char(SSH_MSG_DISCONNECT)) + WriteUINT32(reason) + WriteString(description) +
         WriteString("");
}

ByteString TScriptedSSHPeer::Identify(std::string_view serverLine) {
  SendRaw(serverLine);
  Pump();
  return NextRaw();
}

ByteString TScriptedSSHPeer::Negotiate(const TKexInitLists& lists) {
  SendPacket(KexInitPayload(lists));
  Pump();
  ByteString kexInit = NextPacket();
  exchangeStart_.clear();
  // The next send is taken as the exchange start only if a KEXINIT came back and another send is
  // already waiting; otherwise ExchangeStart stays empty.
  if (!kexInit.empty() && kexInit[0] == char(SSH_MSG_KEXINIT) && Unread() > 0)
    exchangeStart_ = NextPacket();
  return kexInit;
}

void TScriptedSSHPeer::EnterEncryption(TSSHClientUnderTest& client, const TSSHDirectionKeys& c2s,
                                       const TSSHDirectionKeys& s2c) {
  client.InstallKeys(c2s, s2c);
  const TSSHNegotiatedAlgorithms& n = client.Negotiated();
  // The client's outgoing keys protect what the peer reads, so they become the incoming state and
  // the reverse; compression is crossed the same way.
  SetIncomingKeys(n.CipherOut, n.MacOut, c2s);
  SetOutgoingKeys(n.CipherIn, n.MacIn, s2c);
  StartCompression(n.CompressionIn == SSH_CMP_ZLIB, n.CompressionOut == SSH_CMP_ZLIB);
  // NEWKEYS goes out before protection is switched on, so it is framed without the new keys.
  SendPacket(ByteString(1, char(SSH_MSG_NEWKEYS)));
  Pump();
  SetProtection(true);
}

}  // namespace pelorin::testing
