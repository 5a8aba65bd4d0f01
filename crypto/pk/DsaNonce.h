#pragma once
// The per-signature secret k of DSA, derived as in RFC 6979 from the private key and the
// digest through HMAC-DRBG, with optional extra input (the "hedged" form of its section 3.6).
// A weak random generator then cannot reveal the private key through repeated or biased k.
#include <string_view>

#include "core/ByteString.h"

namespace pelorin::pk {

// k in 1 .. q−1 as big-endian bytes. `hashAlgorithm` (framework id) drives the HMAC; `digest`
// is the message digest; `extra` is mixed into the seeding (empty: the deterministic k).
ByteString DsaNonce(std::string_view q, std::string_view x, std::string_view digest,
                    int hashAlgorithm, std::string_view extra = {});

}  // namespace pelorin::pk
