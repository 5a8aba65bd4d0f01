// kvcrypt mac NAME --key HEX [--nonce HEX]: the hexadecimal MAC of standard input, cut to the
// length of the SSH MAC name (any name of the SSH MAC table but "none"); UMAC names take an
// 8-byte nonce.
#include <cstdio>

#include "crypto/HashFunction.h"
#include "ssh/QBSSHConstants.h"
#include "tools/kvcrypt/Verbs.h"

namespace pelorin::kvcrypt {

int MacVerb(Args args) {
  if (args.empty()) throw UsageError("missing MAC name");
  const TSSHMacInfo* mac = nullptr;
  for (const TSSHMacInfo& m : kSSHMacs)
    if (m.algorithm != 0 && m.name == args[0]) mac = &m;
  if (mac == nullptr) throw UsageError("unknown MAC " + std::string(args[0]));
  auto options = ParseHexOptions(args, 1, {"--key", "--nonce"});
  if (!options.count("--key")) throw UsageError("--key is required");
  const bool umac = mac->umac;
  if (umac && (!options.count("--nonce") || options["--nonce"].size() != 8))
    throw UsageError(std::string(mac->name) + " needs an 8-byte --nonce");
  if (!umac && options.count("--nonce")) throw UsageError("--nonce applies to UMAC names only");

  TKvHMACKeyMaterial material;
  material.SetKey(options["--key"]);
  if (umac) material.SetIV(options["--nonce"]);
  TKvHashFunction hash(mac->algorithm, nullptr, nullptr, &material);
  ForEachInputBlock([&](ByteString& buffer, std::size_t n) { hash.Update(buffer.data(), n); });
  std::printf("%s\n",
              ToHex(hash.Finish().substr(0, static_cast<std::size_t>(mac->macLength))).c_str());
  return 0;
}

}  // namespace pelorin::kvcrypt
