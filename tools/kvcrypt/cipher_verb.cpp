// kvcrypt cipher NAME encrypt|decrypt --key HEX --iv HEX: one continuous stream through the
// facades in the SSH engine's order (padding 0, one chunk call per input block, in place).
// NAME is an SSH cipher name; its key and IV lengths are the SSH cipher table's.
#include <memory>

#include "crypto/SymmetricCrypto.h"
#include "ssh/QBSSHConstants.h"
#include "tools/kvcrypt/Verbs.h"

namespace pelorin::kvcrypt {
namespace {

// The SSH cipher names with a packet cipher of the facades (the authenticated ciphers frame
// packets themselves; see the aead verb).
const TSSHCipherInfo* FindCipher(std::string_view name) {
  for (const TSSHCipherInfo& c : kSSHCiphers)
    if (c.name == name && c.algorithm != 0 && !SSHCipherIsAead(c)) return &c;
  return nullptr;
}

}  // namespace

int CipherVerb(Args args) {
  if (args.size() < 2) throw UsageError("missing cipher name or direction");
  const TSSHCipherInfo* cipher = FindCipher(args[0]);
  if (cipher == nullptr) throw UsageError("unknown cipher " + std::string(args[0]));
  if (args[1] != "encrypt" && args[1] != "decrypt")
    throw UsageError("direction must be encrypt or decrypt");
  const bool encrypt = args[1] == "encrypt";
  auto options = ParseHexOptions(args, 2, {"--key", "--iv"});
  if (!options.count("--key")) throw UsageError("--key is required");
  const ByteString& key = options["--key"];
  if (key.size() != static_cast<std::size_t>(cipher->keyLength))
    throw UsageError(std::string(cipher->name) + " takes a " + std::to_string(cipher->keyLength) +
                     "-byte key");
  const bool blockMode = cipher->mode != kSSHModeStream;
  if (blockMode && !options.count("--iv"))
    throw UsageError("--iv is required for " + std::string(cipher->name));

  TKvSymmetricKeyMaterial material(nullptr, nullptr);
  material.SetKey(key);
  material.SetIV(options["--iv"]);
  std::unique_ptr<TKvSymmetricCrypto> crypto =
      TKvSymmetricCryptoFactory().CreateInstance(cipher->algorithm, cipher->mode);
  if (!crypto) throw std::runtime_error("Unsupported cipher");
  if (auto* rc4 = dynamic_cast<TKvRC4SymmetricCrypto*>(crypto.get()))
    rc4->SetSkipKeystreamBytes(cipher->skipKeystream);
  crypto->SetPadding(0);
  crypto->SetKeyMaterial(&material);
  if (encrypt)
    crypto->BeginEncryption();
  else
    crypto->BeginDecryption();
  ForEachInputBlock([&](ByteString& buffer, std::size_t n) {
    std::size_t outLength = buffer.size();
    if (encrypt)
      crypto->EncryptChunk(buffer.data(), n, buffer.data(), outLength);
    else
      crypto->DecryptChunk(buffer.data(), n, buffer.data(), outLength);
    WriteOutput(buffer.data(), outLength);
  });
  // Bytes of an incomplete final block cannot be processed: the finish reports them.
  char tail[16];
  std::size_t tailLength = sizeof tail;
  try {
    if (encrypt)
      crypto->FinishEncryption(tail, tailLength);
    else
      crypto->FinishDecryption(tail, tailLength);
  } catch (const std::exception&) {
    throw std::runtime_error("input is not a whole number of cipher blocks");
  }
  WriteOutput(tail, tailLength);
  return 0;
}

}  // namespace pelorin::kvcrypt
