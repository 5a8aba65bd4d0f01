// The process-wide generator behind RandomBuffer, RandomBelow, RandomAddTiming and
// RandomMix: tick-count seed, SHA-1 strengthening, one timing block, then system entropy.
#include <mutex>

#include "crypto/random/Random.h"
#include "crypto/random/Strengthening.h"

namespace pelorin {
namespace {

class SharedGenerator {
 public:
  SharedGenerator() {
    random::Strengthen(random_, random::SampleNow);
    MixTiming(random_);
    MixSystemEntropy(random_);
  }

  template <typename Operation>
  auto Locked(Operation operation) {
    std::lock_guard<std::mutex> guard(lock_);
    return operation(random_);
  }

 private:
  std::mutex lock_;
  TKvRandom random_;
};

// Built on first use, which C++ makes thread-safe; it lives until the program ends.
SharedGenerator& Shared() {
  static SharedGenerator generator;
  return generator;
}

}  // namespace

void RandomBuffer(void* buffer, std::size_t length) {
  Shared().Locked([&](TKvRandom& random) { random.Generate(buffer, length); });
}

std::uint32_t RandomBelow(std::uint32_t n) {
  std::uint8_t bytes[4];
  Shared().Locked([&](TKvRandom& random) { random.Generate(bytes, sizeof bytes); });
  const std::uint32_t value =
      bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
  return n == 0 ? value : value % n;
}

void RandomAddTiming() {
  Shared().Locked([](TKvRandom& random) { MixTiming(random); });
}

void RandomMix(const void* data, std::size_t length) {
  Shared().Locked([&](TKvRandom& random) { random.Mix(data, length); });
}

}  // namespace pelorin
