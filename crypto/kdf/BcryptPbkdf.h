#pragma once
// bcrypt_pbkdf, the passphrase key derivation of OpenSSH's private-key files (OpenBSD's
// construction): PBKDF2's outer shape with a bcrypt-style hash in place of HMAC. Each round
// hashes SHA-512(passphrase) and SHA-512 of the salt (or of the previous round's output) with
// the expensive Blowfish key schedule, the outputs of the rounds XORed together; the output
// bytes of the blocks are interleaved across the key rather than placed one block after the
// other.
#include <cstddef>
#include <string_view>

#include "core/ByteString.h"

namespace pelorin {

// `length` bytes (1..1024) derived from `passphrase` and `salt` (neither empty) with `rounds`
// rounds (at least 1); throws std::invalid_argument otherwise.
ByteString BcryptPbkdf(std::string_view passphrase, std::string_view salt, unsigned rounds,
                       std::size_t length);

}  // namespace pelorin
