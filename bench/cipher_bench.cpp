// Cipher throughput through the facade chunk path (one in-place EncryptChunk/DecryptChunk per
// 16 KiB, as the SSH packet layer calls it) next to OpenSSL's EVP in the same run; the last
// lines print each of our figures as a ratio of OpenSSL's.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <memory>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "crypto/AlgorithmIds.h"
#include "crypto/CipherMode.h"
#include "crypto/SymmetricCrypto.h"

namespace {

using namespace pelorin;

// Each timed pass processes one chunk, so the bytes reported are iterations times 16384. The chunk
// is a multiple of the 8- and 16-byte blocks.
constexpr std::size_t kChunk = 16 * 1024;

// One pair of benchmarks, LABEL/ours and LABEL/openssl. The labels must differ, because
// RatioReporter matches results by these names.
struct Case {
  const char* label;
  int algorithm;
  int mode;  // facade mode
  std::size_t keyLength, ivLength;
  const char* evpName;
  bool encrypt;
};

// Each case gives both sides the same key and IV lengths; for example, 3DES takes a 24-byte key
// with an 8-byte IV, and AES a 16-byte key with a 16-byte IV.
const Case kCases[] = {
    {"AES-128-CTR", kAlgAES128, FacadeMode(TKvCipherMode::kCTR), 16, 16, "AES-128-CTR", true},
    {"AES-128-CBC-encrypt", kAlgAES128, FacadeMode(TKvCipherMode::kCBC), 16, 16, "AES-128-CBC",
     true},
    {"AES-128-CBC-decrypt", kAlgAES128, FacadeMode(TKvCipherMode::kCBC), 16, 16, "AES-128-CBC",
     false},
    {"3DES-CBC-encrypt", kAlg3DES, FacadeMode(TKvCipherMode::kCBC), 24, 8, "DES-EDE3-CBC", true},
    {"Blowfish-CBC-encrypt", kAlgBlowfish, FacadeMode(TKvCipherMode::kCBC), 16, 8, "BF-CBC", true},
};

void Ours(benchmark::State& state, const Case& c) {
  TKvSymmetricKeyMaterial material(nullptr, nullptr);
  // These are the same filler bytes (0x3c key, 0x5a IV) that OpenSsl uses, so both sides work with
  // identical key material.
  material.SetKey(std::string(c.keyLength, '\x3c'));
  material.SetIV(std::string(c.ivLength, '\x5a'));
  std::unique_ptr<TKvSymmetricCrypto> cipher =
      TKvSymmetricCryptoFactory().CreateInstance(c.algorithm, c.mode);
  // Padding is off on both sides, so each whole chunk passes through with no padding block added.
  cipher->SetPadding(0);
  cipher->SetKeyMaterial(&material);
  // Setup happens once, before the timed loop, so key scheduling is not measured.
  if (c.encrypt)
    cipher->BeginEncryption();
  else
    cipher->BeginDecryption();
  std::string buffer(kChunk, '\x11');
  for (auto _ : state) {
    // The length is passed by reference, so it is reset to the chunk size before every in-place
    // call.
    std::size_t length = buffer.size();
    if (c.encrypt)
      cipher->EncryptChunk(buffer.data(), buffer.size(), buffer.data(), length);
    else
      cipher->DecryptChunk(buffer.data(), buffer.size(), buffer.data(), length);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}

void OpenSsl(benchmark::State& state, const Case& c) {
  // This returns null when no loaded provider offers the cipher. The run is then skipped, and
  // because RatioReporter ignores error runs, that label gets no ratio row.
  EVP_CIPHER* evp = EVP_CIPHER_fetch(nullptr, c.evpName, nullptr);
  if (evp == nullptr) {
    state.SkipWithError("OpenSSL lacks the cipher");
    return;
  }
  const std::string key(c.keyLength, '\x3c'), iv(c.ivLength, '\x5a');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The last argument picks encryption (1) or decryption (0), following the case.
  EVP_CipherInit_ex(ctx, evp, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                    reinterpret_cast<const unsigned char*>(iv.data()), c.encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::string buffer(kChunk, '\x11');
  auto* bytes = reinterpret_cast<unsigned char*>(buffer.data());
  for (auto _ : state) {
    int length = 0;
    EVP_CipherUpdate(ctx, bytes, &length, bytes, static_cast<int>(buffer.size()));
    benchmark::DoNotOptimize(buffer.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(evp);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}

}  // namespace

int main(int argc, char** argv) {
  // Loading any provider explicitly stops OpenSSL from loading the default one automatically, so
  // both are loaded before any benchmark runs.
  OSSL_PROVIDER_load(nullptr, "legacy");  // Blowfish
  OSSL_PROVIDER_load(nullptr, "default");
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark((std::string(c.label) + "/ours").c_str(), Ours, c);
    benchmark::RegisterBenchmark((std::string(c.label) + "/openssl").c_str(), OpenSsl, c);
  }
  // Registration comes before Initialize, so command-line filters apply to every registered pair.
  benchmark::Initialize(&argc, argv);
  std::vector<std::string> labels;
  // The ratio table lists labels in kCases order.
  for (const Case& c : kCases) labels.emplace_back(c.label);
  // The note is printed after the heading line of the ratio table.
  pelorin::bench::RatioReporter reporter("cipher (16 KiB chunks)", labels,
                                         "   (goal for AES-128-CTR: >= 0.80)");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
