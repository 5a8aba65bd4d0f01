#ifdef _WIN32
#include <windows.h>  // first: the Windows headers below need its types

#include <bcrypt.h>
#else
#include <sys/random.h>
#endif

#include <cerrno>
#include <cstdio>

#include "core/ByteString.h"
#include "core/Error.h"
#include "crypto/random/Random.h"

namespace pelorin {
namespace {

#ifdef _WIN32
// The system's preferred generator (the same one RtlGenRandom and the CryptoAPI draw from).
bool ReadSystemEntropy(std::uint8_t* out, std::size_t length) {
  return BCryptGenRandom(nullptr, out, static_cast<ULONG>(length),
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
}
#else
// getrandom(2) blocks only until the kernel's pool is first initialised; /dev/urandom is the
// fallback for kernels without the call.
bool ReadSystemEntropy(std::uint8_t* out, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = getrandom(out + done, length - done, 0);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      break;
    }
  }
  if (done == length) return true;
  std::FILE* device = std::fopen("/dev/urandom", "rb");
  if (device == nullptr) return false;
  const bool complete = std::fread(out, 1, length, device) == length;
  std::fclose(device);
  return complete;
}
#endif

}  // namespace

void MixSystemEntropy(TKvRandom& random) {
  ByteString entropy(64, '\0');  // the most the key expansion takes in
  if (!ReadSystemEntropy(reinterpret_cast<std::uint8_t*>(entropy.data()), entropy.size())) {
    throw EHalvorkitError("System entropy source unavailable");
  }
  random.Mix(entropy.data(), entropy.size());
  SecureWipe(entropy);
}

}  // namespace pelorin
