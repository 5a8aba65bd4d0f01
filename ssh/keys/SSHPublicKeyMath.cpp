/*
 * Conversions between unsigned big-endian byte strings and TBigInt, plus RSA and DSA public-key
 * operations built on the crypto facades. Each operation loads a new key material from the given
 * magnitudes, wraps it in the matching facade, sets the hash (and scheme for OAEP), and then makes
 * one call. The facades signal success with a return of 0.
 */
#include "ssh/keys/SSHPublicKeyMath.h"

#include "core/Error.h"
#include "crypto/AlgorithmIds.h"
#include "crypto/pk/PublicKeyCrypto.h"
#include "crypto/pk/PublicKeyMaterial.h"

namespace pelorin {

namespace {

// Drops leading zero bytes, so "\0\0\x01\x00" gives "\x01\x00"; empty or all-zero input gives an
// empty view.
std::string_view StripZeros(std::string_view magnitude) {
  std::size_t first = magnitude.find_first_not_of('\0');
  return first == std::string_view::npos ? std::string_view() : magnitude.substr(first);
}

// Maps the three TDigest kinds to the crypto framework's ids; any other kind throws before any key
// operation runs.
int FrameworkHashId(TDigest::Kind hash) {
  switch (hash) {
    case TDigest::kSHA1:
      return kAlgSHA1;
    case TDigest::kSHA256:
      return kAlgSHA256;
    case TDigest::kSHA512:
      return kAlgSHA512;
    default:
      throw EHalvorkitError("Unsupported digest for SSH public-key operations");
  }
}

}  // namespace

PBigInt BigFromMagnitude(std::string_view magnitude) {
  PBigInt n = BigNew();
  // An empty or all-zero input takes the BigZero path instead of reaching BigFromBytes with no
  // bytes.
  std::string_view m = StripZeros(magnitude);
  if (m.empty())
    BigZero(*n);
  else
    BigFromBytes(*n, m);
  return n;
}

ByteString BigToMagnitude(const TBigInt& n) {
  if (BigIsZero(n)) return {};
  // The buffer is sized as n.Count times 4 bytes; stripping the zeros that this fixed width leaves
  // in front gives the minimal form.
  ByteString bytes(std::size_t(n.Count) * 4, '\0');
  BigToBytes(n, AsWritableBytes(bytes));
  return ByteString(StripZeros(bytes));
}

int MagnitudeBits(std::string_view magnitude) {
  std::string_view m = StripZeros(magnitude);
  if (m.empty()) return 0;
  // Whole bytes after the first, plus the bit length of the first: "\x01\x00" gives 8 + 1 = 9.
  int bits = int(m.size() - 1) * 8;
  for (unsigned top = std::uint8_t(m[0]); top; top >>= 1) ++bits;
  return bits;
}

bool VerifyRsaPkcs1(std::string_view modulus, std::string_view exponent, std::string_view message,
                    std::string_view signature, TDigest::Kind hash) {
  // Compares byte lengths only: a signature longer than the stripped modulus returns false here
  // and never reaches the facade.
  if (signature.size() > StripZeros(modulus).size()) return false;
  TKvRSAKeyMaterial key;
  key.LoadPublic(modulus, exponent);
  TKvRSAPublicKeyCrypto rsa(&key);
  // The digest is given, so the DigestInfo must carry exactly it: a signature over another
  // hash (say SHA-256 under the "ssh-rsa" name) never matches.
  ByteString digest = TDigest::Hash(hash, message);
  rsa.SetHashAlgorithm(FrameworkHashId(hash));
  rsa.SetInputIsHash(true);
  return rsa.VerifyDetached(digest.data(), digest.size(), signature.data(), signature.size()) == 0;
}

bool VerifyDsaSha1(std::string_view p, std::string_view q, std::string_view g, std::string_view y,
                   std::string_view message, std::string_view r, std::string_view s) {
  TKvDSAKeyMaterial key;
  key.LoadPublic(p, q, g, y);
  TKvDSAPublicKeyCrypto dsa(&key);
  std::size_t length = 0;
  // The first call, with a null buffer, only reports the DER length; the second fills the buffer
  // and may shrink the length, hence the resize.
  TKvDSAPublicKeyCrypto::EncodeSignature(r, s, nullptr, length);
  ByteString der(length, '\0');
  if (!TKvDSAPublicKeyCrypto::EncodeSignature(r, s, der.data(), length)) return false;
  der.resize(length);
  dsa.SetHashAlgorithm(kAlgSHA1);
  // Unlike the RSA path, DSA is handed the raw message and hashes it with SHA-1 itself.
  return dsa.VerifyDetached(message.data(), message.size(), der.data(), der.size()) == 0;
}

ByteString EncryptRsaOaep(std::string_view modulus, std::string_view exponent,
                          std::string_view message, TDigest::Kind hash) {
  TKvRSAKeyMaterial key;
  key.LoadPublic(modulus, exponent);
  TKvRSAPublicKeyCrypto rsa(&key);
  rsa.SetScheme(TKvRSAPublicKeyCrypto::rsOAEP);
  rsa.SetHashAlgorithm(FrameworkHashId(hash));
  std::size_t length = 0;
  // The same two-call pattern: query the ciphertext length, then encrypt into a buffer of that
  // size.
  rsa.Encrypt(message.data(), message.size(), nullptr, length);
  ByteString out(length, '\0');
  rsa.Encrypt(message.data(), message.size(), out.data(), length);
  out.resize(length);
  return out;
}

}  // namespace pelorin
