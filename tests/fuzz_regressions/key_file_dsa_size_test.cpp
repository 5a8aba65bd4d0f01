// An unencrypted PKCS #8 DSA key has no y, so loading computes g^x mod p, and a file with a
// huge p and x took hours (run through fuzz_key_files: 4096-bit p and x, 1 s under ASan,
// growing with the cube). Sizes no DSA key has are refused before that.
#include <gtest/gtest.h>

#include "crypto/pk/Der.h"
#include "ssh/keys/SSHKeyFiles.h"

using namespace pelorin;

namespace {

// An odd magnitude of exactly `bits` bits.
ByteString Magnitude(int bits) {
  ByteString m(std::size_t((bits + 7) / 8), '\x5A');
  m[0] = char(1 << ((bits - 1) % 8));
  m.back() = char(m.back() | 1);
  return m;
}

int LoadPkcs8Dsa(int pBits, int qBits, int xBits) {
  constexpr std::string_view kDsaOid{"\x2A\x86\x48\xCE\x38\x04\x01", 7};
  const ByteString params =
      DerElement(kDerSequence, DerUnsigned(Magnitude(pBits)) + DerUnsigned(Magnitude(qBits)) +
                                   DerUnsigned("\x02"));
  const ByteString algorithm =
      DerElement(kDerSequence, DerElement(kDerObjectIdentifier, kDsaOid) + params);
  const ByteString info =
      DerElement(kDerSequence, DerUnsigned("") + algorithm +
                                   DerElement(kDerOctetString, DerUnsigned(Magnitude(xBits))));
  TKvSSHKey key;
  return LoadPrivateKey(PemArmour("PRIVATE KEY", info), "", key);
}

TEST(KeyFileDsaSize, Pkcs8DsaWithinTheSizesOfRealKeysLoads) {
  EXPECT_EQ(LoadPkcs8Dsa(1024, 160, 159), SSH_KEY_SUCCESS);
  EXPECT_EQ(LoadPkcs8Dsa(3072, 256, 256), SSH_KEY_SUCCESS);
}

TEST(KeyFileDsaSize, Pkcs8DsaBeyondThemIsRefused) {
  EXPECT_EQ(LoadPkcs8Dsa(16385, 160, 2), SSH_KEY_ERROR_INVALID_PUBLIC_KEY);
  EXPECT_EQ(LoadPkcs8Dsa(1024, 257, 2), SSH_KEY_ERROR_INVALID_PUBLIC_KEY);
  EXPECT_EQ(LoadPkcs8Dsa(1024, 160, 1024), SSH_KEY_ERROR_INVALID_PUBLIC_KEY);  // x longer than q
}

}  // namespace
