// HMAC throughput through TKvHashFunction on 16 KiB messages (one MAC per message, the
// object reset between messages as a packet stream would use it) next to OpenSSL's HMAC in
// the same run; the last lines print our figures as ratios of OpenSSL's.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <string>
#include <vector>

#include "RatioReporter.h"
#include "crypto/AlgorithmIds.h"
#include "crypto/HashFunction.h"

namespace {

using namespace pelorin;

constexpr std::size_t kMessage = 16 * 1024;

struct Case {
  const char* label;
  int algorithm;
  const char* digest;  // OpenSSL digest name
  std::size_t keyLength;
};

const Case kCases[] = {
    {"HMAC-SHA1", kAlgHMACSHA1, "SHA1", 20},
    {"HMAC-SHA256", kAlgHMACSHA256, "SHA256", 32},
};

const std::string& Message() {
  static const std::string message = [] {
    std::string bytes(kMessage, '\0');
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>(k * 131 + 7);
    return bytes;
  }();
  return message;
}

void Ours(benchmark::State& state, const Case& c) {
  TKvHMACKeyMaterial material;
  material.SetKey(std::string(c.keyLength, '\x0b'));
  TKvHashFunction mac(c.algorithm, nullptr, nullptr, &material);
  std::string tag;
  for (auto _ : state) {
    mac.Update(Message());
    mac.Finish(tag);
    mac.Reset();
    benchmark::DoNotOptimize(tag.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessage));
}

void OpenSsl(benchmark::State& state, const Case& c) {
  const std::string key(c.keyLength, '\x0b');
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(hmac);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(c.digest), 0),
      OSSL_PARAM_END};
  EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params);
  unsigned char tag[EVP_MAX_MD_SIZE];
  std::size_t length = 0;
  for (auto _ : state) {
    EVP_MAC_init(ctx, nullptr, 0, nullptr);  // same key: restart
    EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(Message().data()), Message().size());
    EVP_MAC_final(ctx, tag, &length, sizeof tag);
    benchmark::DoNotOptimize(tag);
  }
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(hmac);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessage));
}

}  // namespace

int main(int argc, char** argv) {
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark((std::string(c.label) + "/ours").c_str(), Ours, c);
    benchmark::RegisterBenchmark((std::string(c.label) + "/openssl").c_str(), OpenSsl, c);
  }
  benchmark::Initialize(&argc, argv);
  std::vector<std::string> labels;
  for (const Case& c : kCases) labels.emplace_back(c.label);
  pelorin::bench::RatioReporter reporter("MAC (16 KiB messages)", labels);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
