/*
 * Maps framework hash ids to digest engines and DigestInfo object identifiers through one table,
 * kHashes. Find is the gate for computing: it returns only rows that have a digest kind, or the
 * combined MD5+SHA-1 row, so IsSupportedHash, ComputeDigest and DigestLength agree on what can be
 * computed. EncodeDigestInfo also needs an identifier, so it refuses the combined row.
 * DecodeDigestInfo matches identifiers against every row, including the MD2 row that Find never
 * returns.
 */
#include "crypto/pk/DigestInfo.h"

#include "core/Error.h"
#include "crypto/AlgorithmIds.h"
#include "crypto/CryptoErrors.h"
#include "crypto/hash/Digest.h"
#include "crypto/pk/Der.h"

namespace pelorin::pk {

namespace {

struct THashEntry {
  int algorithm;
  std::optional<TDigest::Kind> kind;  // none: MD5+SHA-1
  std::string_view oid;               // encoded identifier (contents only); empty: none
};

using namespace std::string_view_literals;
// Identifier bytes are DER contents without tag and length; DerElement adds those in
// EncodeDigestInfo.
const THashEntry kHashes[] = {
    {kAlgMD5, TDigest::kMD5, "\x2A\x86\x48\x86\xF7\x0D\x02\x05"sv},
    {kAlgSHA1, TDigest::kSHA1, "\x2B\x0E\x03\x02\x1A"sv},
    {kAlgSHA224, TDigest::kSHA224, "\x60\x86\x48\x01\x65\x03\x04\x02\x04"sv},
    {kAlgSHA256, TDigest::kSHA256, "\x60\x86\x48\x01\x65\x03\x04\x02\x01"sv},
    {kAlgSHA384, TDigest::kSHA384, "\x60\x86\x48\x01\x65\x03\x04\x02\x02"sv},
    {kAlgSHA512, TDigest::kSHA512, "\x60\x86\x48\x01\x65\x03\x04\x02\x03"sv},
    {kAlgRIPEMD160, TDigest::kRIPEMD160, "\x2B\x24\x03\x02\x01"sv},
    {kAlgMD5SHA1, std::nullopt, ""sv},
    {kAlgMD2, std::nullopt, "\x2A\x86\x48\x86\xF7\x0D\x02\x02"sv},  // named, not computed
};

// Returns the row with this id only if it can be computed. The MD2 row has no kind and yields
// nullptr, as does an id outside the table.
const THashEntry* Find(int algorithm) {
  for (const THashEntry& e : kHashes)
    if (e.algorithm == algorithm && (e.kind || algorithm == kAlgMD5SHA1)) return &e;
  return nullptr;
}

[[noreturn]] void Unsupported(int algorithm) {
  throw EKvBuiltInCryptoProviderError(Format(msg::kUnsupportedAlgorithmNum, algorithm));
}

}  // namespace

bool IsSupportedHash(int algorithm) { return Find(algorithm) != nullptr; }

ByteString ComputeDigest(int algorithm, std::string_view data) {
  const THashEntry* entry = Find(algorithm);
  if (entry == nullptr) Unsupported(algorithm);
  // The combined hash is the 16-byte MD5 digest followed by the 20-byte SHA-1 digest, both over
  // the same data.
  if (!entry->kind) return TDigest::Hash(TDigest::kMD5, data) + TDigest::Hash(TDigest::kSHA1, data);
  return TDigest::Hash(*entry->kind, data);
}

std::size_t DigestLength(int algorithm) {
  const THashEntry* entry = Find(algorithm);
  if (entry == nullptr) Unsupported(algorithm);
  // 36 = 16 + 20 for the combined MD5+SHA-1 row, which has no single TDigest kind.
  return entry->kind ? TDigest(*entry->kind).DigestSize() : 36;
}

ByteString EncodeDigestInfo(int hashAlgorithm, std::string_view digest, bool withNullParameters) {
  const THashEntry* entry = Find(hashAlgorithm);
  // The combined row has an empty identifier, so it is refused here even though ComputeDigest
  // accepts it.
  if (entry == nullptr || entry->oid.empty()) Unsupported(hashAlgorithm);
  ByteString algorithm = DerElement(kDerObjectIdentifier, entry->oid);
  // Without NULL, the AlgorithmIdentifier holds only the OID; the caller picks the form.
  if (withNullParameters) algorithm += DerElement(kDerNull, {});
  return DerElement(kDerSequence,
                    DerElement(kDerSequence, algorithm) + DerElement(kDerOctetString, digest));
}

std::optional<TDigestInfo> DecodeDigestInfo(std::string_view der) {
  std::string_view info, algorithm, oid, parameters, digest;
  // Trailing bytes after the outer SEQUENCE make the whole input invalid.
  if (!DerRead(der, kDerSequence, info) || !der.empty()) return std::nullopt;
  if (!DerRead(info, kDerSequence, algorithm) || !DerRead(info, kDerOctetString, digest) ||
      !info.empty())
    return std::nullopt;
  if (!DerRead(algorithm, kDerObjectIdentifier, oid)) return std::nullopt;
  if (!algorithm.empty()) {  // one optional parameters element
    // Fewer than two bytes cannot hold a tag and a length.
    if (algorithm.size() < 2) return std::nullopt;
    // The parameters may carry any tag; only their framing is checked, and their contents are
    // ignored.
    std::uint8_t tag = static_cast<std::uint8_t>(algorithm[0]);
    if (!DerRead(algorithm, tag, parameters) || !algorithm.empty()) return std::nullopt;
  }
  // Starts as the unknown id and is overwritten only by a matching identifier, so an unlisted OID
  // still decodes, with kAlgUnknown.
  TDigestInfo result{kAlgUnknown, ByteString(digest)};
  for (const THashEntry& e : kHashes)
    if (!e.oid.empty() && e.oid == oid) result.hashAlgorithm = e.algorithm;
  return result;
}

}  // namespace pelorin::pk
