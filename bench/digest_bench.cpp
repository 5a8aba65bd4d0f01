// Digest and UMAC-64 throughput on 16 KiB inputs (UMAC: one 16 KiB SSH packet per tag), ours
// next to the peer library's (OpenSSL; Nettle for UMAC), measured
// in the same run; the last lines print each of our figures as a ratio of the peer's.
#include <benchmark/benchmark.h>
#include <nettle/umac.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "crypto/hash/Digest.h"
#include "crypto/hash/UMAC.h"

namespace {

using pelorin::TDigest;

constexpr std::size_t kInputSize = 16 * 1024;

const std::string& Input() {
  static const std::string input = [] {
    std::string bytes(kInputSize, '\0');
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>(k * 131 + 7);
    return bytes;
  }();
  return input;
}

void OurDigest(benchmark::State& state, TDigest::Kind kind,
               TDigest::Implementation implementation) {
  TDigest digest(kind, implementation);
  std::uint8_t out[64];
  for (auto _ : state) {
    digest.Update(Input());
    digest.Final(out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInputSize));
}

void OpenSslDigest(benchmark::State& state, const EVP_MD* md) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex(context, md, nullptr);
    EVP_DigestUpdate(context, Input().data(), Input().size());
    EVP_DigestFinal_ex(context, out, &length);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(context);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInputSize));
}

// One SSH packet's MAC: the nonce is the 8-byte big-endian sequence number.
void SequenceNonce(std::uint8_t nonce[8], std::uint32_t sequence) {
  for (int k = 0; k < 8; ++k)
    nonce[7 - k] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(sequence) >> (8 * k));
}

void OurUmac64(benchmark::State& state) {
  pelorin::TKvUMAC umac("0123456789abcdef", 8);
  std::uint32_t sequence = 0;
  std::uint8_t nonce[8], tag[8];
  for (auto _ : state) {
    SequenceNonce(nonce, sequence++);
    umac.Update(Input().data(), Input().size());
    umac.Final(std::string_view(reinterpret_cast<const char*>(nonce), 8), tag);
    benchmark::DoNotOptimize(tag);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInputSize));
}

void NettleUmac64(benchmark::State& state) {
  umac64_ctx context;
  umac64_set_key(&context, reinterpret_cast<const std::uint8_t*>("0123456789abcdef"));
  std::uint32_t sequence = 0;
  std::uint8_t nonce[8], tag[8];
  for (auto _ : state) {
    SequenceNonce(nonce, sequence++);
    umac64_set_nonce(&context, sizeof nonce, nonce);
    umac64_update(&context, Input().size(), reinterpret_cast<const std::uint8_t*>(Input().data()));
    umac64_digest(&context, sizeof tag, tag);
    benchmark::DoNotOptimize(tag);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInputSize));
}

// Prints the usual table, then "ours / peer" for every benchmark named GROUP/ours... next
// to a GROUP/<peer> one.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // The machine is shared, so each benchmark runs several times interleaved with the others
  // and the median of its repetitions is the figure compared (a single run's figure when
  // there is only one repetition).
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto rate = run.counters.find("bytes_per_second");
      if (rate == run.counters.end()) continue;
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        rates_[name] = rate->second.value;
        medians_.insert(name);
      } else if (run.run_type == Run::RT_Iteration && !medians_.contains(name)) {
        rates_[name] = rate->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nratio to the peer (higher is better; goal for SHA-1/SHA-256: >= 0.80)\n");
    for (const auto& [name, rate] : rates_) {
      const auto slash = name.find('/');
      if (slash == std::string::npos || name.compare(slash + 1, 4, "ours") != 0) continue;
      for (const auto& [peerName, peerRate] : rates_) {
        if (peerName.compare(0, slash + 1, name, 0, slash + 1) == 0 &&
            peerName.compare(slash + 1, 4, "ours") != 0 && peerRate > 0) {
          std::printf("  %-28s %7.1f MiB/s  vs %-22s %7.1f MiB/s  ratio %.2f\n", name.c_str(),
                      rate / 1048576.0, peerName.c_str(), peerRate / 1048576.0, rate / peerRate);
        }
      }
    }
    std::printf("  SHA instructions in use: %s\n", pelorin::ShaHardwareAvailable() ? "yes" : "no");
  }

 private:
  std::map<std::string, double> rates_;
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  using Implementation = TDigest::Implementation;
  benchmark::RegisterBenchmark("SHA1/ours", OurDigest, TDigest::kSHA1, Implementation::kFastest);
  benchmark::RegisterBenchmark("SHA1/ours-portable", OurDigest, TDigest::kSHA1,
                               Implementation::kPortable);
  benchmark::RegisterBenchmark("SHA1/openssl", OpenSslDigest, EVP_sha1());
  benchmark::RegisterBenchmark("SHA256/ours", OurDigest, TDigest::kSHA256,
                               Implementation::kFastest);
  benchmark::RegisterBenchmark("SHA256/ours-portable", OurDigest, TDigest::kSHA256,
                               Implementation::kPortable);
  benchmark::RegisterBenchmark("SHA256/openssl", OpenSslDigest, EVP_sha256());
  benchmark::RegisterBenchmark("UMAC64/ours", OurUmac64);
  benchmark::RegisterBenchmark("UMAC64/nettle", NettleUmac64);

  // Defaults first so that flags given on the command line override them.
  std::vector<char*> args{argv[0], const_cast<char*>("--benchmark_repetitions=5"),
                          const_cast<char*>("--benchmark_enable_random_interleaving=true"),
                          const_cast<char*>("--benchmark_min_time=0.1")};
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
