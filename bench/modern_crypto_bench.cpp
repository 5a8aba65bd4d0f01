// X25519, Ed25519, ChaCha20-Poly1305 and AES-GCM next to OpenSSL's libcrypto in the same run.
// Key agreement and signatures are counted in operations per second, the AEADs in bytes per
// second over 16 KiB messages (one Seal per message, fresh nonce handling included on both
// sides); the last lines print each of our figures as a ratio of OpenSSL's.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "crypto/aead/AesGcm.h"
#include "crypto/aead/ChaCha20Poly1305.h"
#include "crypto/aead/SshChaCha20Poly1305.h"
#include "crypto/curve25519/Ed25519.h"
#include "crypto/curve25519/X25519.h"

namespace {

using namespace pelorin;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMessage = 16 * 1024;

Bytes Filled(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + 31 * i);
  return b;
}

// --- X25519 shared secret ---------------------------------------------------------------

void X25519Ours(benchmark::State& state) {
  const Bytes scalar = Filled(32, 1), u = Filled(32, 2);
  std::uint8_t out[32];
  for (auto _ : state) {
    curve25519::X25519(std::span<const std::uint8_t, 32>(scalar.data(), 32),
                       std::span<const std::uint8_t, 32>(u.data(), 32),
                       std::span<std::uint8_t, 32>(out, 32));
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void X25519OpenSsl(benchmark::State& state) {
  const Bytes scalar = Filled(32, 1), u = Filled(32, 2);
  EVP_PKEY* mine = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar.data(), 32);
  EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u.data(), 32);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(mine, nullptr);
  EVP_PKEY_derive_init(ctx);
  EVP_PKEY_derive_set_peer(ctx, peer);
  std::uint8_t out[32];
  for (auto _ : state) {
    std::size_t length = 32;
    EVP_PKEY_derive(ctx, out, &length);
    benchmark::DoNotOptimize(out);
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(mine);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// --- Ed25519 ----------------------------------------------------------------------------

struct Signed {
  Bytes seed = Filled(32, 3), message = Filled(100, 4), publicKey, signature;
  Signed() {
    const auto p = curve25519::Ed25519PublicKey(std::span<const std::uint8_t, 32>(seed.data(), 32));
    const auto s =
        curve25519::Ed25519Sign(std::span<const std::uint8_t, 32>(seed.data(), 32), message);
    publicKey.assign(p.begin(), p.end());
    signature.assign(s.begin(), s.end());
  }
};

void Ed25519VerifyOurs(benchmark::State& state) {
  const Signed s;
  for (auto _ : state) {
    const bool ok = curve25519::Ed25519Verify(
        std::span<const std::uint8_t, 32>(s.publicKey.data(), 32), s.message,
        std::span<const std::uint8_t, 64>(s.signature.data(), 64));
    if (!ok) state.SkipWithError("did not verify");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void Ed25519VerifyOpenSsl(benchmark::State& state) {
  const Signed s;
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, s.publicKey.data(), 32);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  for (auto _ : state) {
    EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr,
                         key);  // one-shot Ed25519 needs a fresh init
    if (EVP_DigestVerify(ctx, s.signature.data(), 64, s.message.data(), s.message.size()) != 1)
      state.SkipWithError("did not verify");
  }
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void Ed25519SignOurs(benchmark::State& state) {
  const Signed s;
  for (auto _ : state) {
    auto signature = curve25519::Ed25519Sign(
        std::span<const std::uint8_t, 32>(s.seed.data(), 32),
        std::span<const std::uint8_t, 32>(s.publicKey.data(), 32), s.message);
    benchmark::DoNotOptimize(signature);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void Ed25519SignOpenSsl(benchmark::State& state) {
  const Signed s;
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, s.seed.data(), 32);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::uint8_t signature[64];
  for (auto _ : state) {
    std::size_t length = 64;
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(ctx, signature, &length, s.message.data(), s.message.size());
    benchmark::DoNotOptimize(signature);
  }
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// --- AEADs ------------------------------------------------------------------------------

void ChaChaPolyOurs(benchmark::State& state) {
  const aead::ChaCha20Poly1305 aead(Filled(32, 5));
  Bytes buffer = Filled(kMessage, 6), nonce = Filled(12, 7);
  std::uint8_t tag[16];
  for (auto _ : state) {
    aead.Seal(nonce, {}, buffer.data(), buffer.data(), buffer.size(), tag);
    benchmark::DoNotOptimize(tag);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessage));
}

void SshChaChaPolyOurs(benchmark::State& state) {
  const aead::SshChaCha20Poly1305 cipher(Filled(64, 5));
  Bytes buffer = Filled(kMessage, 6);
  std::uint8_t tag[16];
  std::uint32_t sequence = 0;
  for (auto _ : state) {
    cipher.Seal(sequence++, buffer.data(), buffer.size(), tag);
    benchmark::DoNotOptimize(tag);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessage));
}

void AesGcmOurs(benchmark::State& state) {
  const aead::AesGcm gcm(Filled(16, 5));
  Bytes buffer = Filled(kMessage, 6), nonce = Filled(12, 7);
  std::uint8_t tag[16];
  for (auto _ : state) {
    gcm.Seal(nonce, {}, buffer.data(), buffer.data(), buffer.size(), tag);
    benchmark::DoNotOptimize(tag);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessage));
}

void AeadOpenSsl(benchmark::State& state, const EVP_CIPHER* cipher, std::size_t keySize) {
  const Bytes key = Filled(keySize, 5), nonce = Filled(12, 7);
  Bytes buffer = Filled(kMessage, 6);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), nullptr);
  std::uint8_t tag[16];
  for (auto _ : state) {
    int length = 0;
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data());
    EVP_EncryptUpdate(ctx, buffer.data(), &length, buffer.data(), static_cast<int>(buffer.size()));
    EVP_EncryptFinal_ex(ctx, buffer.data() + length, &length);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
    benchmark::DoNotOptimize(tag);
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessage));
}

// Prints the usual table, then "ours vs OpenSSL" per label: operations per second for the
// public-key cases, MB/s for the AEADs. With repetitions the medians are compared.
class Reporter : public benchmark::ConsoleReporter {
 public:
  explicit Reporter(std::vector<std::pair<std::string, std::string>> pairs)
      : pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!median && !(run.run_type == Run::RT_Iteration && !medians_.contains(name))) continue;
      if (median) medians_.insert(name);
      if (auto b = run.counters.find("bytes_per_second"); b != run.counters.end())
        rates_[name] = {b->second.value / 1e6, "MB/s"};
      else if (auto i = run.counters.find("items_per_second"); i != run.counters.end())
        rates_[name] = {i->second.value, "op/s"};
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-34s %14s %14s %6s %8s\n", "case (ours vs OpenSSL)", "ours", "OpenSSL", "unit",
                "ratio");
    for (const auto& [ours, peer] : pairs_) {
      const auto a = rates_.find(ours), b = rates_.find(peer);
      if (a == rates_.end() || b == rates_.end()) continue;
      std::printf("%-34s %14.1f %14.1f %6s %8.2f\n", ours.c_str(), a->second.first, b->second.first,
                  a->second.second.c_str(), a->second.first / b->second.first);
    }
    std::printf(
        "goals: X25519 >= 0.5, Ed25519 verify >= 0.5, chacha20-poly1305 >= 0.7, AES-128-GCM >= 0.7\n");
  }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::map<std::string, std::pair<double, std::string>> rates_;
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("x25519-shared/ours", X25519Ours);
  benchmark::RegisterBenchmark("x25519-shared/openssl", X25519OpenSsl);
  benchmark::RegisterBenchmark("ed25519-verify/ours", Ed25519VerifyOurs);
  benchmark::RegisterBenchmark("ed25519-verify/openssl", Ed25519VerifyOpenSsl);
  benchmark::RegisterBenchmark("ed25519-sign/ours", Ed25519SignOurs);
  benchmark::RegisterBenchmark("ed25519-sign/openssl", Ed25519SignOpenSsl);
  benchmark::RegisterBenchmark("chacha20-poly1305-16k/ours", ChaChaPolyOurs);
  benchmark::RegisterBenchmark("chacha20-poly1305@openssh-16k/ours", SshChaChaPolyOurs);
  benchmark::RegisterBenchmark("chacha20-poly1305-16k/openssl", AeadOpenSsl,
                               EVP_chacha20_poly1305(), 32);
  benchmark::RegisterBenchmark("aes128-gcm-16k/ours", AesGcmOurs);
  benchmark::RegisterBenchmark("aes128-gcm-16k/openssl", AeadOpenSsl, EVP_aes_128_gcm(), 16);
  benchmark::Initialize(&argc, argv);
  Reporter reporter({{"x25519-shared/ours", "x25519-shared/openssl"},
                     {"ed25519-verify/ours", "ed25519-verify/openssl"},
                     {"ed25519-sign/ours", "ed25519-sign/openssl"},
                     {"chacha20-poly1305-16k/ours", "chacha20-poly1305-16k/openssl"},
                     {"chacha20-poly1305@openssh-16k/ours", "chacha20-poly1305-16k/openssl"},
                     {"aes128-gcm-16k/ours", "aes128-gcm-16k/openssl"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
