#pragma once
// RSA: the raw public and private operations and the PKCS #1 v2.1 encodings around them
// (EMSA-PKCS1-v1_5 for signatures, RSAES-PKCS1-v1_5 and RSAES-OAEP with MGF1 for
// encryption). Numbers are big-endian byte strings as keys and SSH blobs carry them.
#include <cstddef>
#include <optional>
#include <string_view>

#include "core/ByteString.h"

namespace pelorin::pk {

struct TRsaNumbers {
  ByteString n, e, d;             // modulus, public and private exponents
  ByteString p, q, dp, dq, qinv;  // optional CRT form of the private key

  bool HasPublic() const;
  bool HasSecret() const;  // d, or the complete CRT set
  bool HasCrt() const;
  std::size_t ModulusLength() const;  // k: bytes of n without leading zeros
  int ModulusBits() const;
};

// Derives dp, dq and qinv from p, q and d (and d from p, q and e when d is missing).
// Raises EKvBuiltInCryptoProviderError "Bad key material" when they do not fit together.
void CompleteRsaCrt(TRsaNumbers& key);

// x^e mod n (public) or x^d mod n (private) written as k bytes; nullopt when x is not below n.
std::optional<ByteString> RsaPublicOperation(const TRsaNumbers& key, std::string_view input);
std::optional<ByteString> RsaPrivateOperation(const TRsaNumbers& key, std::string_view input);

// EM = 00 01 FF..FF 00 T with at least eight FF bytes; "Input too long" when T does not fit.
ByteString EncodePkcs1Signature(std::string_view t, std::size_t k);
// T of a block that is exactly 00 01, eight or more FF, 00, T; nullopt for anything else.
std::optional<std::string_view> Pkcs1SignaturePayload(std::string_view em);

// EM = 00 02 PS 00 M with PS at least eight random non-zero bytes.
ByteString EncodePkcs1Encryption(std::string_view m, std::size_t k);
std::optional<ByteString> Pkcs1EncryptionPayload(std::string_view em);

// MGF1 over the digest `hashAlgorithm` (framework id).
ByteString Mgf1(int hashAlgorithm, std::string_view seed, std::size_t length);
// RSAES-OAEP encoding with a given seed of hLen bytes (random in normal use); "Input too long"
// when M exceeds k − 2·hLen − 2 bytes.
ByteString EncodeOaep(std::string_view m, std::size_t k, int hashAlgorithm, std::string_view label,
                      std::string_view seed);
std::optional<ByteString> DecodeOaep(std::string_view em, std::size_t k, int hashAlgorithm,
                                     std::string_view label);

}  // namespace pelorin::pk
