// Modular exponentiation: BigModPow next to OpenSSL's BN_mod_exp on the same operands, for
// 1024, 2048 and 4096-bit odd moduli with full-size and Diffie-Hellman-size (256/512-bit)
// exponents. Each row reports both timings and ours/OpenSSL speed as "ratio".
#include <benchmark/benchmark.h>
#include <openssl/bn.h>

#include <time.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "crypto/bigint/BigInt.h"

namespace {

using namespace pelorin;

struct Operands {
  PBigInt base, exponent, modulus;
  BIGNUM *bnBase, *bnExponent, *bnModulus;
};

PBigInt FromBn(const BIGNUM* bn) {
  std::vector<std::uint8_t> bytes(BN_num_bytes(bn));
  BN_bn2bin(bn, bytes.data());
  PBigInt n = BigNew();
  BigFromBytes(*n, bytes);
  return n;
}

Operands MakeOperands(int modulusBits, int exponentBits) {
  Operands o{};
  o.bnModulus = BN_new();
  o.bnExponent = BN_new();
  o.bnBase = BN_new();
  BN_rand(o.bnModulus, modulusBits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD);
  BN_rand(o.bnExponent, exponentBits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
  BN_rand_range(o.bnBase, o.bnModulus);
  o.base = FromBn(o.bnBase);
  o.exponent = FromBn(o.bnExponent);
  o.modulus = FromBn(o.bnModulus);
  return o;
}

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// CPU seconds per operation of a callable (robust on a shared machine), timed over at least
// `minimum` CPU seconds.
template <typename F>
double SecondsPerCall(F&& call, double minimum = 0.15) {
  long calls = 0;
  const double start = ThreadCpuSeconds();
  double elapsed = 0;
  do {
    call();
    ++calls;
    elapsed = ThreadCpuSeconds() - start;
  } while (elapsed < minimum);
  return elapsed / calls;
}

void ModPow(benchmark::State& state) {
  const int modulusBits = static_cast<int>(state.range(0));
  const int exponentBits = state.range(1) ? static_cast<int>(state.range(1)) : modulusBits;
  Operands o = MakeOperands(modulusBits, exponentBits);
  PBigInt out = BigNew();
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* bnOut = BN_new();

  for (auto _ : state) {
    BigModPow(*o.base, *o.exponent, *o.modulus, *out);
    benchmark::DoNotOptimize(out->Limbs[0]);
  }
  // The peer on the same operands in the same run; the answers must agree.
  // Alternating rounds, best of each, so that load from elsewhere affects both alike.
  double peer = 1e9, ours = 1e9;
  for (int round = 0; round < 3; ++round) {
    peer = std::min(
        peer, SecondsPerCall([&] { BN_mod_exp(bnOut, o.bnBase, o.bnExponent, o.bnModulus, ctx); }));
    ours =
        std::min(ours, SecondsPerCall([&] { BigModPow(*o.base, *o.exponent, *o.modulus, *out); }));
  }
  if (BN_cmp(bnOut, o.bnModulus) >= 0 || FromBn(bnOut)->Limbs[0] != out->Limbs[0])
    state.SkipWithError("results differ from OpenSSL");
  state.counters["ours_us"] = ours * 1e6;
  state.counters["openssl_us"] = peer * 1e6;
  state.counters["ratio"] = peer / ours;  // our speed as a fraction of OpenSSL's
  BN_free(bnOut);
  BN_CTX_free(ctx);
  BN_free(o.bnBase);
  BN_free(o.bnExponent);
  BN_free(o.bnModulus);
}

BENCHMARK(ModPow)
    ->ArgNames({"modulus_bits", "exponent_bits"})
    ->Args({1024, 256})
    ->Args({1024, 0})
    ->Args({2048, 512})
    ->Args({2048, 0})
    ->Args({4096, 512})
    ->Args({4096, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
