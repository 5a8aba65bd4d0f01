// Digests, HMAC and UMAC through TKvHashFunction and TKvHMACKeyMaterial in the SSH engine's
// calling order: RFC 2202/4231 vectors, the long-key rule, and random cross-checks against
// OpenSSL (digests, HMAC) and Nettle (UMAC).
#include <gtest/gtest.h>
#include <nettle/umac.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "crypto/CryptoErrors.h"
#include "crypto/CryptoProviderManager.h"
#include "crypto/HashFunction.h"
#include "crypto/provider/BuiltInCryptoProvider.h"
#include "tests/crypto/provider/CipherHarness.h"
#include "tests/crypto/provider/OpenSslProviders.h"

namespace pelorin {
namespace {

using testing::RandomBytes;

// Registering at namespace scope hands the object to gtest, which owns it from then on and runs
// its SetUp before the first test in the binary.
const auto* const kProviders = ::testing::AddGlobalTestEnvironment(new testing::OpenSslProviders);

// One row per digest, used both to drive the engine by id and to ask OpenSSL for the same
// algorithm by name.
struct Algorithm {
  // Also the key ByName matches, so vector-file hash names must uppercase to exactly one of these
  // strings.
  const char* name;  // OpenSSL digest name
  int hash;
  int hmac;
  // HMAC block size in bytes: keys longer than this are hashed before use, which LongKeyRule
  // checks on both sides of the boundary.
  std::size_t block;
};
const Algorithm kAlgorithms[] = {
    {"MD5", kAlgMD5, kAlgHMACMD5, 64},
    {"SHA1", kAlgSHA1, kAlgHMACSHA1, 64},
    {"SHA224", kAlgSHA224, kAlgHMACSHA224, 64},
    {"SHA256", kAlgSHA256, kAlgHMACSHA256, 64},
    {"SHA384", kAlgSHA384, kAlgHMACSHA384, 128},
    {"SHA512", kAlgSHA512, kAlgHMACSHA512, 128},
    {"RIPEMD160", kAlgRIPEMD160, kAlgHMACRIPEMD160, 64},
};

const Algorithm& ByName(const std::string& name) {
  for (const Algorithm& a : kAlgorithms)
    if (name == a.name) return a;
  // Throwing makes an unknown name in the vector file fail the test with this message instead of
  // being skipped.
  throw std::runtime_error("no algorithm " + name);
}

ByteString OpenSslHmac(const char* digest, const ByteString& key, const ByteString& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The output length comes back through length, so the tag is as long as the digest, for example
  // 20 bytes for SHA1.
  HMAC(EVP_get_digestbyname(digest), key.data(), static_cast<int>(key.size()), AsBytes(data).data(),
       data.size(), out, &length);
  return ByteString(reinterpret_cast<char*>(out), length);
}

ByteString OpenSslDigest(const char* digest, const ByteString& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Fetching with a null library context and null properties uses OpenSSL's default context; the
  // fetched digest is freed straight after use.
  EVP_MD* md = EVP_MD_fetch(nullptr, digest, nullptr);
  EVP_Digest(data.data(), data.size(), out, &length, md, nullptr);
  EVP_MD_free(md);
  return ByteString(reinterpret_cast<char*>(out), length);
}

// The SSH engine's MAC steps: material, key, hash object on the material, data, finish.
ByteString MacOnce(int algorithm, const ByteString& key, const ByteString& data) {
  // Declared before mac, so the key object is destroyed after the hash object that holds a pointer
  // to it.
  TKvHMACKeyMaterial material;
  material.SetKey(key);
  TKvHashFunction mac(algorithm, nullptr, nullptr, &material);
  // Splitting the input checks that two Update calls give the same MAC as one; 9 bytes go in as 4
  // then 5, and 1 byte as 0 then 1.
  const std::size_t half = data.size() / 2;
  mac.Update(data.data(), half);
  mac.Update(data.data() + half, data.size() - half);
  return mac.Finish();
}

TEST(HashMac, RfcVectors) {
  const auto records = testing::ReadVectorFile("provider/hmac_rfc2202_rfc4231.txt");
  // The exact record count catches a truncated or partly parsed vector file, which would otherwise
  // pass with fewer checks.
  ASSERT_EQ(records.size(), 42u);
  for (const auto& r : records) {
    SCOPED_TRACE(r.Where() + " " + r.Text("source") + " case " + r.Text("case") + " " +
                 r.Text("hash"));
    std::string digest = r.Text("hash");
    // Vector files spell names in lower case, for example "sha256", which becomes "SHA256" to
    // match kAlgorithms.
    for (char& ch : digest) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const ByteString mac = MacOnce(ByName(digest).hmac, r.Bytes("key"), r.Bytes("data"));
    const ByteString expected = r.Bytes("mac");
    // Only the first expected.size() bytes are compared, so a 16-byte expected tag checks 16 of
    // SHA-512's 64 output bytes.
    EXPECT_EQ(ToHex(mac.substr(0, expected.size())),
              ToHex(expected));  // RFC 4231 case 5 gives 128 bits
  }
}

// A key of exactly the block size is used as is; one byte longer is hashed first, and the key
// object keeps the digest afterwards. SHA-384/512 have a 128-byte block.
TEST(HashMac, LongKeyRule) {
  std::mt19937 rng(5);
  for (const Algorithm& a : kAlgorithms) {
    SCOPED_TRACE(a.name);
    const ByteString data = RandomBytes(rng, 100);
    // For SHA-256 the lengths are 63, 64, 65 and 192; for SHA-512 they are 127, 128, 129 and 384.
    for (std::size_t keyLength : {a.block - 1, a.block, a.block + 1, 3 * a.block}) {
      const ByteString key = RandomBytes(rng, keyLength);
      TKvHMACKeyMaterial material;
      material.SetKey(key);
      TKvHashFunction mac(a.hmac, nullptr, nullptr, &material);
      mac.Update(data);
      EXPECT_EQ(ToHex(mac.Finish()), ToHex(OpenSslHmac(a.name, key, data)));
      const ByteString stored = material.GetKey();
      // A 65-byte SHA-256 key reads back as its 32-byte SHA-256 digest; 63 or 64 bytes read back
      // unchanged.
      if (keyLength <= a.block)
        EXPECT_EQ(stored, key);
      else
        EXPECT_EQ(ToHex(stored), ToHex(OpenSslDigest(a.name, key)));
    }
  }
}

TEST(HashMac, RandomCrossCheckWithReuse) {
  std::mt19937 rng(77);
  for (const Algorithm& a : kAlgorithms) {
    SCOPED_TRACE(a.name);
    // A single digest object serves all six trials, so each result also checks that Reset leaves
    // no state from the previous trial.
    TKvHashFunction digest(a.hash);
    for (int trial = 0; trial < 6; ++trial) {
      // Trial 0 always hashes zero bytes, so the empty-input digest is checked for every algorithm
      // and the chunk loop does not run at all.
      const ByteString data = RandomBytes(rng, trial == 0 ? 0 : rng() % 3000);
      for (std::size_t pos = 0; pos < data.size();) {
        // Chunks are 1 to 200 bytes, capped at what is left, so the last chunk is usually shorter.
        const std::size_t n = std::min<std::size_t>(1 + rng() % 200, data.size() - pos);
        digest.Update(data.data() + pos, n);
        pos += n;
      }
      EXPECT_EQ(ToHex(digest.Finish()), ToHex(OpenSslDigest(a.name, data)));
      digest.Reset();
    }
    // One MAC object over a stream of packets: sequence number, packet, finish, reset.
    TKvHMACKeyMaterial material;
    // Lengths run from 1 to 80 bytes, crossing the 64-byte block of MD5, SHA-1, SHA-224, SHA-256
    // and RIPEMD160 but never reaching the 128-byte block of SHA-384/512.
    const ByteString key = RandomBytes(rng, 1 + rng() % 80);
    material.SetKey(key);
    TKvHashFunction mac(a.hmac, nullptr, nullptr, &material);
    ByteString tag;
    for (std::uint32_t seq = 0; seq < 5; ++seq) {
      const ByteString packet = RandomBytes(rng, rng() % 1500);
      // The 32-bit sequence number in big-endian order: seq 3 gives the bytes 00 00 00 03.
      const ByteString seqBytes{static_cast<char>(seq >> 24), static_cast<char>(seq >> 16),
                                static_cast<char>(seq >> 8), static_cast<char>(seq)};
      mac.Update(seqBytes);
      mac.Update(packet);
      // This overload writes the tag into tag rather than returning a new string.
      mac.Finish(tag);
      EXPECT_EQ(ToHex(tag), ToHex(OpenSslHmac(a.name, key, seqBytes + packet)));
      mac.Reset();
    }
    // On this object DigestSize is compared with OpenSSL's byte length for the empty input, for
    // example 20 for SHA1.
    EXPECT_EQ(mac.DigestSize(), OpenSslDigest(a.name, "").size());
  }
}

ByteString NettleUmac(int tagLength, const ByteString& key, const ByteString& nonce,
                      const ByteString& data) {
  // Sixteen bytes hold the longest tag; only the first tagLength bytes are returned.
  std::uint8_t out[16];
  const auto* k = AsBytes(key).data();
  const auto* n = AsBytes(nonce).data();
  const auto* d = AsBytes(data).data();
  switch (tagLength) {
    case 4: {
      umac32_ctx c;
      // Nettle's UMAC set_key reads a fixed 16 bytes, so key must be at least that long.
      umac32_set_key(&c, k);
      umac32_set_nonce(&c, nonce.size(), n);
      umac32_update(&c, data.size(), d);
      umac32_digest(&c, 4, out);
      break;
    }
    case 8: {
      umac64_ctx c;
      umac64_set_key(&c, k);
      umac64_set_nonce(&c, nonce.size(), n);
      umac64_update(&c, data.size(), d);
      umac64_digest(&c, 8, out);
      break;
    }
    case 12: {
      umac96_ctx c;
      umac96_set_key(&c, k);
      umac96_set_nonce(&c, nonce.size(), n);
      umac96_update(&c, data.size(), d);
      umac96_digest(&c, 12, out);
      break;
    }
    // Reached for 16 and for any length not listed above.
    default: {
      umac128_ctx c;
      umac128_set_key(&c, k);
      umac128_set_nonce(&c, nonce.size(), n);
      umac128_update(&c, data.size(), d);
      umac128_digest(&c, 16, out);
      break;
    }
  }
  return ByteString(reinterpret_cast<char*>(out), static_cast<std::size_t>(tagLength));
}

ByteString SshNonce(std::uint64_t seq) {
  ByteString nonce(8, '\0');
  // Big-endian: seq 0xFFFFFFFF gives 00 00 00 00 FF FF FF FF.
  for (int i = 0; i < 8; ++i) nonce[i] = static_cast<char>(seq >> (56 - 8 * i));
  return nonce;
}

// The SSH form: nonce = the 64-bit big-endian sequence number, set on the key material's IV.
TEST(HashMac, UmacMatchesNettle) {
  std::mt19937 rng(4418);
  const struct {
    int algorithm;
    int tagLength;
  } table[] = {{kAlgUMAC32, 4}, {kAlgUMAC64, 8}, {kAlgUMAC96, 12}, {kAlgUMAC128, 16}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.tagLength);
    const ByteString key = RandomBytes(rng, 16);
    // Fresh objects per packet (the documented calling order).
    for (std::uint64_t seq : {0ull, 1ull, 0x7FFFFFFFull, 0xFFFFFFFFull}) {
      const ByteString packet = RandomBytes(rng, rng() % 3000);
      TKvHMACKeyMaterial material;
      material.SetKey(key);
      // The nonce is set before the hash object exists, the order the comment above calls
      // documented.
      material.SetIV(SshNonce(seq));
      TKvHashFunction mac(row.algorithm, nullptr, nullptr, &material);
      mac.Update(packet);
      EXPECT_EQ(ToHex(mac.Finish()), ToHex(NettleUmac(row.tagLength, key, SshNonce(seq), packet)));
    }
    // One object reused across packets; the nonce changes on the material before each finish.
    TKvHMACKeyMaterial material;
    // Nettle is fed only the first 16 bytes, so matching tags show the extra text is never used.
    material.SetKey(key + "ignored beyond 16 bytes");
    TKvHashFunction mac(row.algorithm, nullptr, nullptr, &material);
    for (std::uint64_t seq = 10; seq < 16; ++seq) {
      // The first reused round MACs an empty packet.
      const ByteString packet = RandomBytes(rng, seq == 10 ? 0 : rng() % 2500);
      mac.Update(packet);
      // Setting the nonce after the data still gives the matching tag, so the nonce is read when
      // Finish runs.
      material.SetIV(SshNonce(seq));
      EXPECT_EQ(ToHex(mac.Finish()), ToHex(NettleUmac(row.tagLength, key, SshNonce(seq), packet)));
      mac.Reset();
    }
  }
}

TEST(HashMac, SizesSupportAndErrors) {
  // The static size is in bits: 512 for HMAC-SHA512, 96 for UMAC-96.
  EXPECT_EQ(TKvHashFunction::GetDigestSize(kAlgHMACSHA512), 512);
  EXPECT_EQ(TKvHashFunction::GetDigestSize(kAlgUMAC96), 96);
  EXPECT_EQ(TKvHashFunction::GetDigestSize(kAlgRIPEMD160), 160);
  EXPECT_TRUE(TKvHashFunction::IsAlgorithmSupported(kAlgSHA384));
  EXPECT_TRUE(TKvHashFunction::IsAlgorithmSupported(kAlgUMAC64));
  for (int unbuilt : {kAlgMD2, kAlgMD5SHA1, kAlgGOSTR3411, kAlgCRC32, kAlgGOST28147MAC}) {
    EXPECT_FALSE(TKvHashFunction::IsAlgorithmSupported(unbuilt)) << unbuilt;
    // The facade throws the manager's error type, while the provider call below throws the
    // provider's own error.
    EXPECT_THROW(TKvHashFunction{unbuilt}, EKvCryptoProviderManagerError);
    try {
      TKvCustomCryptoContext* context =
          BuiltInCryptoProvider()->BeginHashing(unbuilt, nullptr, nullptr);
      BuiltInCryptoProvider()->ReleaseContext(context);
      // Only reached when BeginHashing returned instead of throwing.
      ADD_FAILURE();
    } catch (const EKvCryptoProviderError& e) {
      // The message carries the numeric id, for example "Unsupported algorithm (7)" for id 7.
      EXPECT_EQ(e.what(), Format("Unsupported algorithm (%d)", unbuilt));
    }
  }
  // A MAC without a MAC key object.
  try {
    // A MAC id with no key object fails at construction, not at Update or Finish.
    TKvHashFunction mac(kAlgHMACSHA1);
    ADD_FAILURE();
  } catch (const EKvCryptoProviderError& e) {
    EXPECT_STREQ(e.what(), "Invalid key material");
  }
  // Dropping the key under a live UMAC context: the MAC refuses to finish instead of reading it.
  auto* provider = BuiltInCryptoProvider();
  TKvCustomCryptoKey* key = provider->NewKey(kAlgGenericMACKey, 0, nullptr);
  key->SetValue(ByteString(16, 'k'));
  key->SetIV(SshNonce(1));
  TKvCustomCryptoContext* context = provider->BeginHashing(kAlgUMAC64, key, nullptr);
  // The context stays live after its key is dropped, and must still be released once FinishHashing
  // has thrown.
  provider->DropKey(key);
  ByteString tag;
  EXPECT_THROW(provider->FinishHashing(context, tag, nullptr), EKvHashFunctionError);
  provider->ReleaseContext(context);
}

TEST(HashMac, HashOnceAndClone) {
  auto* provider = BuiltInCryptoProvider();
  const ByteString data = "abc";
  // The SHA-256 digest of "abc".
  EXPECT_EQ(ToHex(provider->HashOnce(kAlgSHA256, data.data(), data.size(), nullptr)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  TKvCustomCryptoContext* context = provider->BeginHashing(kAlgSHA1, nullptr, nullptr);
  provider->ContinueHashing(context, "ab", 2, nullptr);
  // The clone copies the state after "ab", so both objects end on "abc" and give the same SHA-1
  // digest.
  std::unique_ptr<TKvCustomCryptoContext> copy = context->Clone();
  provider->ContinueHashing(context, "c", 1, nullptr);
  provider->ContinueHashing(copy.get(), "c", 1, nullptr);
  ByteString a, b;
  provider->FinishHashing(context, a, nullptr);
  provider->FinishHashing(copy.get(), b, nullptr);
  EXPECT_EQ(ToHex(a), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(a, b);
  // Here DigestSize is in bits, 160 for SHA-1.
  EXPECT_EQ(context->DigestSize(), 160);
  // A plain digest context has no block size to report and throws.
  EXPECT_THROW(context->BlockSize(), EKvCryptoProviderError);
  provider->ReleaseContext(context);
}

}  // namespace
}  // namespace pelorin
