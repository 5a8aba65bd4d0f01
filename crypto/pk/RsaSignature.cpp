#include "crypto/pk/RsaSignature.h"

#include "crypto/AlgorithmIds.h"
#include "crypto/CryptoErrors.h"
#include "crypto/pk/BigBytes.h"
#include "crypto/pk/DigestInfo.h"
#include "crypto/pk/PublicKeyMessages.h"

namespace pelorin::pk {

namespace {

// T, the payload of the block: DigestInfo, bare digest, or the combined digest.
ByteString EncodedDigest(std::string_view data, const TRsaSignatureOptions& options,
                         int hashAlgorithm, bool withNullParameters = true) {
  ByteString digest = options.inputIsHash ? ByteString(data) : ComputeDigest(hashAlgorithm, data);
  if (options.combinedMd5Sha1 || !options.useAlgorithmPrefix) return digest;
  return EncodeDigestInfo(hashAlgorithm, digest, withNullParameters);
}

}  // namespace

int RsaVerifyPkcs1(const TRsaNumbers& key, std::string_view data, std::string_view signature,
                   const TRsaSignatureOptions& options) {
  if (!key.HasPublic()) throw EKvBuiltInCryptoProviderError(msg::kBadKeyMaterial);
  if (SignificantLength(signature) > key.ModulusLength()) return 1;
  std::optional<ByteString> em = RsaPublicOperation(key, signature);
  if (!em) return 1;
  std::optional<std::string_view> t = Pkcs1SignaturePayload(*em);
  if (!t) return 1;
  if (options.combinedMd5Sha1) return *t == EncodedDigest(data, options, kAlgMD5SHA1) ? 0 : 1;
  if (!options.useAlgorithmPrefix)
    return *t == EncodedDigest(data, options, options.hashAlgorithm) ? 0 : 1;
  std::optional<TDigestInfo> info = DecodeDigestInfo(*t);
  if (!info) return 1;
  // The DigestInfo names the hash. The block must be exactly the canonical encoding of that
  // hash's digest of the data, with NULL parameters or without parameters.
  if (!IsSupportedHash(info->hashAlgorithm) || info->hashAlgorithm == kAlgMD5SHA1)
    throw EKvBuiltInCryptoProviderError(
        Format(pelorin::msg::kUnsupportedAlgorithmNum, info->hashAlgorithm));
  if (*t == EncodedDigest(data, options, info->hashAlgorithm, true)) return 0;
  if (*t == EncodedDigest(data, options, info->hashAlgorithm, false)) return 0;
  return 1;
}

ByteString RsaSignPkcs1(const TRsaNumbers& key, std::string_view data,
                        const TRsaSignatureOptions& options) {
  if (!key.HasSecret()) throw EKvBuiltInCryptoProviderError(msg::kBadKeyMaterial);
  const std::size_t k = key.ModulusLength();
  ByteString t =
      EncodedDigest(data, options, options.combinedMd5Sha1 ? kAlgMD5SHA1 : options.hashAlgorithm);
  std::optional<ByteString> signature = RsaPrivateOperation(key, EncodePkcs1Signature(t, k));
  if (!signature) throw EKvBuiltInCryptoProviderError(msg::kBadKeyMaterial);
  return *signature;
}

}  // namespace pelorin::pk
