// kvcrypt digest NAME: the hexadecimal digest of standard input.
#include <cstdio>

#include "crypto/AlgorithmIds.h"
#include "crypto/HashFunction.h"
#include "tools/kvcrypt/Verbs.h"

namespace pelorin::kvcrypt {
namespace {

// Pairs a command-line digest name with the algorithm number that is passed to TKvHashFunction.
struct DigestName {
  std::string_view name;
  int algorithm;
};
constexpr DigestName kDigests[] = {{"md5", kAlgMD5},
                                   {"sha1", kAlgSHA1},
                                   {"sha224", kAlgSHA224},
                                   {"sha256", kAlgSHA256},
                                   {"sha384", kAlgSHA384},
                                   {"sha512", kAlgSHA512},
                                   {"ripemd160", kAlgRIPEMD160}};

}  // namespace

int DigestVerb(Args args) {
  // Exactly one argument, the digest name, is accepted.
  if (args.size() != 1)
    throw UsageError(args.empty() ? "missing digest name" : "unexpected arguments");
  const DigestName* digest = nullptr;
  // A linear search. The names in kDigests are distinct, so at most one entry matches.
  for (const DigestName& d : kDigests)
    if (d.name == args[0]) digest = &d;
  if (digest == nullptr) throw UsageError("unknown digest " + std::string(args[0]));
  TKvHashFunction hash(digest->algorithm);
  // All of standard input is hashed block by block, and only the first n bytes of each buffer
  // count.
  ForEachInputBlock([&](ByteString& buffer, std::size_t n) { hash.Update(buffer.data(), n); });
  // The digest is printed as hex on one line, with a trailing newline.
  std::printf("%s\n", ToHex(hash.Finish()).c_str());
  return 0;
}

}  // namespace pelorin::kvcrypt
