#pragma once
// The verbs of kvcrypt. Each takes the arguments after its own name, reads standard input
// and writes standard output; bad arguments raise UsageError.
#include <cstdio>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/ByteString.h"

namespace pelorin::kvcrypt {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Args = std::span<const std::string_view>;

int CipherVerb(Args args);
int DigestVerb(Args args);
int MacVerb(Args args);
int ModPowVerb(Args args);
int X25519Verb(Args args);
int Ed25519Verb(Args args);
int AeadVerb(Args args);

// `--name HEX` options after `positional` leading words; only the names in `allowed`.
std::map<std::string, ByteString> ParseHexOptions(Args args, std::size_t positional,
                                                  std::initializer_list<std::string_view> allowed);

// Calls `consume` for every block of standard input (the buffer has 16 bytes of spare room
// after the data), then returns.
template <class F>
void ForEachInputBlock(F&& consume) {
  constexpr std::size_t kBlock = 64 * 1024;
  ByteString buffer(kBlock + 16, '\0');
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, kBlock, stdin);
    if (n > 0) consume(buffer, n);
    if (n < kBlock) {
      if (std::ferror(stdin)) throw std::runtime_error("cannot read standard input");
      return;
    }
  }
}

void WriteOutput(const char* data, std::size_t length);

}  // namespace pelorin::kvcrypt
