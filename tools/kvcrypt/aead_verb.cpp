// kvcrypt aead NAME seal|open --key HEX --nonce HEX [--aad HEX], NAME chacha20-poly1305,
// aes128-gcm or aes256-gcm, through the cipher facade: seal writes the ciphertext of standard
// input followed by the 16-byte tag; open takes ciphertext and tag and writes the plaintext,
// or writes nothing and exits with status 1 when the tag does not verify.
#include <cstdio>
#include <memory>

#include "crypto/AlgorithmIds.h"
#include "crypto/CipherMode.h"
#include "crypto/CryptoErrors.h"
#include "crypto/SymmetricCrypto.h"
#include "tools/kvcrypt/Verbs.h"

namespace pelorin::kvcrypt {

namespace {

struct AeadName {
  std::string_view name;
  int algorithm, facadeMode;
};
constexpr AeadName kAeads[] = {
    {"chacha20-poly1305", kAlgChaCha20Poly1305, FacadeMode(TKvCipherMode::kDefault)},
    {"aes128-gcm", kAlgAES128, FacadeMode(TKvCipherMode::kGCM)},
    {"aes256-gcm", kAlgAES256, FacadeMode(TKvCipherMode::kGCM)}};

}  // namespace

int AeadVerb(Args args) {
  if (args.size() < 2) throw UsageError("missing name or operation");
  const AeadName* aead = nullptr;
  for (const AeadName& a : kAeads)
    if (a.name == args[0]) aead = &a;
  if (aead == nullptr) throw UsageError("unknown AEAD " + std::string(args[0]));
  const bool seal = args[1] == "seal";
  if (!seal && args[1] != "open") throw UsageError("unknown operation " + std::string(args[1]));
  auto options = ParseHexOptions(args, 2, {"--key", "--nonce", "--aad"});
  if (!options.contains("--key")) throw UsageError("missing --key");
  if (!options.contains("--nonce") || options["--nonce"].size() != 12)
    throw UsageError("--nonce must be 12 bytes");

  ByteString input;
  ForEachInputBlock([&](ByteString& buffer, std::size_t n) { input.append(buffer, 0, n); });
  TKvSymmetricKeyMaterial material(nullptr, nullptr);
  material.SetKey(options["--key"]);
  std::unique_ptr<TKvSymmetricCrypto> cipher =
      TKvSymmetricCryptoFactory().CreateInstance(aead->algorithm, aead->facadeMode);
  if (!cipher) throw std::runtime_error("no provider for " + std::string(aead->name));
  cipher->SetAeadNonce(options["--nonce"]);
  cipher->SetAeadAssociatedData(options["--aad"]);
  cipher->SetKeyMaterial(&material);
  std::size_t length = 0;
  if (seal)
    cipher->Encrypt(input.data(), input.size(), nullptr, length);
  else
    cipher->Decrypt(input.data(), input.size(), nullptr, length);
  ByteString output(length + 1, '\0');  // +1: a zero-length message still gets a buffer
  length = output.size();
  try {
    if (seal)
      cipher->Encrypt(input.data(), input.size(), output.data(), length);
    else
      cipher->Decrypt(input.data(), input.size(), output.data(), length);
  } catch (const EKvSymmetricCryptoError& e) {
    if (seal || std::string_view(e.what()) != msg::kAuthenticationFailed) throw;
    std::fputs("kvcrypt aead: authentication tag mismatch\n", stderr);
    return 1;
  }
  WriteOutput(output.data(), length);
  return 0;
}

}  // namespace pelorin::kvcrypt
