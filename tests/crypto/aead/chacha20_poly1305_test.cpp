// ChaCha20, Poly1305, the RFC 8439 AEAD and the SSH packet construction: RFC 8439 known
// answers for every implementation on this processor, and OpenSSL's libcrypto on random inputs.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "OpenSslAead.h"
#include "crypto/aead/ChaCha20.h"
#include "crypto/aead/ChaCha20Poly1305.h"
#include "crypto/aead/Poly1305.h"
#include "crypto/aead/SshChaCha20Poly1305.h"

namespace pelorin::aead {
namespace {

using cipher::test::Bytes;
using cipher::test::LoadVectors;
using cipher::test::RandomBytes;
using cipher::test::ToHex;
using test::OpenSslChaCha20;
using test::OpenSslOpen;
using test::OpenSslPoly1305;
using test::OpenSslSeal;

std::vector<ChaChaImplementation> Implementations() {
  std::vector<ChaChaImplementation> list;
  for (auto i : {ChaChaImplementation::kPortable, ChaChaImplementation::kAvx2,
                 ChaChaImplementation::kAvx512, ChaChaImplementation::kFastest})
    if (ChaChaImplementationAvailable(i)) list.push_back(i);
  return list;
}

std::uint32_t BigEndian32(const Bytes& b) {
  return static_cast<std::uint32_t>(b.at(0)) << 24 | b.at(1) << 16 | b.at(2) << 8 | b.at(3);
}

TEST(ChaCha20, Rfc8439KnownAnswersOnEveryImplementation) {
  int checked = 0;
  for (const auto& v : LoadVectors("chacha20_poly1305.txt")) {
    if (!v.Has("counter")) continue;
    for (auto impl : Implementations()) {
      ChaCha20 chacha(v["key"], impl);
      Bytes out(v["plain"].size());
      chacha.XorIetf(std::span<const std::uint8_t, 12>(v["nonce"].data(), 12),
                     BigEndian32(v["counter"]), v["plain"].data(), out.data(), out.size());
      EXPECT_EQ(ToHex(out), ToHex(v["cipher"]))
          << "line " << v.line << " implementation " << int(impl);
      ++checked;
    }
  }
  EXPECT_GE(checked, 4);
}

TEST(Poly1305, Rfc8439KnownAnswer) {
  int checked = 0;
  for (const auto& v : LoadVectors("chacha20_poly1305.txt")) {
    if (!v.Has("polykey")) continue;
    Poly1305 mac(std::span<const std::uint8_t, 32>(v["polykey"].data(), 32));
    mac.Update(v["message"].data(), v["message"].size());
    Bytes tag(16);
    mac.Final(tag.data());
    EXPECT_EQ(ToHex(tag), ToHex(v["tag"]));
    ++checked;
  }
  EXPECT_EQ(checked, 1);
}

TEST(ChaCha20Poly1305, Rfc8439AeadKnownAnswer) {
  for (const auto& v : LoadVectors("chacha20_poly1305.txt")) {
    if (!v.Has("aad")) continue;
    for (auto impl : Implementations()) {
      ChaCha20Poly1305 aead(v["key"], impl);
      Bytes out(v["plain"].size()), tag(16);
      aead.Seal(v["nonce"], v["aad"], v["plain"].data(), out.data(), out.size(), tag.data());
      EXPECT_EQ(ToHex(out), ToHex(v["cipher"]));
      EXPECT_EQ(ToHex(tag), ToHex(v["tag"]));
      Bytes back(out.size());
      ASSERT_TRUE(
          aead.Open(v["nonce"], v["aad"], out.data(), back.data(), back.size(), tag.data()));
      EXPECT_EQ(back, v["plain"]);
    }
  }
}

// Edge values for the Poly1305 reduction (all-ones r and message blocks, h between p and
// 2^130) and long inputs for the eight-lane vector code, on both implementations.
TEST(Poly1305, MatchesOpenSslOnRandomAndEdgeInputs) {
  std::mt19937_64 rng(1305);
  int checked = 0;
  for (int round = 0; round < 400; ++round) {
    Bytes key = RandomBytes(rng, 32);
    std::size_t length = round < 200 ? rng() % 600 : 1 + rng() % 6000;
    Bytes message = RandomBytes(rng, length);
    if (round % 4 == 1) std::fill(message.begin(), message.end(), 0xFF);
    if (round % 8 == 2) std::fill(key.begin(), key.begin() + 16, 0xFF);  // r at its clamped maximum
    if (round % 8 == 3) std::fill(key.begin() + 16, key.end(), 0xFF);  // s makes the final sum wrap
    if (round % 8 == 5) {
      // r = 2 with all-ones blocks leaves h = 2^130 - 2, between p and 2^130: the final
      // reduction must subtract p once.
      std::fill(key.begin(), key.begin() + 16, 0);
      key[0] = 2;
      message.assign(16 * (1 + round % 3) * (round < 200 ? 1 : 40), 0xFF);
      length = message.size();
    }
    const Bytes expected = OpenSslPoly1305(key, message);
    for (auto impl : {Poly1305Implementation::kPortable, Poly1305Implementation::kFastest}) {
      // Fed in uneven pieces: small ones exercise the partial-block buffer, large ones the
      // vector path (which joins its lanes at the end of every call).
      Poly1305 mac(std::span<const std::uint8_t, 32>(key.data(), 32), impl);
      for (std::size_t at = 0; at < length;) {
        const std::size_t piece =
            std::min<std::size_t>(length - at, round % 2 ? 1 + rng() % 40 : 1 + rng() % 4000);
        mac.Update(message.data() + at, piece);
        at += piece;
      }
      Bytes tag(16);
      mac.Final(tag.data());
      ASSERT_EQ(ToHex(tag), ToHex(expected))
          << "round " << round << " implementation " << int(impl);
      ++checked;
    }
  }
  EXPECT_EQ(checked, 800);
}

TEST(ChaCha20, EveryImplementationMatchesOpenSslInBothLayouts) {
  std::mt19937_64 rng(20);
  for (int round = 0; round < 300; ++round) {
    const Bytes key = RandomBytes(rng, 32);
    const std::size_t length = round % 3 == 0 ? rng() % 5000 : rng() % 1200;
    const Bytes data = RandomBytes(rng, length);
    // IETF layout; counters away from the 32-bit wrap, which OpenSSL and the RFC handle
    // differently.
    const Bytes nonce = RandomBytes(rng, 12);
    const std::uint32_t counter = static_cast<std::uint32_t>(rng() % 0x10000000);
    Bytes iv(16);
    for (int i = 0; i < 4; ++i) iv[i] = static_cast<std::uint8_t>(counter >> (8 * i));
    std::copy(nonce.begin(), nonce.end(), iv.begin() + 4);
    const Bytes expectedIetf = OpenSslChaCha20(key, iv, data);
    // 64-bit layout, sometimes across the low word's wrap so the carry is exercised.
    const Bytes nonce8 = RandomBytes(rng, 8);
    const std::uint64_t counter64 = round % 4 == 0 ? 0xFFFFFFFFULL - rng() % 40 : rng() % 1000;
    for (int i = 0; i < 8; ++i) iv[i] = static_cast<std::uint8_t>(counter64 >> (8 * i));
    std::copy(nonce8.begin(), nonce8.end(), iv.begin() + 8);
    const Bytes expected64 = OpenSslChaCha20(key, iv, data);
    for (auto impl : Implementations()) {
      ChaCha20 chacha(key, impl);
      Bytes out(length);
      chacha.XorIetf(std::span<const std::uint8_t, 12>(nonce.data(), 12), counter, data.data(),
                     out.data(), length);
      ASSERT_EQ(ToHex(out), ToHex(expectedIetf))
          << "round " << round << " implementation " << int(impl);
      out = data;  // in place
      chacha.Xor64(std::span<const std::uint8_t, 8>(nonce8.data(), 8), counter64, out.data(),
                   out.data(), length);
      ASSERT_EQ(ToHex(out), ToHex(expected64))
          << "round " << round << " implementation " << int(impl);
    }
  }
}

TEST(ChaCha20Poly1305, MatchesOpenSslAndRefusesTamperingWithoutReleasingPlaintext) {
  std::mt19937_64 rng(8439);
  int refused = 0;
  for (int round = 0; round < 300; ++round) {
    const Bytes key = RandomBytes(rng, 32), nonce = RandomBytes(rng, 12);
    const Bytes aad = RandomBytes(rng, rng() % 70);
    const std::size_t length = round == 0 ? 16384 : rng() % 2100;
    const Bytes plain = RandomBytes(rng, length);
    const Bytes expected = OpenSslSeal(EVP_chacha20_poly1305(), key, nonce, aad, plain);
    for (auto impl : Implementations()) {
      ChaCha20Poly1305 aead(key, impl);
      Bytes sealed(length + 16);
      aead.Seal(nonce, aad, plain.data(), sealed.data(), length, sealed.data() + length);
      ASSERT_EQ(ToHex(sealed), ToHex(expected)) << "round " << round;
      Bytes opened(length);
      ASSERT_TRUE(
          aead.Open(nonce, aad, sealed.data(), opened.data(), length, sealed.data() + length));
      ASSERT_EQ(opened, plain);

      // One flipped bit in the ciphertext, the tag or the associated data: refused, and the
      // output buffer keeps exactly what it held before.
      Bytes tampered = sealed, tamperedAad = aad;
      const int what = static_cast<int>(rng() % 3);
      if (what == 0 && length)
        tampered[rng() % length] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      else if (what == 1 || aad.empty())
        tampered[length + rng() % 16] ^= 0x80;
      else
        tamperedAad[rng() % aad.size()] ^= 0x01;
      Bytes sentinel(length, 0xA5);
      EXPECT_FALSE(aead.Open(nonce, tamperedAad, tampered.data(), sentinel.data(), length,
                             tampered.data() + length));
      EXPECT_EQ(sentinel, Bytes(length, 0xA5));
      Bytes inPlace = tampered;
      EXPECT_FALSE(aead.Open(nonce, tamperedAad, inPlace.data(), inPlace.data(), length,
                             inPlace.data() + length));
      EXPECT_EQ(inPlace, tampered);
      Bytes ignored;
      EXPECT_FALSE(
          OpenSslOpen(EVP_chacha20_poly1305(), key, nonce, tamperedAad, tampered, ignored));
      ++refused;
    }
  }
  EXPECT_GE(refused, 300);
}

// The SSH construction rebuilt from OpenSSL pieces: ChaCha20 with the 64-bit counter and the
// big-endian sequence number as nonce, keyed with the second key half for the length and the
// first for the payload and the Poly1305 key; the tag covers the encrypted packet.
Bytes ReferenceSshSeal(const Bytes& key64, std::uint32_t sequence, const Bytes& packet) {
  const Bytes payloadKey(key64.begin(), key64.begin() + 32),
      headerKey(key64.begin() + 32, key64.end());
  auto iv = [&](std::uint64_t counter) {
    Bytes v(16);
    for (int i = 0; i < 8; ++i) v[i] = static_cast<std::uint8_t>(counter >> (8 * i));
    for (int i = 0; i < 4; ++i) v[12 + i] = static_cast<std::uint8_t>(sequence >> (24 - 8 * i));
    return v;
  };
  Bytes out = OpenSslChaCha20(headerKey, iv(0), Bytes(packet.begin(), packet.begin() + 4));
  const Bytes body = OpenSslChaCha20(payloadKey, iv(1), Bytes(packet.begin() + 4, packet.end()));
  out.insert(out.end(), body.begin(), body.end());
  const Bytes polyKey = OpenSslChaCha20(payloadKey, iv(0), Bytes(32, 0));
  const Bytes tag = OpenSslPoly1305(polyKey, out);
  out.insert(out.end(), tag.begin(), tag.end());
  return out;
}

TEST(SshChaCha20Poly1305, MatchesConstructionFromOpenSslPiecesAndRefusesTampering) {
  std::mt19937_64 rng(4253);
  const std::uint32_t sequences[] = {0, 1, 2, 3, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
  int checked = 0;
  for (int round = 0; round < 200; ++round) {
    const Bytes key = RandomBytes(rng, 64);
    const std::uint32_t sequence = round < 8 ? sequences[round] : static_cast<std::uint32_t>(rng());
    const std::size_t bodyLength = round == 9 ? 32768 : 8 * (1 + rng() % 300);
    Bytes packet = RandomBytes(rng, 4 + bodyLength);
    for (int i = 0; i < 4; ++i) packet[i] = static_cast<std::uint8_t>(bodyLength >> (24 - 8 * i));
    const Bytes expected = ReferenceSshSeal(key, sequence, packet);
    for (auto impl : Implementations()) {
      SshChaCha20Poly1305 cipher(key, impl);
      Bytes wire = packet;
      wire.resize(packet.size() + 16);
      cipher.Seal(sequence, wire.data(), packet.size(), wire.data() + packet.size());
      ASSERT_EQ(ToHex(wire), ToHex(expected)) << "sequence " << sequence;

      EXPECT_EQ(cipher.DecryptLength(sequence, wire.data()), bodyLength);
      EXPECT_NE(cipher.DecryptLength(sequence + 1, wire.data()), bodyLength);
      Bytes tampered = wire;
      tampered[rng() % tampered.size()] ^= 0x04;
      Bytes refused = tampered;
      EXPECT_FALSE(
          cipher.Open(sequence, refused.data(), packet.size(), refused.data() + packet.size()));
      EXPECT_EQ(refused, tampered);  // nothing decrypted in place
      Bytes wrongSequence = wire;
      EXPECT_FALSE(cipher.Open(sequence ^ 1, wrongSequence.data(), packet.size(),
                               wrongSequence.data() + packet.size()));
      EXPECT_EQ(wrongSequence, wire);
      ASSERT_TRUE(cipher.Open(sequence, wire.data(), packet.size(), wire.data() + packet.size()));
      EXPECT_TRUE(std::equal(packet.begin(), packet.end(), wire.begin()));
      ++checked;
    }
  }
  EXPECT_GE(checked, 200);
}

TEST(ChaCha20, RejectsBadKeyAndNonceSizes) {
  EXPECT_THROW(ChaCha20(Bytes(31)), std::invalid_argument);
  EXPECT_THROW(SshChaCha20Poly1305(Bytes(32)), std::invalid_argument);
  ChaCha20Poly1305 aead(Bytes(32));
  std::uint8_t tag[16];
  EXPECT_THROW(aead.Seal(Bytes(8), {}, nullptr, nullptr, 0, tag), std::invalid_argument);
  // Past 2^32 - 1 blocks the 32-bit block counter would wrap (refused before any access).
  const std::size_t tooLong = ((std::size_t{1} << 32) - 1) * 64 + 1;
  EXPECT_THROW(aead.Seal(Bytes(12), {}, nullptr, nullptr, tooLong, tag), std::invalid_argument);
  EXPECT_THROW(aead.Open(Bytes(12), {}, nullptr, nullptr, tooLong, tag), std::invalid_argument);
}

}  // namespace
}  // namespace pelorin::aead
