// kvcrypt x25519 SCALARHEX [UHEX]: the shared u-coordinate in hex (UHEX defaults to the base
// point 9). An all-zero result (a small-order u) is reported on standard error with status 1
// and nothing on standard output.
#include <cstdio>

#include "crypto/curve25519/X25519.h"
#include "tools/kvcrypt/Verbs.h"

namespace pelorin::kvcrypt {

namespace {

ByteString Hex32(std::string_view text, const char* what) {
  ByteString value;
  try {
    value = FromHex(text);
  } catch (const std::exception&) {
    throw UsageError(std::string(what) + " is not hexadecimal");
  }
  if (value.size() != 32) throw UsageError(std::string(what) + " must be 32 bytes");
  return value;
}

}  // namespace

int X25519Verb(Args args) {
  if (args.empty() || args.size() > 2)
    throw UsageError(args.empty() ? "missing scalar" : "unexpected arguments");
  const ByteString scalar = Hex32(args[0], "SCALARHEX");
  ByteString u(32, '\0');
  u[0] = 9;
  if (args.size() == 2) u = Hex32(args[1], "UHEX");
  std::uint8_t out[32];
  const bool nonZero =
      curve25519::X25519(std::span<const std::uint8_t, 32>(AsBytes(scalar).data(), 32),
                         std::span<const std::uint8_t, 32>(AsBytes(u).data(), 32), out);
  if (!nonZero) {
    std::fputs("kvcrypt x25519: all-zero shared secret (u has small order)\n", stderr);
    return 1;
  }
  std::printf("%s\n", ToHex(ByteString(reinterpret_cast<const char*>(out), 32)).c_str());
  return 0;
}

}  // namespace pelorin::kvcrypt
