// Throughput of the raw cipher primitives on 16 KiB buffers, each next to its peer measured
// in the same run (OpenSSL's EVP, or Nettle where OpenSSL has no such cipher); the ratio
// ours/peer is printed at the end. Run: build/bin/cipher_primitive_bench
#include <benchmark/benchmark.h>
#include <nettle/serpent.h>
#include <nettle/twofish.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crypto/cipher/BlockCipher.h"

namespace {

using namespace pelorin::cipher;

constexpr std::size_t kChunk = 16 * 1024;
// There are 32 bytes of 0x4B; each cipher takes a prefix of 16, 24 or 32 bytes, so ours and the
// peer always use the same key bytes.
const std::vector<std::uint8_t> kKey(32, 0x4B);

// Each benchmark gets a fresh 16 KiB buffer of 0xA5.
std::vector<std::uint8_t> Buffer() { return std::vector<std::uint8_t>(kChunk, 0xA5); }

// This is the timed loop that every benchmark shares. Step transforms the buffer in place, so each
// pass works on the previous pass's output. The reported bytes are iterations times kChunk.
void Measure(benchmark::State& state, const std::function<void(std::uint8_t*)>& step) {
  auto data = Buffer();
  for (auto _ : state) {
    step(data.data());
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}

void OursBlocks(benchmark::State& state, std::unique_ptr<BlockCipher> cipher, bool encrypt) {
  // This gives 1024 blocks for 16-byte ciphers and 2048 for 8-byte ones, such as 3DES and
  // Blowfish. The lambda captures the cipher by reference, which is valid because the cipher lives
  // for the whole Measure call.
  const std::size_t blocks = kChunk / cipher->BlockSize();
  Measure(state, [&](std::uint8_t* d) {
    encrypt ? cipher->EncryptBlocks(d, d, blocks) : cipher->DecryptBlocks(d, d, blocks);
  });
}

void OursCtr(benchmark::State& state) {
  // This uses the first 16 key bytes, for AES-128.
  auto aes = NewAes(std::span(kKey).first(16));
  std::uint8_t counter[16] = {};
  // The same counter array is passed on every pass, with 1024 blocks per call.
  Measure(state, [&](std::uint8_t* d) { aes->CtrXorBigEndian(counter, d, d, kChunk / 16); });
}

void OpenSsl(benchmark::State& state, const char* name, std::size_t keyBytes, bool encrypt) {
  // Function-local statics load the providers only on the first call. Because legacy is loaded
  // explicitly, default must be loaded too.
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
  (void)legacy, (void)standard;
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const std::uint8_t iv[16] = {};
  // The cipher is chosen first without a key, so the key length can be set before the first
  // keyBytes of kKey are applied. A null cipher or any failing step skips the run. The all-zero IV
  // matters only to CTR.
  if (!cipher || !EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, encrypt, nullptr) ||
      !EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(keyBytes)) ||
      !EVP_CipherInit_ex2(ctx, nullptr, kKey.data(), iv, encrypt, nullptr)) {
    state.SkipWithError("OpenSSL cipher unavailable");
  } else {
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0;
    Measure(state,
            [&](std::uint8_t* d) { EVP_CipherUpdate(ctx, d, &n, d, static_cast<int>(kChunk)); });
  }
  // Both objects are freed on the skip path as well as after measuring.
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
}

// The context type and the set-key and crypt functions are template arguments, so one function
// serves every Nettle cipher. Each pass hands the whole chunk to Crypt in one call.
template <class Ctx, auto SetKey, auto Crypt>
void Nettle(benchmark::State& state, std::size_t keyBytes) {
  Ctx ctx;
  SetKey(&ctx, keyBytes, kKey.data());
  Measure(state, [&](std::uint8_t* d) { Crypt(&ctx, kChunk, d, d); });
}

// This returns the first n bytes of kKey, where n is at most 32.
std::span<const std::uint8_t> Key(std::size_t n) { return std::span(kKey).first(n); }

// Ours/X and Peer/X pairs are matched by the text after the prefix. Cases with no Peer, such as
// the portable AES ones, print dashes in the ratio table. Twofish and Serpent are compared with
// Nettle; the rest with OpenSSL.
void Register() {
  using benchmark::RegisterBenchmark;
  RegisterBenchmark("Ours/AES-128-CTR", OursCtr);
  RegisterBenchmark("Peer/AES-128-CTR", OpenSsl, "AES-128-CTR", 16, true);
  RegisterBenchmark("Ours/AES-128-ECB-encrypt",
                    [](auto& s) { OursBlocks(s, NewAes(Key(16)), true); });
  RegisterBenchmark("Peer/AES-128-ECB-encrypt", OpenSsl, "AES-128-ECB", 16, true);
  RegisterBenchmark("Ours/AES-128-ECB-decrypt",
                    [](auto& s) { OursBlocks(s, NewAes(Key(16)), false); });
  RegisterBenchmark("Peer/AES-128-ECB-decrypt", OpenSsl, "AES-128-ECB", 16, false);
  RegisterBenchmark("Ours/AES-256-ECB-encrypt",
                    [](auto& s) { OursBlocks(s, NewAes(Key(32)), true); });
  RegisterBenchmark("Peer/AES-256-ECB-encrypt", OpenSsl, "AES-256-ECB", 32, true);
  RegisterBenchmark("Ours/AES-128-portable-encrypt",
                    [](auto& s) { OursBlocks(s, NewAesPortable(Key(16)), true); });
  RegisterBenchmark("Ours/AES-128-portable-decrypt",
                    [](auto& s) { OursBlocks(s, NewAesPortable(Key(16)), false); });
  RegisterBenchmark("Ours/3DES-ECB-encrypt",
                    [](auto& s) { OursBlocks(s, NewTripleDes(Key(24)), true); });
  RegisterBenchmark("Peer/3DES-ECB-encrypt", OpenSsl, "DES-EDE3-ECB", 24, true);
  RegisterBenchmark("Ours/Blowfish-ECB-encrypt",
                    [](auto& s) { OursBlocks(s, NewBlowfish(Key(16)), true); });
  RegisterBenchmark("Peer/Blowfish-ECB-encrypt", OpenSsl, "BF-ECB", 16, true);
  RegisterBenchmark("Ours/CAST-128-ECB-encrypt",
                    [](auto& s) { OursBlocks(s, NewCast128(Key(16)), true); });
  RegisterBenchmark("Peer/CAST-128-ECB-encrypt", OpenSsl, "CAST5-ECB", 16, true);
  RegisterBenchmark("Ours/Twofish-128-ECB-encrypt",
                    [](auto& s) { OursBlocks(s, NewTwofish(Key(16)), true); });
  RegisterBenchmark("Peer/Twofish-128-ECB-encrypt",
                    Nettle<twofish_ctx, nettle_twofish_set_key, nettle_twofish_encrypt>, 16);
  RegisterBenchmark("Ours/Serpent-128-ECB-encrypt",
                    [](auto& s) { OursBlocks(s, NewSerpent(Key(16)), true); });
  RegisterBenchmark("Peer/Serpent-128-ECB-encrypt",
                    Nettle<serpent_ctx, nettle_serpent_set_key, nettle_serpent_encrypt>, 16);
  RegisterBenchmark("Ours/Serpent-128-ECB-decrypt",
                    [](auto& s) { OursBlocks(s, NewSerpent(Key(16)), false); });
  RegisterBenchmark("Peer/Serpent-128-ECB-decrypt",
                    Nettle<serpent_ctx, nettle_serpent_set_key, nettle_serpent_decrypt>, 16);
  RegisterBenchmark("Ours/RC4", [](auto& s) {
    // The RC4 state persists across passes, so each pass continues the keystream rather than
    // restarting it.
    Rc4 rc4(Key(16));
    Measure(s, [&](std::uint8_t* d) { rc4.Process(d, d, kChunk); });
  });
  RegisterBenchmark("Peer/RC4", OpenSsl, "RC4", 16, true);
}

// Prints ours/peer for every "Ours/X" that has a "Peer/X".
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Rates are keyed by the full benchmark name, so a later run with the same name replaces an
  // earlier one.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-32s %12s %12s %8s\n", "primitive", "ours MB/s", "peer MB/s", "ratio");
    // The map is sorted by name, so the rows come out in alphabetical order of the primitive. The
    // rfind with position 0 is a prefix test for "Ours/".
    for (const auto& [name, ours] : rates_) {
      if (name.rfind("Ours/", 0) != 0) continue;
      // Five characters are dropped, the length of "Ours/", leaving for example "AES-128-CTR".
      const std::string what = name.substr(5);
      auto peer = rates_.find("Peer/" + what);
      if (peer == rates_.end()) {
        // No peer was measured for this primitive, so only our figure is printed.
        std::printf("%-32s %12.0f %12s %8s\n", what.c_str(), ours / 1e6, "-", "-");
        continue;
      }
      std::printf("%-32s %12.0f %12.0f %8.2f\n", what.c_str(), ours / 1e6, peer->second / 1e6,
                  ours / peer->second);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  // Benchmarks are registered before Initialize parses the flags, so filters see them all.
  Register();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
