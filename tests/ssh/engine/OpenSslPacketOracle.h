#pragma once
// One direction of the packet forms that keep the length apart from the sealed body, built on
// OpenSSL's libcrypto (and Nettle's UMAC, which OpenSSL lacks), keyed from the expected
// algorithm facts (ExpectedAlgorithms.h):
// - chacha20-poly1305@openssh.com (OpenSSH PROTOCOL.chacha20poly1305): the key material is
//   K_2 (main) then K_1 (length); the nonce is the sequence number as 64 big-endian bits;
//   K_1's stream at block 0 hides the length, K_2's block 0 gives the Poly1305 key and blocks
//   1.. encrypt the rest; the tag covers the encrypted length and body.
// - AES-GCM (RFC 5647): a 12-byte IV of a 4-byte fixed field and a 64-bit invocation counter
//   that grows by one per packet; the length in clear is the additional data.
// - The "-etm@openssh.com" MACs (OpenSSH PROTOCOL section 1.5): the length in clear, the rest
//   encrypted with the classic cipher, the MAC over uint32 sequence || length || ciphertext.
// In each the padding aligns everything but the length field.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/ByteString.h"
#include "tests/ssh/engine/ExpectedAlgorithms.h"
#include "tests/ssh/engine/NettlePacketOracle.h"

namespace pelorin::testing {

namespace openssl_oracle {

inline const unsigned char* In(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
inline unsigned char* Out(ByteString& s) { return reinterpret_cast<unsigned char*>(s.data()); }

inline void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("OpenSSL ") + what + " failed");
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct MacFree {
  void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;

inline std::array<unsigned char, 4> BigEndian32(std::uint32_t v) {
  return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}
inline std::uint32_t ReadBigEndian32(std::string_view s) {
  return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
         std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}

// A MAC through EVP_MAC ("HMAC" with a digest, or "POLY1305"), one whole message per call.
inline ByteString EvpMac(const char* algorithm, const char* digest, std::string_view key,
                         std::initializer_list<std::string_view> parts) {
  std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, algorithm, nullptr));
  Check(mac != nullptr, algorithm);
  MacCtx ctx(EVP_MAC_CTX_new(mac.get()));
  OSSL_PARAM params[2] = {OSSL_PARAM_END, OSSL_PARAM_END};
  if (digest)
    params[0] =
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0);
  Check(EVP_MAC_init(ctx.get(), In(key), key.size(), params) == 1, "MAC init");
  for (std::string_view part : parts)
    Check(EVP_MAC_update(ctx.get(), In(part), part.size()) == 1, "MAC update");
  ByteString out(EVP_MAC_CTX_get_mac_size(ctx.get()), '\0');
  std::size_t length = 0;
  Check(EVP_MAC_final(ctx.get(), Out(out), &length, out.size()) == 1, "MAC final");
  out.resize(length);
  return out;
}

// Raw ChaCha20 of `data` in place: OpenSSL's 16-byte IV is the 32-bit block counter (little
// endian) then a 96-bit nonce; the 64-bit nonce of the SSH construction fills its last 8
// bytes, after 4 zero bytes that are the upper half of the original 64-bit counter.
inline void ChaCha20(std::string_view key, std::uint32_t sequence, std::uint32_t block,
                     unsigned char* data, std::size_t length) {
  std::array<unsigned char, 16> iv{};
  for (int i = 0; i < 4; ++i) iv[std::size_t(i)] = std::uint8_t(block >> (8 * i));
  const auto seq = BigEndian32(sequence);
  std::copy(seq.begin(), seq.end(), iv.begin() + 12);  // the upper 32 bits of the number are 0
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  Check(EVP_EncryptInit_ex(ctx.get(), EVP_chacha20(), nullptr, In(key), iv.data()) == 1 &&
            EVP_EncryptUpdate(ctx.get(), data, &n, data, int(length)) == 1 &&
            std::size_t(n) == length,
        "ChaCha20");
}

}  // namespace openssl_oracle

// What the packet oracle tests drive: seals packets the engine must accept and opens the ones
// it sends, counting sequence numbers.
class PacketOracle {
 public:
  virtual ~PacketOracle() = default;
  virtual ByteString Seal(std::string_view payload, std::size_t extraBlocks, std::mt19937& rng) = 0;
  virtual ByteString Open(std::string_view wire) = 0;
  virtual std::uint32_t Sequence() const = 0;
  virtual std::size_t TagLength() const = 0;
};

class ClassicPacketOracle final : public PacketOracle {
 public:
  ClassicPacketOracle(const CipherFacts& cipher, const MacFacts& mac, std::string_view key,
                      std::string_view iv, std::string_view macKey, bool encrypt,
                      std::uint32_t firstSequence)
      : direction_(cipher, mac, key, iv, macKey, encrypt, firstSequence),
        tag_(std::size_t(mac.macBytes)) {}
  ByteString Seal(std::string_view payload, std::size_t extraBlocks, std::mt19937& rng) override {
    return direction_.Seal(payload, extraBlocks, rng);
  }
  ByteString Open(std::string_view wire) override { return direction_.Open(wire); }
  std::uint32_t Sequence() const override { return direction_.Sequence(); }
  std::size_t TagLength() const override { return tag_; }

 private:
  NettlePacketDirection direction_;
  std::size_t tag_;
};

// The common frame of the forms with the length apart: uint32 packet_length in clear (or
// hidden by the cipher, for chacha20-poly1305), then the body, then the tag.
class LengthApartPacketOracle : public PacketOracle {
 public:
  LengthApartPacketOracle(std::size_t block, std::size_t tag, std::uint32_t firstSequence)
      : block_(block), tag_(tag), sequence_(firstSequence) {}

  ByteString Seal(std::string_view payload, std::size_t extraBlocks, std::mt19937& rng) override {
    std::size_t padding = block_ - (1 + payload.size()) % block_;
    if (padding < 4) padding += block_;
    padding = std::min(padding + extraBlocks * block_, padding + (255 - padding) / block_ * block_);
    ByteString packet(5 + payload.size() + padding, '\0');
    const auto length = openssl_oracle::BigEndian32(std::uint32_t(packet.size() - 4));
    std::copy(length.begin(), length.end(), packet.begin());
    packet[4] = char(padding);
    std::copy(payload.begin(), payload.end(), packet.begin() + 5);
    for (std::size_t i = 5 + payload.size(); i < packet.size(); ++i) packet[i] = char(rng());
    return packet + SealBody(sequence_++, packet);
  }

  ByteString Open(std::string_view wire) override {
    if (wire.size() < 4 + tag_) throw std::runtime_error("shorter than the length and the tag");
    ByteString packet(wire.substr(0, wire.size() - tag_));
    const std::uint32_t length = ReadLength(sequence_, packet.substr(0, 4));
    if (std::size_t(length) + 4 != packet.size())
      throw std::runtime_error("packet_length " + std::to_string(length) + " does not fit " +
                               std::to_string(wire.size()) + " bytes with a " +
                               std::to_string(tag_) + "-byte tag");
    if (length % block_ != 0) throw std::runtime_error("body not a whole number of blocks");
    OpenBody(sequence_++, packet, wire.substr(packet.size()));
    const std::size_t padding = std::uint8_t(packet[4]);
    if (padding < 4 || padding + 1 > length)
      throw std::runtime_error("padding_length " + std::to_string(padding));
    return packet.substr(5, length - 1 - padding);
  }

  std::uint32_t Sequence() const override { return sequence_; }
  std::size_t TagLength() const override { return tag_; }

 protected:
  // Protects `packet` (length field first) in place and returns its tag.
  virtual ByteString SealBody(std::uint32_t sequence, ByteString& packet) = 0;
  // The packet_length from the first four bytes as sent.
  virtual std::uint32_t ReadLength(std::uint32_t sequence, std::string_view first4) {
    (void)sequence;
    return openssl_oracle::ReadBigEndian32(first4);
  }
  // Checks `tag` and turns `packet` (as sent, without the tag) into the clear packet; throws
  // std::runtime_error when the tag is not the oracle's.
  virtual void OpenBody(std::uint32_t sequence, ByteString& packet, std::string_view tag) = 0;

 private:
  std::size_t block_, tag_;
  std::uint32_t sequence_;
};

class ChaChaPolyPacketOracle final : public LengthApartPacketOracle {
 public:
  ChaChaPolyPacketOracle(const CipherFacts& facts, std::string_view key,
                         std::uint32_t firstSequence)
      : LengthApartPacketOracle(std::size_t(facts.blockBytes), 16, firstSequence) {
    if (key.size() < 64 || facts.keyBytes != 64)
      throw std::invalid_argument("ChaCha20-Poly1305 takes 64 key bytes");
    main_ = ByteString(key.substr(0, 32));
    header_ = ByteString(key.substr(32, 32));
  }

 protected:
  ByteString SealBody(std::uint32_t sequence, ByteString& packet) override {
    using namespace openssl_oracle;
    ChaCha20(header_, sequence, 0, Out(packet), 4);
    ChaCha20(main_, sequence, 1, Out(packet) + 4, packet.size() - 4);
    return EvpMac("POLY1305", nullptr, PolyKey(sequence), {packet});
  }
  std::uint32_t ReadLength(std::uint32_t sequence, std::string_view first4) override {
    ByteString length(first4);
    openssl_oracle::ChaCha20(header_, sequence, 0, openssl_oracle::Out(length), 4);
    return openssl_oracle::ReadBigEndian32(length);
  }
  void OpenBody(std::uint32_t sequence, ByteString& packet, std::string_view tag) override {
    using namespace openssl_oracle;
    if (EvpMac("POLY1305", nullptr, PolyKey(sequence), {packet}) != tag)
      throw std::runtime_error("Poly1305 tag differs from OpenSSL's");
    ChaCha20(header_, sequence, 0, Out(packet), 4);
    ChaCha20(main_, sequence, 1, Out(packet) + 4, packet.size() - 4);
  }

 private:
  ByteString PolyKey(std::uint32_t sequence) const {
    ByteString key(32, '\0');
    openssl_oracle::ChaCha20(main_, sequence, 0, openssl_oracle::Out(key), key.size());
    return key;
  }
  ByteString main_, header_;
};

class GcmPacketOracle final : public LengthApartPacketOracle {
 public:
  GcmPacketOracle(const CipherFacts& facts, std::string_view key, std::string_view iv,
                  std::uint32_t firstSequence)
      : LengthApartPacketOracle(16, 16, firstSequence) {
    if (key.size() < std::size_t(facts.keyBytes) || iv.size() < 12)
      throw std::invalid_argument("key material too short");
    key_ = ByteString(key.substr(0, std::size_t(facts.keyBytes)));
    std::copy_n(iv.begin(), 12, reinterpret_cast<char*>(iv_.data()));
    cipher_ = facts.keyBytes == 16 ? EVP_aes_128_gcm() : EVP_aes_256_gcm();
  }

 protected:
  ByteString SealBody(std::uint32_t, ByteString& packet) override {
    using namespace openssl_oracle;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    ByteString tag(16, '\0');
    Check(EVP_EncryptInit_ex(ctx.get(), cipher_, nullptr, In(key_), iv_.data()) == 1 &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &n, Out(packet), 4) == 1 &&
              EVP_EncryptUpdate(ctx.get(), Out(packet) + 4, &n, Out(packet) + 4,
                                int(packet.size() - 4)) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), Out(packet) + 4 + n, &n) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, Out(tag)) == 1,
          "AES-GCM seal");
    NextInvocation();
    return tag;
  }
  void OpenBody(std::uint32_t, ByteString& packet, std::string_view tag) override {
    using namespace openssl_oracle;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    ByteString expected(tag);
    Check(EVP_DecryptInit_ex(ctx.get(), cipher_, nullptr, In(key_), iv_.data()) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &n, Out(packet), 4) == 1 &&
              EVP_DecryptUpdate(ctx.get(), Out(packet) + 4, &n, Out(packet) + 4,
                                int(packet.size() - 4)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, Out(expected)) == 1,
          "AES-GCM open");
    if (EVP_DecryptFinal_ex(ctx.get(), Out(packet) + 4 + n, &n) != 1)
      throw std::runtime_error("GCM tag refused by OpenSSL");
    NextInvocation();
  }

 private:
  // RFC 5647 section 7.1: the invocation counter is the IV's last 64 bits, big endian.
  void NextInvocation() {
    for (std::size_t i = 12; i-- > 4;)
      if (++iv_[i] != 0) break;
  }
  ByteString key_;
  std::array<unsigned char, 12> iv_{};
  const EVP_CIPHER* cipher_ = nullptr;
};

class EtmPacketOracle final : public LengthApartPacketOracle {
 public:
  EtmPacketOracle(const CipherFacts& cipher, const MacFacts& mac, std::string_view key,
                  std::string_view iv, std::string_view macKey, bool encrypt,
                  std::uint32_t firstSequence)
      : LengthApartPacketOracle(std::size_t(std::max(8, cipher.blockBytes)),
                                std::size_t(mac.macBytes), firstSequence),
        cipher_(cipher, key, iv, encrypt),
        macKey_(macKey.substr(0, std::size_t(mac.keyBytes))),
        tag_(std::size_t(mac.macBytes)) {
    if (macKey_.size() != std::size_t(mac.keyBytes))
      throw std::invalid_argument("MAC key material too short");
    switch (mac.algorithm) {
      case kAlgHMACSHA1:
        digest_ = "SHA1";
        break;
      case kAlgHMACSHA256:
        digest_ = "SHA256";
        break;
      case kAlgHMACSHA512:
        digest_ = "SHA512";
        break;
      case kAlgUMAC64:
      case kAlgUMAC128:
        umac_.emplace(mac, macKey);
        break;  // OpenSSL has no UMAC: Nettle's
      default:
        throw std::invalid_argument("no oracle for MAC " + std::to_string(mac.algorithm));
    }
  }

 protected:
  ByteString SealBody(std::uint32_t sequence, ByteString& packet) override {
    cipher_.Process(nettle_oracle::Out(packet) + 4, packet.size() - 4);
    return Mac(sequence, packet);
  }
  void OpenBody(std::uint32_t sequence, ByteString& packet, std::string_view tag) override {
    if (Mac(sequence, packet) != tag) throw std::runtime_error("MAC differs from the oracle's");
    cipher_.Process(nettle_oracle::Out(packet) + 4, packet.size() - 4);
  }

 private:
  ByteString Mac(std::uint32_t sequence, std::string_view packet) {
    if (umac_) return umac_->Compute(sequence, packet);
    const auto number = openssl_oracle::BigEndian32(sequence);
    const std::string_view n(reinterpret_cast<const char*>(number.data()), number.size());
    return openssl_oracle::EvpMac("HMAC", digest_, macKey_, {n, packet}).substr(0, tag_);
  }

  NettleCipher cipher_;
  ByteString macKey_;
  std::size_t tag_;
  const char* digest_ = nullptr;
  std::optional<NettleMac> umac_;
};

// The oracle for one direction of `cipher` + `mac` (the MAC unused under an authenticated
// cipher), keyed with `key`, `iv` and `macKey`.
inline std::unique_ptr<PacketOracle> MakePacketOracle(const CipherFacts& cipher,
                                                      const MacFacts& mac, std::string_view key,
                                                      std::string_view iv, std::string_view macKey,
                                                      bool encrypt, std::uint32_t firstSequence) {
  switch (cipher.mode) {
    case CipherMode::ChaChaPoly:
      return std::make_unique<ChaChaPolyPacketOracle>(cipher, key, firstSequence);
    case CipherMode::GCM:
      return std::make_unique<GcmPacketOracle>(cipher, key, iv, firstSequence);
    default:
      break;
  }
  if (mac.encryptThenMac)
    return std::make_unique<EtmPacketOracle>(cipher, mac, key, iv, macKey, encrypt, firstSequence);
  return std::make_unique<ClassicPacketOracle>(cipher, mac, key, iv, macKey, encrypt,
                                               firstSequence);
}

}  // namespace pelorin::testing
