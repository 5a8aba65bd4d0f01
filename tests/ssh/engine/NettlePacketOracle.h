#pragma once
// One direction of the SSH binary packet protocol built on Nettle alone, keyed from the
// expected algorithm facts (ExpectedAlgorithms.h): it seals packets the engine must accept and
// opens the packets the engine sends, so neither our ciphers and MACs nor the engine's
// algorithm table take part in the check. The cipher runs as one stream over all packets of
// the direction (CBC chaining, CTR counter, RC4 state); RFC 4345's arcfour128/256 drop the
// first 1536 bytes of key stream. HMACs cover uint32 sequence || packet and are cut to the
// MAC length; UMAC covers the packet with the sequence number as an 8-byte big-endian nonce,
// as OpenSSH's umac-*@openssh.com do.
#include <nettle/aes.h>
#include <nettle/arcfour.h>
#include <nettle/blowfish.h>
#include <nettle/cast128.h>
#include <nettle/cbc.h>
#include <nettle/ctr.h>
#include <nettle/des.h>
#include <nettle/hmac.h>
#include <nettle/serpent.h>
#include <nettle/twofish.h>
#include <nettle/umac.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "core/ByteString.h"
#include "tests/ssh/engine/ExpectedAlgorithms.h"

namespace pelorin::testing {

namespace nettle_oracle {

inline const std::uint8_t* In(std::string_view s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}
inline std::uint8_t* Out(ByteString& s) { return reinterpret_cast<std::uint8_t*>(s.data()); }

// Nettle's typed block functions behind its untyped nettle_cipher_func.
template <typename Context,
          void (*Function)(const Context*, std::size_t, std::uint8_t*, const std::uint8_t*)>
void Untyped(const void* context, std::size_t length, std::uint8_t* dst, const std::uint8_t* src) {
  Function(static_cast<const Context*>(context), length, dst, src);
}

}  // namespace nettle_oracle

class NettleCipher {
 public:
  // Throws std::invalid_argument when Nettle has no implementation of the algorithm (IDEA)
  // or the expected key length is one Nettle's cipher cannot take.
  NettleCipher(const CipherFacts& facts, std::string_view key, std::string_view iv, bool encrypt)
      : mode_(facts.mode), encrypt_(encrypt) {
    using nettle_oracle::In;
    using nettle_oracle::Untyped;
    key = key.substr(0, std::size_t(facts.keyBytes));
    if (key.size() != std::size_t(facts.keyBytes))
      throw std::invalid_argument("key material too short");
    const auto need = [&](bool ok) {
      if (!ok)
        throw std::invalid_argument("key length " + std::to_string(key.size()) +
                                    " not taken by Nettle");
    };
    const bool decryptSchedule = !encrypt && mode_ == CipherMode::CBC;  // CTR only ever encrypts
    switch (facts.algorithm) {
      case kAlgAES128: {
        need(key.size() == AES128_KEY_SIZE);
        auto& c = context_.emplace<aes128_ctx>();
        decryptSchedule ? aes128_set_decrypt_key(&c, In(key)) : aes128_set_encrypt_key(&c, In(key));
        Block(16, Untyped<aes128_ctx, aes128_encrypt>, Untyped<aes128_ctx, aes128_decrypt>);
        break;
      }
      case kAlgAES192: {
        need(key.size() == AES192_KEY_SIZE);
        auto& c = context_.emplace<aes192_ctx>();
        decryptSchedule ? aes192_set_decrypt_key(&c, In(key)) : aes192_set_encrypt_key(&c, In(key));
        Block(16, Untyped<aes192_ctx, aes192_encrypt>, Untyped<aes192_ctx, aes192_decrypt>);
        break;
      }
      case kAlgAES256: {
        need(key.size() == AES256_KEY_SIZE);
        auto& c = context_.emplace<aes256_ctx>();
        decryptSchedule ? aes256_set_decrypt_key(&c, In(key)) : aes256_set_encrypt_key(&c, In(key));
        Block(16, Untyped<aes256_ctx, aes256_encrypt>, Untyped<aes256_ctx, aes256_decrypt>);
        break;
      }
      case kAlgDES:  // parity bits are ignored; a random key is weak with negligible odds
        need(key.size() == DES_KEY_SIZE);
        des_set_key(&context_.emplace<des_ctx>(), In(key));
        Block(8, Untyped<des_ctx, des_encrypt>, Untyped<des_ctx, des_decrypt>);
        break;
      case kAlg3DES:
        need(key.size() == DES3_KEY_SIZE);
        des3_set_key(&context_.emplace<des3_ctx>(), In(key));
        Block(8, Untyped<des3_ctx, des3_encrypt>, Untyped<des3_ctx, des3_decrypt>);
        break;
      case kAlgBlowfish:
        need(key.size() >= BLOWFISH_MIN_KEY_SIZE && key.size() <= BLOWFISH_MAX_KEY_SIZE);
        blowfish_set_key(&context_.emplace<blowfish_ctx>(), key.size(), In(key));
        Block(8, Untyped<blowfish_ctx, blowfish_encrypt>, Untyped<blowfish_ctx, blowfish_decrypt>);
        break;
      case kAlgTwofish:
        need(key.size() >= TWOFISH_MIN_KEY_SIZE && key.size() <= TWOFISH_MAX_KEY_SIZE);
        twofish_set_key(&context_.emplace<twofish_ctx>(), key.size(), In(key));
        Block(16, Untyped<twofish_ctx, twofish_encrypt>, Untyped<twofish_ctx, twofish_decrypt>);
        break;
      case kAlgSerpent:
        need(key.size() >= SERPENT_MIN_KEY_SIZE && key.size() <= SERPENT_MAX_KEY_SIZE);
        serpent_set_key(&context_.emplace<serpent_ctx>(), key.size(), In(key));
        Block(16, Untyped<serpent_ctx, serpent_encrypt>, Untyped<serpent_ctx, serpent_decrypt>);
        break;
      case kAlgCAST128:
        need(key.size() >= CAST5_MIN_KEY_SIZE && key.size() <= CAST5_MAX_KEY_SIZE);
        cast5_set_key(&context_.emplace<cast128_ctx>(), key.size(), In(key));
        Block(8, Untyped<cast128_ctx, cast128_encrypt>, Untyped<cast128_ctx, cast128_decrypt>);
        break;
      case kAlgRC4: {
        need(key.size() >= ARCFOUR_MIN_KEY_SIZE && key.size() <= ARCFOUR_MAX_KEY_SIZE);
        auto& c = context_.emplace<arcfour_ctx>();
        arcfour_set_key(&c, key.size(), In(key));
        ByteString discard(std::size_t(facts.discardBytes), '\0');
        arcfour_crypt(&c, discard.size(), nettle_oracle::Out(discard), In(discard));
        break;
      }
      default:
        throw std::invalid_argument("no Nettle implementation of algorithm " +
                                    std::to_string(facts.algorithm));
    }
    if (mode_ != CipherMode::Stream) {
      if (std::size_t(facts.blockBytes) != block_)
        throw std::invalid_argument("expected block differs from Nettle's");
      if (iv.size() < block_) throw std::invalid_argument("IV material too short");
      std::copy_n(iv.begin(), block_, reinterpret_cast<char*>(iv_.data()));
    }
  }
  NettleCipher(const NettleCipher&) = delete;  // Nettle's contexts stay where they were keyed
  NettleCipher& operator=(const NettleCipher&) = delete;

  // Encrypts or decrypts in place, continuing the stream of the earlier calls.
  void Process(std::uint8_t* data, std::size_t length) {
    const void* c = std::visit([](auto& context) -> const void* { return &context; }, context_);
    switch (mode_) {
      case CipherMode::CBC:
        if (length % block_ != 0) throw std::logic_error("CBC input not whole blocks");
        if (encrypt_)
          cbc_encrypt(c, encryptBlock_, block_, iv_.data(), length, data, data);
        else
          cbc_decrypt(c, decryptBlock_, block_, iv_.data(), length, data, data);
        break;
      case CipherMode::CTR:
        if (length % block_ != 0)
          throw std::logic_error("CTR input not whole blocks");  // keeps the counter aligned
        ctr_crypt(c, encryptBlock_, block_, iv_.data(), length, data, data);
        break;
      case CipherMode::Stream:
        arcfour_crypt(&std::get<arcfour_ctx>(context_), length, data, data);
        break;
      case CipherMode::ChaChaPoly:
      case CipherMode::GCM:
        throw std::logic_error("authenticated ciphers are not run through this oracle");
    }
  }

 private:
  void Block(std::size_t size, nettle_cipher_func* encrypt, nettle_cipher_func* decrypt) {
    block_ = size;
    encryptBlock_ = encrypt;
    decryptBlock_ = decrypt;
  }

  CipherMode mode_;
  bool encrypt_;
  std::variant<aes128_ctx, aes192_ctx, aes256_ctx, des_ctx, des3_ctx, blowfish_ctx, twofish_ctx,
               serpent_ctx, cast128_ctx, arcfour_ctx>
      context_;
  std::size_t block_ = 0;
  nettle_cipher_func* encryptBlock_ = nullptr;
  nettle_cipher_func* decryptBlock_ = nullptr;
  std::array<std::uint8_t, 16> iv_{};  // the CBC chaining value or the CTR counter
};

class NettleMac {
 public:
  NettleMac(const MacFacts& facts, std::string_view key) : length_(std::size_t(facts.macBytes)) {
    key = key.substr(0, std::size_t(facts.keyBytes));
    if (key.size() != std::size_t(facts.keyBytes))
      throw std::invalid_argument("MAC key material too short");
    key_ = ByteString(key);
    std::size_t digest = 0;
    switch (facts.algorithm) {
      case kAlgHMACMD5:
        context_.emplace<hmac_md5_ctx>();
        digest = MD5_DIGEST_SIZE;
        break;
      case kAlgHMACSHA1:
        context_.emplace<hmac_sha1_ctx>();
        digest = SHA1_DIGEST_SIZE;
        break;
      case kAlgHMACSHA256:
        context_.emplace<hmac_sha256_ctx>();
        digest = SHA256_DIGEST_SIZE;
        break;
      case kAlgHMACRIPEMD160:
        context_.emplace<hmac_ripemd160_ctx>();
        digest = RIPEMD160_DIGEST_SIZE;
        break;
      case kAlgUMAC32:
        context_.emplace<umac32_ctx>();
        digest = UMAC32_DIGEST_SIZE;
        break;
      case kAlgUMAC64:
        context_.emplace<umac64_ctx>();
        digest = UMAC64_DIGEST_SIZE;
        break;
      case kAlgUMAC96:
        context_.emplace<umac96_ctx>();
        digest = UMAC96_DIGEST_SIZE;
        break;
      case kAlgUMAC128:
        context_.emplace<umac128_ctx>();
        digest = UMAC128_DIGEST_SIZE;
        break;
      case kAlgHMACSHA512:
        context_.emplace<hmac_sha512_ctx>();
        digest = SHA512_DIGEST_SIZE;
        break;
      default:
        throw std::invalid_argument("no Nettle implementation of MAC " +
                                    std::to_string(facts.algorithm));
    }
    const bool umac = context_.index() >= 5 && context_.index() <= 8;
    if (umac ? digest != length_ : digest < length_)
      throw std::invalid_argument("MAC length beyond the digest");
    if (umac && key_.size() != UMAC_KEY_SIZE)
      throw std::invalid_argument("UMAC takes a 16-byte key");
  }
  NettleMac(const NettleMac&) = delete;
  NettleMac& operator=(const NettleMac&) = delete;

  std::size_t Length() const { return length_; }

  ByteString Compute(std::uint32_t sequence, std::string_view packet) {
    using nettle_oracle::In;
    const std::uint8_t number[4] = {std::uint8_t(sequence >> 24), std::uint8_t(sequence >> 16),
                                    std::uint8_t(sequence >> 8), std::uint8_t(sequence)};
    const std::uint8_t nonce[8] = {0, 0, 0, 0, number[0], number[1], number[2], number[3]};
    std::uint8_t out[64];
    const auto hmac = [&](auto& c, auto setKey, auto update, auto digest, std::size_t size) {
      setKey(&c, key_.size(), In(key_));
      update(&c, 4, number);
      update(&c, packet.size(), In(packet));
      digest(&c, size, out);
    };
    const auto umac = [&](auto& c, auto setKey, auto setNonce, auto update, auto digest) {
      setKey(&c, In(key_));
      setNonce(&c, sizeof nonce, nonce);
      update(&c, packet.size(), In(packet));
      digest(&c, length_, out);
    };
    switch (context_.index()) {
      case 1:
        hmac(std::get<1>(context_), hmac_md5_set_key, hmac_md5_update, hmac_md5_digest,
             MD5_DIGEST_SIZE);
        break;
      case 2:
        hmac(std::get<2>(context_), hmac_sha1_set_key, hmac_sha1_update, hmac_sha1_digest,
             SHA1_DIGEST_SIZE);
        break;
      case 3:
        hmac(std::get<3>(context_), hmac_sha256_set_key, hmac_sha256_update, hmac_sha256_digest,
             SHA256_DIGEST_SIZE);
        break;
      case 4:
        hmac(std::get<4>(context_), hmac_ripemd160_set_key, hmac_ripemd160_update,
             hmac_ripemd160_digest, RIPEMD160_DIGEST_SIZE);
        break;
      case 5:
        umac(std::get<5>(context_), umac32_set_key, umac32_set_nonce, umac32_update, umac32_digest);
        break;
      case 6:
        umac(std::get<6>(context_), umac64_set_key, umac64_set_nonce, umac64_update, umac64_digest);
        break;
      case 7:
        umac(std::get<7>(context_), umac96_set_key, umac96_set_nonce, umac96_update, umac96_digest);
        break;
      case 8:
        umac(std::get<8>(context_), umac128_set_key, umac128_set_nonce, umac128_update,
             umac128_digest);
        break;
      case 9:
        hmac(std::get<9>(context_), hmac_sha512_set_key, hmac_sha512_update, hmac_sha512_digest,
             SHA512_DIGEST_SIZE);
        break;
      default:
        throw std::logic_error("no MAC");
    }
    return ByteString(reinterpret_cast<const char*>(out),
                      length_);  // the leading bytes ("-96" and the like)
  }

 private:
  std::size_t length_;
  ByteString key_;
  std::variant<std::monostate, hmac_md5_ctx, hmac_sha1_ctx, hmac_sha256_ctx, hmac_ripemd160_ctx,
               umac32_ctx, umac64_ctx, umac96_ctx, umac128_ctx, hmac_sha512_ctx>
      context_;
};

// One direction's protection: sequence number, cipher and MAC, and the packet layout of
// RFC 4253 section 6 (uint32 packet_length, byte padding_length, payload, padding, MAC).
class NettlePacketDirection {
 public:
  NettlePacketDirection(const CipherFacts& cipher, const MacFacts& mac, std::string_view key,
                        std::string_view iv, std::string_view macKey, bool encrypt,
                        std::uint32_t firstSequence)
      : cipher_(cipher, key, iv, encrypt),
        mac_(mac, macKey),
        block_(std::size_t(std::max(8, cipher.blockBytes))),
        sequence_(firstSequence) {}

  std::uint32_t Sequence() const { return sequence_; }

  // The wire bytes of one packet; `extraBlocks` whole blocks of padding beyond the least
  // (padding stays within 4..255).
  ByteString Seal(std::string_view payload, std::size_t extraBlocks, std::mt19937& rng) {
    std::size_t padding = block_ - (5 + payload.size()) % block_;
    if (padding < 4) padding += block_;
    padding = std::min(padding + extraBlocks * block_, padding + (255 - padding) / block_ * block_);
    ByteString packet(5 + payload.size() + padding, '\0');
    const std::uint32_t length = std::uint32_t(packet.size() - 4);
    for (int i = 0; i < 4; ++i) packet[std::size_t(i)] = char(length >> (24 - 8 * i));
    packet[4] = char(padding);
    std::copy(payload.begin(), payload.end(), packet.begin() + 5);
    for (std::size_t i = 5 + payload.size(); i < packet.size(); ++i) packet[i] = char(rng());
    const ByteString mac = mac_.Compute(sequence_++, packet);
    cipher_.Process(nettle_oracle::Out(packet), packet.size());
    return packet + mac;
  }

  // The payload of one whole packet as sent; throws std::runtime_error naming the first
  // thing that is not as RFC 4253 lays it out.
  ByteString Open(std::string_view wire) {
    const std::size_t macLength = mac_.Length();
    if (wire.size() < block_ + macLength)
      throw std::runtime_error("shorter than one block and the MAC");
    ByteString packet(wire.substr(0, wire.size() - macLength));
    cipher_.Process(nettle_oracle::Out(packet), block_);  // the first block holds the lengths
    const std::uint32_t length = std::uint32_t(std::uint8_t(packet[0])) << 24 |
                                 std::uint32_t(std::uint8_t(packet[1])) << 16 |
                                 std::uint32_t(std::uint8_t(packet[2])) << 8 |
                                 std::uint32_t(std::uint8_t(packet[3]));
    if (std::size_t(length) + 4 != packet.size())
      throw std::runtime_error("packet_length " + std::to_string(length) + " does not fit " +
                               std::to_string(wire.size()) + " bytes with a " +
                               std::to_string(macLength) + "-byte MAC");
    if (packet.size() % block_ != 0)
      throw std::runtime_error("packet not a whole number of blocks");
    cipher_.Process(nettle_oracle::Out(packet) + block_, packet.size() - block_);
    const std::size_t padding = std::uint8_t(packet[4]);
    if (padding < 4 || padding + 1 > length)
      throw std::runtime_error("padding_length " + std::to_string(padding));
    if (mac_.Compute(sequence_++, packet) != wire.substr(packet.size()))
      throw std::runtime_error("MAC differs from Nettle's");
    return packet.substr(5, length - 1 - padding);
  }

 private:
  NettleCipher cipher_;
  NettleMac mac_;
  std::size_t block_;
  std::uint32_t sequence_;
};

}  // namespace pelorin::testing
