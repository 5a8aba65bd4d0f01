// The DER reader and the certificate reader on fuzzer bytes: a walk over every element
// (entering constructed ones), then the certificate's subject public key.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crypto/pk/Der.h"
#include "ssh/keys/QBSSHKeyStorage.h"
#include "ssh/keys/X509PublicKey.h"

using namespace pelorin;

namespace {

void Walk(std::string_view der, int depth) {
  TDerReader reader(der);
  while (!reader.AtEnd()) {
    const TDerElement element = reader.Next();
    if (element.Content.data() < der.data() ||
        element.Content.data() + element.Content.size() > der.data() + der.size())
      __builtin_trap();
    if ((element.Tag & 0x20) && depth < 16) {
      try {
        Walk(element.Content, depth + 1);
      } catch (const EDerError&) {
      }
    }
    // The typed readers on the element re-encoded, each only where the tag is its own: a
    // wrong tag is refused by the same check every Expect makes, and throwing it here for
    // every element made exceptions (slow under the sanitizers) most of each run's time.
    const ByteString encoded = DerElement(element.Tag, element.Content);
    if (element.Tag == kDerInteger || element.Tag == kDerBitString) {
      TDerReader single(encoded);
      try {
        if (element.Tag == kDerInteger)
          single.Unsigned();
        else
          single.BitStringBytes();
      } catch (const EDerError&) {
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view der(reinterpret_cast<const char*>(data), size);
  try {
    Walk(der, 0);
  } catch (const EDerError&) {
  }
  if (std::optional<TKvX509Certificate> certificate = TKvX509Certificate::FromDER(der)) {
    const int algorithm = certificate->PublicKey().Algorithm;
    if (algorithm != SSH_KEY_RSA && algorithm != SSH_KEY_DSA) __builtin_trap();
    TKvSSHKey key;
    key.LoadFromCertificate(*certificate);
    key.EncodePublicKey();
  }
  return 0;
}
