// The server host key steps of the key exchange on fuzzer bytes: K_S against a negotiated
// algorithm, the key built from it, and the signature over a fixed H; plus the whole-blob
// import the RSA key exchange uses and the public blob's round trip.
// Input: one byte choosing the algorithm and the forms, then K_S and the signature as
// two-byte-length pieces.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/FuzzSSHServer.h"
#include "ssh/keys/SSHHostKey.h"

using namespace pelorin;
using namespace pelorin::fuzzing;

namespace {

constexpr std::string_view kAlgorithms[] = {kHostKeySshRsa,
                                            kHostKeySshDss,
                                            kHostKeyX509Rsa,
                                            kHostKeyX509Dss,
                                            "spki-sign-rsa",
                                            "pgp-sign-dss",
                                            ""};
constexpr std::string_view kHash = "0123456789abcdefghij";  // a SHA-1 sized H

bool AllNonZero(const TKvSSHKey& key) {
  const auto value = [](const ByteString& c) {
    return c.find_first_not_of('\0') != ByteString::npos;
  };
  return key.Algorithm == SSH_KEY_RSA
             ? value(key.RSAExponent) && value(key.RSAModulus)
             : value(key.DSAP) && value(key.DSAQ) && value(key.DSAG) && value(key.DSAY);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TFuzzInput input(data, size);
  const std::uint8_t mode = input.Byte();
  const std::string_view algorithm = kAlgorithms[(mode & 0x7F) % std::size(kAlgorithms)];
  const bool fixedGroupForms = mode & 0x80;
  const std::string_view hostKey = input.Piece();
  const std::string_view signature = input.Piece();

  TSSHHostKeyBlob blob;
  if (ReadHostKeyBlob(hostKey, algorithm, blob) == TSSHKexOutcome::kOk) {
    TKvSSHKey key;
    if (BuildHostKey(hostKey, blob, key) == TSSHKexOutcome::kOk) {
      VerifyExchangeSignature(key, algorithm, kHash, signature, fixedGroupForms);
      VerifyRsaExchangeSignature(key, kHash, signature);
    }
  }
  TKvSSHKey rsaExchangeKey;
  if (BuildRsaExchangeHostKey(hostKey, algorithm, rsaExchangeKey) == TSSHKexOutcome::kOk)
    VerifyRsaExchangeSignature(rsaExchangeKey, kHash, signature);

  // A blob that imports encodes back to one that imports to the same key.
  TKvSSHKey imported;
  if (imported.ImportPublicKey("", hostKey) == SSH_KEY_SUCCESS && AllNonZero(imported)) {
    TKvSSHKey again;
    if (again.ImportPublicKey("", imported.EncodePublicKey()) != SSH_KEY_SUCCESS ||
        !SamePublicKey(imported, again))
      __builtin_trap();
  }
  return 0;
}
