#include "crypto/random/TimingMaterial.h"

#include <bit>
#include <cstring>
#include <ctime>

#include "core/Tick.h"
#include "crypto/random/Random.h"

namespace pelorin {
namespace random {

double LocalDateTime(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const std::time_t wholeSeconds = system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&wholeSeconds, &local);
  const auto date =
      year_month_day{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                     day{static_cast<unsigned>(local.tm_mday)}};
  const int days = (sys_days{date} - sys_days{year{1899} / December / 30}).count();
  const auto millisecond = duration_cast<milliseconds>(when - floor<seconds>(when)).count();
  const double secondOfDay =
      local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + millisecond / 1000.0;
  return days + secondOfDay / 86400.0;
}

TimingSample SampleNow() {
  return {GetTickCount(), LocalDateTime(std::chrono::system_clock::now())};
}

std::array<std::uint8_t, 48> TimingBlock(TimingSample sample) {
  static_assert(std::endian::native == std::endian::little,
                "the block is laid out as on a little-endian host");
  std::array<std::uint8_t, 48> block;
  for (std::size_t copy = 0; copy < 4; ++copy) {
    std::memcpy(block.data() + 12 * copy, &sample.tick, 4);
    std::memcpy(block.data() + 12 * copy + 4, &sample.dateTime, 8);
  }
  return block;
}

}  // namespace random

void MixTiming(TKvRandom& generator) {
  const auto block = random::TimingBlock(random::SampleNow());
  generator.Mix(block.data(), block.size());
}

}  // namespace pelorin
