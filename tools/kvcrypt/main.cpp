// kvcrypt: the crypto framework from the command line, one verb per file (see kVerbs).
#include <cstdio>
#include <exception>
#include <string_view>
#include <vector>

#include "core/Error.h"
#include "tools/kvcrypt/Verbs.h"

namespace pelorin::kvcrypt {
namespace {

// One entry per verb: the name typed after kvcrypt, the function that gets the remaining
// arguments, and the usage text shown with errors.
struct Verb {
  std::string_view name;
  int (*run)(Args);
  std::string_view usage;
};

// main searches this table linearly, and PrintUsage lists its entries in this same order.
const Verb kVerbs[] = {
    {"cipher", CipherVerb, "cipher NAME encrypt|decrypt --key HEX [--iv HEX]"},
    {"digest", DigestVerb, "digest NAME"},
    {"mac", MacVerb, "mac NAME --key HEX [--nonce HEX]"},
    {"modpow", ModPowVerb, "modpow BASEHEX EXPHEX MODHEX"},
    {"x25519", X25519Verb, "x25519 SCALARHEX [UHEX]"},
    {"ed25519", Ed25519Verb, "ed25519 sign --key SEEDHEX | ed25519 verify --key PUBHEX --sig HEX"},
    {"aead", AeadVerb,
     "aead chacha20-poly1305|aes128-gcm|aes256-gcm seal|open --key HEX --nonce HEX [--aad HEX]"},
};

// One line: the verbs and their arguments.
void PrintUsage() {
  // Every verb goes on a single line, with the first one preceded by a space and the rest
  // separated by " | ".
  std::fputs("usage:", stderr);
  const char* separator = " ";
  for (const Verb& verb : kVerbs) {
    std::fprintf(stderr, "%skvcrypt %.*s", separator, int(verb.usage.size()), verb.usage.data());
    separator = " | ";
  }
  std::fputs("\n", stderr);
}

}  // namespace

// The arguments are read as name and value pairs starting at index positional. For example,
// {"aes128-gcm", "seal", "--key", "00ff"} with positional 2 yields "--key" mapped to bytes 00 ff.
// A repeated name keeps its last value.
std::map<std::string, ByteString> ParseHexOptions(Args args, std::size_t positional,
                                                  std::initializer_list<std::string_view> allowed) {
  std::map<std::string, ByteString> options;
  for (std::size_t i = positional; i < args.size(); i += 2) {
    const std::string_view name = args[i];
    bool known = false;
    for (std::string_view a : allowed) known = known || a == name;
    if (!known) throw UsageError("unknown argument " + std::string(name));
    // A known name at the very end, with no value after it, is a usage error.
    if (i + 1 >= args.size()) throw UsageError(std::string(name) + " needs a hexadecimal value");
    try {
      options[std::string(name)] = FromHex(args[i + 1]);
    } catch (const EHalvorkitError&) {
      throw UsageError(std::string(name) + " is not hexadecimal");
    }
  }
  return options;
}

void WriteOutput(const char* data, std::size_t length) {
  // Zero-length output is never written, so this cannot fail on an empty result.
  if (length > 0 && std::fwrite(data, 1, length, stdout) != length)
    throw std::runtime_error("cannot write output");
}

}  // namespace pelorin::kvcrypt

int main(int argc, char** argv) {
  using namespace pelorin::kvcrypt;
  // The program name is dropped, so args[0] is the verb and matches argv[1].
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) {
    PrintUsage();
    return 2;
  }
  for (const Verb& verb : kVerbs) {
    if (verb.name != args[0]) continue;
    try {
      // The verb receives only the arguments that follow its own name.
      const int status = verb.run(Args(args).subspan(1));
      // Flushing here makes a buffered write failure turn into status 1 instead of a reported
      // success.
      if (std::fflush(stdout) != 0) throw std::runtime_error("cannot write output");
      return status;
    } catch (const UsageError& e) {
      std::fprintf(stderr, "kvcrypt %s: %s (usage: kvcrypt %.*s)\n", argv[1], e.what(),
                   int(verb.usage.size()), verb.usage.data());
      return 2;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kvcrypt %s: %s\n", argv[1], e.what());
      return 1;
    }
  }
  std::fprintf(stderr, "kvcrypt: unknown verb %s; ", argv[1]);
  PrintUsage();
  return 2;
}
