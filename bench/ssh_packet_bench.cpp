// The SSH packet path with aes128-ctr + hmac-sha2-256 (the suite of the throughput anchors):
// the engine sealing outgoing packets and opening incoming ones, next to OpenSSL doing the
// same cipher and MAC work on the same packet in the same run. The last line prints the
// ratios of our throughput to OpenSSL's.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ssh/QBSSHClient.h"
#include "tests/ssh/peer/ScriptedSSHPeer.h"

using namespace pelorin;
using namespace pelorin::testing;

namespace {

// Keeps the finished byte rates of the runs for the ratio line.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end())
        rates[run.benchmark_name().substr(0, run.benchmark_name().find('/'))] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

struct Engine {
  TSSHClientUnderTest client;
  TScriptedSSHPeer peer{client};
  Engine() {
    client.AutoAdjustCiphers = false;
    client.Open();
    peer.Identify();
    TKexInitLists lists;
    lists.MacC2S = lists.MacS2C = "hmac-sha2-256";
    peer.Negotiate(lists);
    peer.EnterEncryption(client, {ByteString(16, 'a'), ByteString(16, 'b'), ByteString(32, 'c')},
                         {ByteString(16, 'd'), ByteString(16, 'e'), ByteString(32, 'f')});
  }
};

void Record(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

void BM_EngineSend(benchmark::State& state) {
  const std::size_t size = std::size_t(state.range(0));
  Engine e;
  e.client.OnSend = [](TKvSSHClass&, const void* buffer, int) { benchmark::DoNotOptimize(buffer); };
  const ByteString data(size, 'x');
  for (auto _ : state) {
    TSSHWireWriter w = e.client.BeginPayload(SSH_MSG_CHANNEL_DATA);
    w.UINT32(0).String(data);
    e.client.SendPayload(w);
  }
  Record(state, size);
}

void BM_EngineReceive(benchmark::State& state) {
  const std::size_t size = std::size_t(state.range(0));
  constexpr int kRing = 64;
  auto e = std::make_unique<Engine>();
  ByteString ignore(size + 9, 'q');
  ignore[0] = char(SSH_MSG_IGNORE);
  // A ring of prepared packets; a fresh engine with the same keys reads it again.
  ByteString wire;
  for (int i = 0; i < kRing; ++i) wire += e->peer.FramePacket(ignore);
  std::size_t pos = 0;
  const auto attach = [&](Engine& engine) {
    engine.client.OnReceive = [&](TKvSSHClass&, void* buffer, int maxSize, int& written) {
      std::memcpy(buffer, wire.data() + pos, std::size_t(maxSize));
      pos += std::size_t(maxSize);
      written = maxSize;
    };
  };
  e = std::make_unique<Engine>();
  attach(*e);
  int packets = 0;
  for (auto _ : state) {
    if (packets == kRing) {
      state.PauseTiming();
      e = std::make_unique<Engine>();
      attach(*e);
      pos = 0;
      packets = 0;
      state.ResumeTiming();
    }
    const std::uint32_t before = e->client.IncomingSequence();
    while (e->client.IncomingSequence() == before) e->client.DataAvailable();
    ++packets;
  }
  if (e->client.LastError() != 0) state.SkipWithError("the engine refused a packet");
  Record(state, size);
}

// OpenSSL on the same packet: HMAC-SHA256 over sequence ‖ packet, AES-128-CTR in place.
void BM_OpenSslSeal(benchmark::State& state) {
  const std::size_t size = std::size_t(state.range(0));
  const std::size_t packet = ((size + 9 + 5 + 4 + 15) / 16) * 16;
  ByteString buffer(packet + 32, 'x');
  const unsigned char key[16] = {1}, iv[16] = {2}, macKey[32] = {3};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key, iv);
  EVP_MAC* hmacAlgorithm = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* hmac = EVP_MAC_CTX_new(hmacAlgorithm);
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_END};
  EVP_MAC_init(hmac, macKey, sizeof macKey, params);
  std::uint32_t seq = 0;
  for (auto _ : state) {
    auto* p = reinterpret_cast<unsigned char*>(buffer.data());
    const unsigned char s[4] = {std::uint8_t(seq >> 24), std::uint8_t(seq >> 16),
                                std::uint8_t(seq >> 8), std::uint8_t(seq)};
    EVP_MAC_init(hmac, nullptr, 0, nullptr);  // same key: restart
    EVP_MAC_update(hmac, s, 4);
    EVP_MAC_update(hmac, p, packet);
    std::size_t macLength = 0;
    EVP_MAC_final(hmac, p + packet, &macLength, 32);
    int outLength = 0;
    EVP_EncryptUpdate(ctx, p, &outLength, p, int(packet));
    ++seq;
    benchmark::DoNotOptimize(p);
  }
  EVP_MAC_CTX_free(hmac);
  EVP_MAC_free(hmacAlgorithm);
  EVP_CIPHER_CTX_free(ctx);
  Record(state, size);
}

BENCHMARK(BM_EngineSend)->Arg(32768);
BENCHMARK(BM_EngineReceive)->Arg(32768);
BENCHMARK(BM_OpenSslSeal)->Arg(32768);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto& r = reporter.rates;
  if (r["BM_OpenSslSeal"] > 0)
    std::printf("ratio to OpenSSL (aes128-ctr + hmac-sha2-256, 32 KiB): send %.2f, receive %.2f\n",
                r["BM_EngineSend"] / r["BM_OpenSslSeal"],
                r["BM_EngineReceive"] / r["BM_OpenSslSeal"]);
  return 0;
}
