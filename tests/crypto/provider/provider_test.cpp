// The provider framework: manager selection, key and context lists with their events,
// context checks, algorithm properties, one-shot forms and random operations.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/AlgorithmIds.h"
#include "crypto/CipherMode.h"
#include "crypto/CryptoErrors.h"
#include "crypto/CryptoProviderManager.h"
#include "crypto/SymmetricCrypto.h"
#include "crypto/provider/BuiltInCryptoProvider.h"

namespace pelorin {
namespace {

// Runs f and passes only if it throws E whose what() text equals message exactly. If nothing is
// thrown, that is a failure. An exception of any other type is not caught here, so it escapes to
// gtest and fails the test.
template <class E, class F>
void ExpectError(F&& f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no error, expected: " << message;
  } catch (const E& e) {
    EXPECT_EQ(e.what(), message);
  }
}

TEST(CryptoIds, ModeNumbersAndClasses) {
  // The facade's and the providers' numbers of each mode (the two interfaces number them apart).
  const struct {
    int facade, provider;
    TKvCipherMode mode;
  } modes[] = {{0, 0, TKvCipherMode::kDefault}, {1, 1, TKvCipherMode::kECB},
               {2, 2, TKvCipherMode::kCBC},     {3, 4, TKvCipherMode::kCTR},
               {4, 3, TKvCipherMode::kCFB},     {5, 7, TKvCipherMode::kGCM},
               {6, 6, TKvCipherMode::kCCM}};
  for (const auto& row : modes) {
    SCOPED_TRACE(row.facade);
    EXPECT_EQ(CipherModeFromFacade(row.facade), row.mode);
    EXPECT_EQ(FacadeMode(row.mode), row.facade);
    EXPECT_EQ(ProviderMode(row.mode), row.provider);
    EXPECT_EQ(CipherModeFromProvider(row.provider), row.mode);
  }
  // 0x83 masked to its low 7 bits is 3, which the table above gives as CTR's facade number.
  EXPECT_EQ(CipherModeFromFacade(0x83), TKvCipherMode::kCTR);  // only the low 7 bits count
  EXPECT_EQ(CipherModeFromFacade(7), std::nullopt);
  // Provider numbering skips 5, and 8 is past its highest value, 7 (GCM), so neither maps to a
  // mode.
  EXPECT_EQ(CipherModeFromProvider(5), std::nullopt);
  EXPECT_EQ(CipherModeFromProvider(8), std::nullopt);
  auto* provider = BuiltInCryptoProvider();
  // Each row pairs an algorithm id with the class the built-in provider must report. The identity
  // algorithm counts as a stream cipher and UMAC as a hash. An unknown id gives the unknown class
  // rather than an error.
  const int classes[][2] = {{kAlgRC4, kClassStreamCipher},   {kAlgIdentity, kClassStreamCipher},
                            {kAlgAES128, kClassBlockCipher}, {kAlgRSA, kClassPublicKey},
                            {kAlgSHA1, kClassHash},          {kAlgUMAC32, kClassHash},
                            {kAlgUnknown, kClassUnknown}};
  for (const auto& row : classes) EXPECT_EQ(provider->AlgorithmClass(row[0]), row[1]) << row[0];
  // Lookup by name reaches the same classification as lookup by id.
  EXPECT_EQ(provider->AlgorithmClassByName("umac128@pelorin.dev"), kClassHash);
  EXPECT_EQ(AlgorithmNameById(kAlgUMAC64), "umac64@pelorin.dev");
}

TEST(CryptoProperties, ValuesAndDefaults) {
  // Integer properties are four bytes, most significant first: 0x01020304 is stored as 01 02 03
  // 04.
  EXPECT_EQ(ToHex(IntToProperty(0x01020304)), "01020304");
  EXPECT_EQ(PropertyToInt(IntToProperty(1536), 7), 1536u);
  EXPECT_EQ(PropertyToInt("abc", 7), 7u);  // wrong length: the caller's default
  // Only a value of exactly four bytes is read, so five bytes also falls back to the default.
  EXPECT_EQ(PropertyToInt("abcde", 7), 7u);
  EXPECT_TRUE(PropertyToBool(BoolToProperty(true), false));
  // An empty value gives back the default.
  EXPECT_TRUE(PropertyToBool("", true));

  auto* p = BuiltInCryptoProvider();
  // Key and block sizes come back in bytes (AES-256 key 32, block 16; Blowfish block 8). Digest
  // sizes below come back in bits (SHA-256 256, UMAC-64 64).
  EXPECT_EQ(PropertyToInt(p->AlgorithmProperty(kAlgAES256, 0, prop::kDefaultKeySize), 0), 32u);
  EXPECT_EQ(PropertyToInt(p->AlgorithmProperty(kAlgAES256, 0, prop::kBlockSize), 0), 16u);
  EXPECT_EQ(PropertyToInt(p->AlgorithmProperty(kAlgBlowfish, 0, prop::kBlockSize), 0), 8u);
  // A stream cipher reports block size 0, not the default 9, since the default is used only when
  // the value has the wrong length.
  EXPECT_EQ(PropertyToInt(p->AlgorithmProperty(kAlgRC4, 0, prop::kBlockSize), 9), 0u);
  EXPECT_EQ(PropertyToInt(p->AlgorithmProperty(kAlgTwofish192, 0, prop::kDefaultKeySize), 0), 24u);
  EXPECT_EQ(PropertyToInt(p->AlgorithmProperty(kAlgSHA256, 0, prop::kDigestSize), 0), 256u);
  EXPECT_EQ(
      PropertyToInt(p->AlgorithmPropertyByName("umac64@pelorin.dev", "", 0, prop::kDigestSize), 0),
      64u);
  // Asking a hash for a block size fails and names the property. The RSA and IDEA requests fail on
  // the algorithm itself instead.
  ExpectError<EKvBuiltInCryptoProviderError>(
      [&] { p->AlgorithmProperty(kAlgSHA1, 0, prop::kBlockSize); },
      "Unknown algorithm property (block-size@pelorin.dev)");
  ExpectError<EKvBuiltInCryptoProviderError>(
      [&] { p->AlgorithmProperty(kAlgRSA, 0, prop::kBlockSize); }, "Unsupported algorithm (29697)");
  ExpectError<EKvBuiltInCryptoProviderError>(
      [&] { p->AlgorithmProperty(kAlgIDEA, 0, prop::kBlockSize); },
      "Unsupported algorithm (28692)");
  // An unknown name is refused with the same "Unsupported algorithm" message used for ids.
  ExpectError<EKvBuiltInCryptoProviderError>(
      [&] { p->AlgorithmPropertyByName("no-such@pelorin.dev", "", 0, prop::kDigestSize); },
      "Unsupported algorithm (6e6f2d737563684070656c6f72696e2e646576)");
}

TEST(CryptoProviderManager, SelectionSkipsDisabledProviders) {
  TKvHalvorCryptoProvider empty;  // supports nothing
  TKvBuiltInCryptoProvider a, b;
  TKvCustomCryptoProviderManager manager;
  EXPECT_EQ(manager.AddProvider(&empty), 0);
  manager.AddProvider(&a);
  manager.AddProvider(&b);
  EXPECT_EQ(manager.DefaultProvider(), &empty);  // the first one added
  // Adding a provider records the manager on that provider.
  EXPECT_EQ(a.Manager(), &manager);
  a.SetEnabled(false);
  // With a disabled, the AES-128 search passes over empty, which supports nothing, and over a, and
  // lands on b. The hash lookup does the same.
  EXPECT_EQ(manager.ProviderForAlgorithm(kAlgAES128, 4), &b);
  EXPECT_EQ(manager.ProviderForOperation(kOpHash, kAlgSHA1, 0, nullptr, nullptr), &b);
  EXPECT_TRUE(manager.AnyProviderSupports(kAlgAES128, 0));
  b.SetEnabled(false);
  EXPECT_FALSE(manager.AnyProviderSupports(kAlgAES128, 0));
  // Once no enabled provider can serve the request, both lookups throw. The message gives the
  // operation, algorithm and mode numbers as asked, so the algorithm-only lookup reports operation
  // 0.
  ExpectError<EKvCryptoProviderManagerError>(
      [&] { manager.ProviderForAlgorithm(kAlgAES128, 4); },
      "Unsupported cryptographic operation. Operation: 0, Algorithm: 28677, "
      "Mode: 4.");
  ExpectError<EKvCryptoProviderManagerError>(
      [&] { manager.ProviderForOperation(kOpHash, kAlgSHA1, 0, nullptr, nullptr); },
      "Unsupported cryptographic operation. Operation: 7, Algorithm: 28929, Mode: 0.");
  // The default provider is asked first even when disabled.
  manager.SetDefaultProvider(&a);
  // a is disabled yet still returned, because the default provider is consulted before the rest of
  // the list.
  EXPECT_EQ(manager.ProviderForAlgorithm(kAlgAES128, 4), &a);
  {
    // transient is registered, raising the count to 4, and is destroyed when the block ends.
    TKvBuiltInCryptoProvider transient;
    manager.AddProvider(&transient);
    EXPECT_EQ(manager.ProviderCount(), 4u);
  }
  EXPECT_EQ(manager.ProviderCount(), 3u);  // a destroyed provider unregisters itself
}

TEST(CryptoProviderManager, DefaultManagerAndProviderClass) {
  TKvCustomCryptoProviderManager* manager = DefaultCryptoProviderManager();
  // The default manager is one shared instance: repeated calls return the same pointer.
  EXPECT_EQ(manager, DefaultCryptoProviderManager());
  EXPECT_EQ(manager->DefaultProvider(), BuiltInCryptoProvider());
  TKvHalvorCryptoProvider empty;
  TKvCustomCryptoProviderManager custom;
  custom.AddProvider(&empty);
  // Setting the default provider class installs the built-in singleton as default and registers
  // it, so it joins empty for a count of 2.
  custom.SetDefaultProviderClass<TKvBuiltInCryptoProvider>();
  EXPECT_EQ(custom.DefaultProvider(), BuiltInCryptoProvider());
  EXPECT_EQ(custom.ProviderCount(), 2u);
}

TEST(BuiltInProvider, SupportsOperationRules) {
  auto* p = BuiltInCryptoProvider();
  TKvCustomCryptoKey* key = p->NewKey(kAlgGenericSecretKey, 0, nullptr);
  // empty stays a key whose value is never set.
  TKvCustomCryptoKey* empty = p->NewKey(kAlgGenericSecretKey, 0, nullptr);
  key->SetValue(ByteString(16, 'k'));
  // Each row pins one answer of SupportsOperation. Operations 0 and 10 answer true whatever the
  // algorithm, and 12 answers false. RSA signing and verifying and IDEA encryption are refused.
  // AES encryption needs a key object but not its value, whereas decryption needs the value set.
  const struct {
    int operation, algorithm;
    TKvCustomCryptoKey* key;
    bool expected;
  } table[] = {
      {0, kAlgIDEA, nullptr, true},
      {10, kAlgUnknown, nullptr, true},
      {12, kAlgAES128, key, false},
      {kOpSign, kAlgRSA, key, false},
      {kOpVerify, kAlgRSA, key, false},
      {kOpEncrypt, kAlgIDEA, key, false},
      {kOpEncrypt, kAlgAES128, nullptr, false},
      {kOpEncrypt, kAlgAES128, empty, true},
      {kOpDecrypt, kAlgAES128, empty, false},
      {kOpDecrypt, kAlgAES128, key, true},
      {kOpEncrypt, kAlgDSA, key, false},
      {kOpHash, kAlgSHA1, nullptr, true},
      {kOpCreateKey, kAlgGenericMACKey, nullptr, true},
  };
  for (const auto& row : table)
    EXPECT_EQ(p->SupportsOperation(row.operation, row.algorithm, 0, row.key, nullptr), row.expected)
        << row.operation << " " << row.algorithm;
  // Both keys are dropped so the shared provider's key list returns to its earlier size for later
  // tests.
  p->DropKey(key);
  p->DropKey(empty);
}

TEST(BuiltInProvider, KeyListsAndEvents) {
  std::vector<std::string> events;  // outlives the provider, whose destructor reports to it
  TKvBuiltInCryptoProvider provider;
  // The hooks tell key events from context events by which of the two pointers is non-null.
  provider.OnObjectCreated = [&](TKvCustomCryptoProvider&, TKvCustomCryptoKey* k,
                                 TKvCustomCryptoContext* c) {
    events.push_back(k ? "key+" : c ? "context+" : "?");
  };
  provider.OnObjectReleased = [&](TKvCustomCryptoProvider&, TKvCustomCryptoKey* k,
                                  TKvCustomCryptoContext* c) {
    events.push_back(k ? "key-" : c ? "context-" : "?");
  };
  TKvCustomCryptoKey* key = provider.NewKey(kAlgAES128, 2, nullptr);
  EXPECT_EQ(key->Algorithm(), kAlgAES128);
  EXPECT_EQ(key->Mode(), 2);
  key->SetValue(ByteString(16, 'v'));
  key->SetIV(ByteString(16, 'i'));
  // The duplicate is a separate listed key with the same algorithm, value and IV. Equals also
  // compares the IV, so changing the copy's IV makes them differ.
  TKvCustomCryptoKey* copy = provider.DuplicateKey(key);
  EXPECT_NE(copy, key);
  EXPECT_TRUE(copy->Equals(*key));
  // A 16-byte value gives 128 bits.
  EXPECT_EQ(copy->Bits(), 128);
  copy->SetIV(ByteString(16, 'j'));
  EXPECT_FALSE(copy->Equals(*key));
  EXPECT_EQ(provider.KeyCount(), 2u);
  // DropKey takes the variable by reference and sets it to null, and the key count falls from 2 to
  // 1.
  provider.DropKey(copy);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(provider.KeyCount(), 1u);

  ExpectError<EKvBuiltInCryptoProviderError>([&] { provider.NewKey(0x7500, 0, nullptr); },
                                             "Unsupported algorithm (29952)");
  // A key listed on another provider is refused for duplication. Dropping it through alias leaves
  // it listed on other.
  TKvBuiltInCryptoProvider other;
  TKvCustomCryptoKey* foreign = other.NewKey(kAlgGenericSecretKey, 0, nullptr);
  ExpectError<EKvBuiltInCryptoProviderError>([&] { provider.DuplicateKey(foreign); },
                                             "Invalid key material");
  TKvCustomCryptoKey* alias = foreign;
  provider.DropKey(alias);  // not ours: ignored
  EXPECT_EQ(other.KeyCount(), 1u);

  // Generate takes a size in bits: 256 gives a 32-byte value, while 12 is refused.
  ExpectError<EKvSymmetricCryptoError>([&] { key->Generate(12); }, "Invalid input block size");
  key->Generate(256);
  EXPECT_EQ(key->Value().size(), 32u);
  ExpectError<EKvCryptoKeyError>([&] { key->ChangeAlgorithm(kAlgAES256); },
                                 "The algorithm cannot be changed");
  ExpectError<EKvCryptoKeyError>([&] { key->ExportSecret(); }, "Unsupported operation");

  // What is still listed when the provider goes is reported: contexts first, then keys.
  key->SetValue(ByteString(16, 'v'));
  provider.BeginEncryption(kAlgAES128, ProviderMode(TKvCipherMode::kCTR), key, nullptr);
  // Clearing here leaves only the scoped provider's reports to compare.
  events.clear();
  {
    TKvBuiltInCryptoProvider scoped;
    // Only the release hook is copied, so creating k and the hash context records nothing. Both
    // are still listed when scoped is destroyed.
    scoped.OnObjectReleased = provider.OnObjectReleased;
    TKvCustomCryptoKey* k = scoped.NewKey(kAlgHMACSHA1, 0, nullptr);
    k->SetValue("secret");
    scoped.BeginHashing(kAlgHMACSHA1, k, nullptr);
  }
  // provider's own end-of-test reports are appended after this check, which is why events is
  // declared before it.
  EXPECT_EQ(events, (std::vector<std::string>{"context-", "key-"}));
}

TEST(BuiltInProvider, ContextChecks) {
  auto* p = BuiltInCryptoProvider();
  TKvCustomCryptoKey* key = p->NewKey(kAlgGenericSecretKey, 0, nullptr);
  key->SetValue(ByteString(16, 'k'));
  key->SetIV(ByteString(16, 'i'));
  // The shared provider may already hold contexts from other tests, so counts are checked relative
  // to before.
  const std::size_t before = p->ContextCount();
  TKvCustomCryptoContext* cipher =
      p->BeginEncryption(kAlgAES128, ProviderMode(TKvCipherMode::kCTR), key, nullptr);
  TKvCustomCryptoContext* hash = p->BeginHashing(kAlgMD5, nullptr, nullptr);
  EXPECT_EQ(p->ContextCount(), before + 2);

  ByteString out;
  // Each call that hands a context of the wrong kind throws rather than acting on it.
  ExpectError<EKvCryptoProviderError>([&] { p->FinishHashing(cipher, out, nullptr); },
                                      "Invalid context");
  ExpectError<EKvCryptoProviderError>([&] { p->ContinueHashing(cipher, "x", 1, nullptr); },
                                      "Invalid context");
  std::uint8_t buffer[16] = {};
  std::size_t length = sizeof buffer;
  ExpectError<EKvCryptoProviderError>([&] { p->EncryptChunk(hash, buffer, 16, buffer, length); },
                                      "Invalid context");
  ExpectError<EKvCryptoProviderError>([&] { hash->BlockSize(); }, "Not a symmetric cipher context");
  ExpectError<EKvCryptoProviderError>([&] { cipher->DigestSize(); }, "Not a hash context");
  // The key size of an open context is read-only.
  ExpectError<EKvCryptoProviderError>([&] { cipher->SetKeySize(256); },
                                      "Cannot change read-only property");
  ExpectError<EKvCryptoProviderError>([&] { cipher->Clone(); }, "Cannot clone a context");
  // Mode reads back in facade numbering, although the context was opened with the provider's
  // number.
  EXPECT_EQ(cipher->Mode(), FacadeMode(TKvCipherMode::kCTR));
  // The key size is in bits, from the 16-byte key, and the block size is in bytes.
  EXPECT_EQ(cipher->KeySize(), 128);
  EXPECT_EQ(cipher->BlockSize(), 16);
  EXPECT_EQ(cipher->AlgorithmClass(), kClassBlockCipher);
  EXPECT_EQ(hash->DigestSize(), 128);
  // The hash estimate is the digest length in bytes, 16 for MD5, whatever the input length.
  EXPECT_EQ(hash->EstimateOutputSize(1000), 16u);

  // A property value of the wrong length leaves the setting alone.
  cipher->SetProperty(prop::kPaddingType, IntToProperty(1));
  EXPECT_EQ(cipher->Padding(), 1);
  // Three bytes instead of four is ignored, so padding stays 1.
  cipher->SetProperty(prop::kPaddingType, "\x00\x00\x00");
  EXPECT_EQ(cipher->Padding(), 1);

  // Releasing twice is harmless: the second release finds nothing.
  TKvCustomCryptoContext* alias = cipher;
  // ReleaseContext sets cipher to null. alias still holds the old address, and releasing it finds
  // nothing listed.
  p->ReleaseContext(cipher);
  EXPECT_EQ(cipher, nullptr);
  p->ReleaseContext(alias);
  p->ReleaseContext(hash);
  EXPECT_EQ(p->ContextCount(), before);
  p->DropKey(key);
}

TEST(BuiltInProvider, OneShotForms) {
  auto* p = BuiltInCryptoProvider();
  TKvCustomCryptoKey* key = p->NewKey(kAlgGenericSecretKey, 0, nullptr);
  key->SetValue(FromHex("2b7e151628aed2a6abf7158809cf4f3c"));
  key->SetIV(FromHex("000102030405060708090a0b0c0d0e0f"));
  TKvRelativeDistinguishedName padded;
  padded.Add(prop::kPaddingType, IntToProperty(1));
  const ByteString plain = FromHex("6bc1bee22e409f96e93d7e117393172a");
  // Passing a null output makes Encrypt only report the size it needs in length.
  std::size_t length = 0;
  const std::size_t before = p->ContextCount();
  p->Encrypt(kAlgAES128, ProviderMode(TKvCipherMode::kCBC), key, plain.data(), plain.size(),
             nullptr, length, &padded);
  // With padding type 1, a block-aligned 16-byte plaintext grows by a whole padding block, to 32.
  EXPECT_EQ(length, 32u);
  ByteString out(32, '\0');
  length = out.size();
  p->Encrypt(kAlgAES128, ProviderMode(TKvCipherMode::kCBC), key, plain.data(), plain.size(),
             out.data(), length, &padded);
  EXPECT_EQ(length, 32u);
  // Only the first block is compared, since the second holds padding.
  EXPECT_EQ(ToHex(out.substr(0, 16)), "7649abac8119b246cee98e9b12e9197d");
  ByteString back(32, '\0');
  length = back.size();
  p->Decrypt(kAlgAES128, ProviderMode(TKvCipherMode::kCBC), key, out.data(), out.size(),
             back.data(), length, &padded);
  // Decrypt strips the padding and leaves length at 16.
  EXPECT_EQ(back.substr(0, length), plain);
  // The context is released also when the operation fails.
  length = 8;
  EXPECT_THROW(p->Encrypt(kAlgAES128, ProviderMode(TKvCipherMode::kCBC), key, plain.data(),
                          plain.size(), out.data(), length, &padded),
               EKvSymmetricCryptoError);
  EXPECT_EQ(p->ContextCount(), before);
  // IDEA is refused even with no property list passed.
  ExpectError<EKvCryptoProviderError>(
      [&] {
        p->Encrypt(kAlgIDEA, ProviderMode(TKvCipherMode::kCBC), key, plain.data(), plain.size(),
                   out.data(), length);
      },
      "Unsupported algorithm (28692)");
  p->DropKey(key);
}

// A keystream skip written on an open RC4 context takes effect while no byte has gone
// through; afterwards it would change the stream midway and is refused.
TEST(BuiltInProvider, LateKeystreamSkip) {
  auto* p = BuiltInCryptoProvider();
  TKvCustomCryptoKey* key = p->NewKey(kAlgGenericSecretKey, 0, nullptr);
  key->SetValue(ByteString(16, 'r'));
  TKvRelativeDistinguishedName skip;
  skip.Add(prop::kSkipKeystreamBytes, IntToProperty(1536));
  ByteString early(64, '\0'), late(64, '\0');
  std::size_t length = early.size();
  // One-shot RC4 with the skip given from the start. It runs in place over zero bytes, so early
  // ends up holding the keystream from byte 1536 on.
  p->Encrypt(kAlgRC4, 0, key, early.data(), early.size(), early.data(), length, &skip);

  TKvCustomCryptoContext* context = p->BeginEncryption(kAlgRC4, 0, key, nullptr);
  // The skip is set on the open context before any data and reads back unchanged.
  context->SetProperty(prop::kSkipKeystreamBytes, IntToProperty(1536));
  EXPECT_EQ(PropertyToInt(context->GetProperty(prop::kSkipKeystreamBytes), 0), 1536u);
  length = late.size();
  p->EncryptChunk(context, late.data(), late.size(), late.data(), length);
  // Equal outputs show the late setting took full effect.
  EXPECT_EQ(late, early);
  // After 64 bytes have passed, a new skip value is refused.
  ExpectError<EKvBuiltInCryptoProviderError>(
      [&] { context->SetProperty(prop::kSkipKeystreamBytes, IntToProperty(100)); },
      "Invalid property value");
  // A property name the context does not know is refused, naming it in the message.
  ExpectError<EKvBuiltInCryptoProviderError>(
      [&] { context->SetProperty("aead-nonce@pelorin.dev", "x"); },
      "Unsupported property (aead-nonce@pelorin.dev)");
  p->ReleaseContext(context);
  p->DropKey(key);
}

TEST(BuiltInProvider, RandomOperations) {
  TKvBuiltInCryptoProvider provider;
  ByteString a(32, '\0'), b(32, '\0');
  // Two separate 32-byte draws are expected to differ.
  provider.RandomBytes(a.data(), a.size());
  provider.RandomBytes(b.data(), b.size());
  EXPECT_NE(a, b);
  // Reset with the same seed twice still differs: system entropy is mixed in after seeding.
  provider.ResetRandom("seed", 4);
  provider.RandomBytes(a.data(), a.size());
  provider.ResetRandom("seed", 4);
  provider.RandomBytes(b.data(), b.size());
  EXPECT_NE(a, b);
  // SeedRandom adds input without a reset.
  provider.SeedRandom("more", 4);
  for (int i = 0; i < 100; ++i) {
    // RandomInt(n) stays below n, so RandomInt(1) can only return 0.
    EXPECT_LT(provider.RandomInt(10), 10u);
    EXPECT_EQ(provider.RandomInt(1), 0u);
  }
}

}  // namespace
}  // namespace pelorin
