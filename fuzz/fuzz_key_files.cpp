// The key file readers on fuzzer bytes. The first byte picks the reader:
//   0  LoadPrivateKey on the text as it is (PEM armour, headers, encryption);
//   1  LoadOpenSSHPublicKey on the text (a .pub / authorized_keys line);
//   2  TKvSSHKey::ImportPublicKey on the bytes as a wire blob;
//   3+ LoadPrivateKey on the bytes put in PEM armour with one of the labels, so the DER and
//      "openssh-key-v1" structures are reached without base64.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ssh/keys/SSHKeyFiles.h"

using namespace pelorin;

namespace {

constexpr std::string_view kLabels[] = {"RSA PRIVATE KEY", "DSA PRIVATE KEY", "PRIVATE KEY",
                                        "OPENSSH PRIVATE KEY"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  TKvSSHKey key;
  int result = 0;
  switch (mode) {
    case 0:
      result = LoadPrivateKey(bytes, "passphrase", key);
      break;
    case 1:
      result = LoadOpenSSHPublicKey(bytes, key);
      break;
    case 2:
      result = key.ImportPublicKey("", bytes);
      break;
    default:
      result = LoadPrivateKey(PemArmour(kLabels[mode % std::size(kLabels)], bytes), "", key);
      break;
  }
  if (result == SSH_KEY_SUCCESS) {
    if (key.Algorithm != SSH_KEY_RSA && key.Algorithm != SSH_KEY_DSA &&
        key.Algorithm != SSH_KEY_ED25519)
      __builtin_trap();
    OpenSSHPublicKeyLine(key);
  }
  return 0;
}
