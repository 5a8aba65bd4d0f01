// Several threads create, use and drop keys and contexts on one provider at the same time;
// the lists stay consistent and every result is right.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "crypto/AlgorithmIds.h"
#include "crypto/CipherMode.h"
#include "crypto/HashFunction.h"
#include "crypto/SymmetricCrypto.h"
#include "crypto/provider/BuiltInCryptoProvider.h"

namespace pelorin {
namespace {

TEST(ProviderThreads, ConcurrentKeysAndContexts) {
  // This test uses the shared provider, so key and context counts are recorded first and compared
  // at the end.
  TKvBuiltInCryptoProvider* provider = BuiltInCryptoProvider();
  std::atomic<int> created{0}, released{0};
  provider->OnObjectCreated = [&](TKvCustomCryptoProvider&, TKvCustomCryptoKey*,
                                  TKvCustomCryptoContext*) { ++created; };
  provider->OnObjectReleased = [&](TKvCustomCryptoProvider&, TKvCustomCryptoKey*,
                                   TKvCustomCryptoContext*) { ++released; };
  const std::size_t keysBefore = provider->KeyCount(), contextsBefore = provider->ContextCount();

  const ByteString key(16, 'k'), iv(16, 'i'), plain(1000, 'p');
  ByteString expected(plain.size(), '\0');
  {
    // The reference ciphertext is made through the facade classes inside a scope, so their key and
    // context are released before the counters are reset.
    TKvSymmetricKeyMaterial material(nullptr, provider);
    material.SetKey(key);
    material.SetIV(iv);
    TKvSymmetricCrypto cipher(kAlgAES128, FacadeMode(TKvCipherMode::kCTR), provider);
    cipher.SetKeyMaterial(&material);
    std::size_t length = expected.size();
    cipher.Encrypt(plain.data(), plain.size(), expected.data(), length);
  }
  const ByteString expectedMac =
      provider->HashOnce(kAlgSHA256, plain.data(), plain.size(), nullptr);
  // Resetting leaves only the threads' own events to be tallied.
  created = 0;
  released = 0;

  constexpr int kThreads = 4, kRounds = 200;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each round creates two keys and one context and releases all three, so there are at least 3
    // create events per round. 4 threads × 200 rounds × 3 gives the floor of 2400 checked below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        TKvCustomCryptoKey* k = provider->NewKey(kAlgGenericSecretKey, 0, nullptr);
        k->SetValue(key);
        k->SetIV(iv);
        TKvCustomCryptoKey* copy = provider->DuplicateKey(k);
        TKvCustomCryptoContext* context =
            provider->BeginEncryption(kAlgAES128, ProviderMode(TKvCipherMode::kCTR), copy, nullptr);
        ByteString out = plain;
        std::size_t length = out.size();
        provider->EncryptChunk(context, out.data(), out.size(), out.data(), length);
        if (out != expected) ++failures;
        // Hashing is staggered by t % 3: threads 0 and 3 hash in rounds 0, 3, 6 and so on, while
        // threads 1 and 2 take the other residues.
        if (round % 3 == t % 3) {
          TKvHashFunction hash(kAlgSHA256, provider);
          hash.Update(plain);
          if (hash.Finish() != expectedMac) ++failures;
        }
        std::uint8_t random[8];
        provider->RandomBytes(random, sizeof random);
        provider->ReleaseContext(context);
        provider->DropKey(copy);
        provider->DropKey(k);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The hooks capture this test's locals by reference and the provider outlives the test, so they
  // are cleared before the locals go.
  provider->OnObjectCreated = nullptr;
  provider->OnObjectReleased = nullptr;

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(provider->KeyCount(), keysBefore);
  EXPECT_EQ(provider->ContextCount(), contextsBefore);
  // Every object created during the run was also released.
  EXPECT_EQ(created.load(), released.load());
  EXPECT_GE(created.load(), kThreads * kRounds * 3);
}

}  // namespace
}  // namespace pelorin
