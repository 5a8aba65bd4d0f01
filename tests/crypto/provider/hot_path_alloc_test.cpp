// The per-packet paths (cipher chunks in place, MAC update/finish/reset with the nonce set on
// the key material) allocate nothing once set up.
#include <gtest/gtest.h>

#include <string>

#include "crypto/AlgorithmIds.h"
#include "crypto/CipherMode.h"
#include "crypto/HashFunction.h"
#include "crypto/SymmetricCrypto.h"
#include "crypto/aead/SshAesGcm.h"
#include "crypto/aead/SshChaCha20Poly1305.h"
#include "crypto/provider/BuiltInCryptoProvider.h"
#include "tests/support/AllocationCounter.h"

using pelorin::testing::AllocationCount;

namespace pelorin {
namespace {

// Every registered cipher in each mode the SSH packet layer runs (the AEAD engine gathers a
// whole message instead; the SSH AEAD framers are checked below).
TEST(HotPath, CipherChunksDoNotAllocate) {
  std::size_t checked = 0;
  for (const TKvSymmetricAlgorithm* a : BuiltInCryptoProvider()->CipherRegistry().Algorithms()) {
    for (const TKvCipherMode mode :
         {TKvCipherMode::kDefault, TKvCipherMode::kCBC, TKvCipherMode::kCTR}) {
      if (!a->modes.Contains(mode) || a->id == kAlgChaCha20Poly1305) continue;
      SCOPED_TRACE(std::string(a->name) + " mode " + std::to_string(FacadeMode(mode)));
      const long setupStart = AllocationCount();
      TKvSymmetricKeyMaterial material(nullptr, nullptr);
      material.SetKey(ByteString(a->defaultKeySize, 'k'));
      material.SetIV(ByteString(a->blockSize, 'i'));
      auto cipher = TKvSymmetricCryptoFactory().CreateInstance(a->id, FacadeMode(mode));
      cipher->SetPadding(0);
      cipher->SetKeyMaterial(&material);
      cipher->BeginDecryption();
      ByteString packet(32768 + 48, 'p');
      const long before = AllocationCount();
      ASSERT_GT(before, setupStart);  // the counter sees the set-up allocations
      for (int i = 0; i < 4; ++i) {
        std::size_t length = packet.size();
        cipher->DecryptChunk(packet.data(), packet.size(), packet.data(), length);
        ASSERT_EQ(length, packet.size());
      }
      EXPECT_EQ(AllocationCount() - before, 0);
      ++checked;
    }
  }
  EXPECT_EQ(checked, 32u);  // 15 block-cipher ids in CBC and CTR, RC4 and identity
}

TEST(HotPath, MacPacketsDoNotAllocate) {
  for (int algorithm : {kAlgHMACSHA1, kAlgHMACSHA256, kAlgHMACMD5, kAlgUMAC64, kAlgUMAC128}) {
    TKvHMACKeyMaterial material;
    material.SetKey(ByteString(32, 'k'));
    material.SetIV(ByteString(8, '\0'));
    TKvHashFunction mac(algorithm, nullptr, nullptr, &material);
    ByteString tag;
    tag.reserve(64);
    const ByteString packet(1500, 'p');
    char nonce[8] = {};
    const long before = AllocationCount();
    for (int seq = 0; seq < 20; ++seq) {
      nonce[7] = static_cast<char>(seq);
      mac.Update(nonce + 4, 4);
      mac.Update(packet);
      material.SetIV(std::string_view(nonce, 8));
      mac.Finish(tag);
      mac.Reset();
    }
    EXPECT_EQ(AllocationCount() - before, 0) << algorithm;
  }
}

// The SSH AEAD packet ciphers seal and open in place with no allocation per packet.
TEST(HotPath, SshAeadPacketsDoNotAllocate) {
  const std::string key(64, 'k'), iv(12, 'i');
  const long setupStart = AllocationCount();
  aead::SshChaCha20Poly1305 chacha(AsBytes(key));
  aead::SshAesGcm gcmOut(AsBytes(key).first(16), AsBytes(iv)),
      gcmIn(AsBytes(key).first(16), AsBytes(iv));
  ByteString packet(4 + 32768 + 16, 'p');
  packet[0] = packet[1] = 0, packet[2] = static_cast<char>(0x80), packet[3] = 0;
  auto* bytes = reinterpret_cast<std::uint8_t*>(packet.data());
  const std::size_t length = packet.size() - 16;
  const long before = AllocationCount();
  ASSERT_GT(before, setupStart);  // the counter sees the set-up allocations (GCM engines)
  for (std::uint32_t seq = 0; seq < 20; ++seq) {
    chacha.Seal(seq, bytes, length, bytes + length);
    ASSERT_EQ(chacha.DecryptLength(seq, bytes), 32768u);
    ASSERT_TRUE(chacha.Open(seq, bytes, length, bytes + length));
    gcmOut.Seal(bytes, length, bytes + length);
    ASSERT_TRUE(gcmIn.Open(bytes, length, bytes + length));
  }
  EXPECT_EQ(AllocationCount() - before, 0);
}

}  // namespace
}  // namespace pelorin
