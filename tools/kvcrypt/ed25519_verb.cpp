// kvcrypt ed25519 sign --key SEEDHEX: the signature of standard input in hex.
// kvcrypt ed25519 verify --key PUBHEX --sig HEX: status 0 when the signature of standard
// input verifies, 1 when not.
#include <cstdio>

#include "crypto/curve25519/Ed25519.h"
#include "tools/kvcrypt/Verbs.h"

namespace pelorin::kvcrypt {

int Ed25519Verb(Args args) {
  if (args.empty()) throw UsageError("missing sign or verify");
  const bool sign = args[0] == "sign";
  if (!sign && args[0] != "verify") throw UsageError("unknown operation " + std::string(args[0]));
  auto options =
      sign ? ParseHexOptions(args, 1, {"--key"}) : ParseHexOptions(args, 1, {"--key", "--sig"});
  if (!options.contains("--key") || options["--key"].size() != 32)
    throw UsageError("--key must be 32 bytes");
  if (!sign && (!options.contains("--sig") || options["--sig"].size() != 64))
    throw UsageError("--sig must be 64 bytes");
  ByteString message;
  ForEachInputBlock([&](ByteString& buffer, std::size_t n) { message.append(buffer, 0, n); });
  const auto key = std::span<const std::uint8_t, 32>(AsBytes(options["--key"]).data(), 32);
  if (sign) {
    const auto signature = curve25519::Ed25519Sign(key, AsBytes(message));
    std::printf("%s\n", ToHex(ByteString(signature.begin(), signature.end())).c_str());
    return 0;
  }
  return curve25519::Ed25519Verify(
             key, AsBytes(message),
             std::span<const std::uint8_t, 64>(AsBytes(options["--sig"]).data(), 64))
             ? 0
             : 1;
}

}  // namespace pelorin::kvcrypt
