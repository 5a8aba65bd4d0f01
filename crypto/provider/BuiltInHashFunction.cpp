#include "crypto/provider/BuiltInHashFunction.h"

#include <cstring>

#include "crypto/AlgorithmIds.h"
#include "crypto/CryptoErrors.h"
#include "crypto/MacAlgorithms.h"
#include "crypto/provider/BuiltInCryptoKey.h"

namespace pelorin {
namespace {

// The digests the engine runs, by identifier; MACs name theirs in crypto/MacAlgorithms.h.
struct DigestEntry {
  int hash;
  TDigest::Kind kind;
};
constexpr DigestEntry kDigests[] = {
    {kAlgMD5, TDigest::kMD5},
    {kAlgSHA1, TDigest::kSHA1},
    {kAlgSHA224, TDigest::kSHA224},
    {kAlgSHA256, TDigest::kSHA256},
    {kAlgSHA384, TDigest::kSHA384},
    {kAlgSHA512, TDigest::kSHA512},
    {kAlgRIPEMD160, TDigest::kRIPEMD160},
};

const DigestEntry* FindDigest(int hash) {
  for (const DigestEntry& e : kDigests)
    if (e.hash == hash) return &e;
  return nullptr;
}

// An HMAC is built when its digest is.
bool IsBuiltMac(const TKvMacAlgorithm& mac) {
  return mac.construction == TKvMacConstruction::kUMAC || FindDigest(mac.digest) != nullptr;
}

[[noreturn]] void ThrowUnsupported(int algorithm) {
  throw EKvHashFunctionUnsupportedError(Format(msg::kUnsupportedAlgorithmNum, algorithm));
}

}  // namespace

bool TKvBuiltInHashFunction::IsImplemented(int algorithm) {
  if (const TKvMacAlgorithm* mac = FindMacAlgorithm(algorithm)) return IsBuiltMac(*mac);
  return pelorin::DigestSizeBits(algorithm).has_value() && FindDigest(algorithm) != nullptr;
}

int TKvBuiltInHashFunction::DigestSizeBits(int algorithm) {
  const std::optional<int> bits = pelorin::DigestSizeBits(algorithm);
  if (!bits) ThrowUnsupported(algorithm);
  return *bits;
}

TKvBuiltInHashFunction::TKvBuiltInHashFunction(int algorithm, TKvCustomCryptoKey* key,
                                               const TKvRelativeDistinguishedName*)
    : algorithm_(algorithm), key_(key) {
  if (!IsImplemented(algorithm)) ThrowUnsupported(algorithm);
  digestSize_ = static_cast<std::size_t>(DigestSizeBits(algorithm) / 8);
  const TKvMacAlgorithm* mac = FindMacAlgorithm(algorithm);
  if (mac == nullptr) {
    kind_ = Kind::kDigest;
    digestKind_ = FindDigest(algorithm)->kind;
    running_.emplace(digestKind_);
    return;
  }
  if (mac->construction == TKvMacConstruction::kUMAC) {
    kind_ = Kind::kUMAC;
    StartUMAC();
    return;
  }
  kind_ = Kind::kHMAC;
  digestKind_ = FindDigest(mac->digest)->kind;
  blockSize_ = mac->blockSize;
  StartHMAC();
}

TKvBuiltInHashFunction::TKvBuiltInHashFunction(const TKvBuiltInHashFunction& other)
    : algorithm_(other.algorithm_),
      kind_(other.kind_),
      digestKind_(other.digestKind_),
      digestSize_(other.digestSize_),
      blockSize_(other.blockSize_),
      key_(other.key_),
      running_(other.running_),
      innerStart_(other.innerStart_),
      outerStart_(other.outerStart_),
      keyInUse_(other.keyInUse_),
      umac_(other.umac_ ? std::make_unique<TKvUMAC>(*other.umac_) : nullptr),
      dirty_(other.dirty_),
      finished_(other.finished_) {}

TKvBuiltInHashFunction::~TKvBuiltInHashFunction() { SecureWipe(keyInUse_); }

std::unique_ptr<TKvBuiltInHashFunction> TKvBuiltInHashFunction::Clone() const {
  return std::make_unique<TKvBuiltInHashFunction>(*this);
}

void TKvBuiltInHashFunction::RequireKey() const {
  if (dynamic_cast<const TKvBuiltInMACKey*>(key_) == nullptr)
    throw EKvHashFunctionError(msg::kInvalidKeyMaterial);
}

// K longer than the block is replaced by its digest, here and in the key object itself.
void TKvBuiltInHashFunction::StartHMAC() {
  RequireKey();
  ByteString k = key_->Value();
  if (k.size() > blockSize_) {
    ByteString digest = TDigest::Hash(digestKind_, k);
    key_->SetValue(digest);
    SecureWipe(k);
    k = std::move(digest);
  }
  std::uint8_t pad[128];
  std::memset(pad, 0x36, blockSize_);
  for (std::size_t i = 0; i < k.size(); ++i) pad[i] ^= static_cast<std::uint8_t>(k[i]);
  innerStart_.emplace(digestKind_);
  innerStart_->Update(pad, blockSize_);
  std::memset(pad, 0x5C, blockSize_);
  for (std::size_t i = 0; i < k.size(); ++i) pad[i] ^= static_cast<std::uint8_t>(k[i]);
  outerStart_.emplace(digestKind_);
  outerStart_->Update(pad, blockSize_);
  std::memset(pad, 0, sizeof pad);
  SecureWipe(keyInUse_);
  keyInUse_ = std::move(k);
  running_ = innerStart_;
}

void TKvBuiltInHashFunction::StartUMAC() {
  RequireKey();
  umac_ = std::make_unique<TKvUMAC>(key_->Value(), static_cast<int>(digestSize_));
  SecureWipe(keyInUse_);
  keyInUse_ = key_->Value();
}

void TKvBuiltInHashFunction::Restart() {
  switch (kind_) {
    case Kind::kDigest:
      running_.emplace(digestKind_);
      break;
    case Kind::kHMAC:
      RequireKey();
      if (key_->Value() == keyInUse_)
        running_ = innerStart_;
      else
        StartHMAC();
      break;
    case Kind::kUMAC:
      RequireKey();
      // The UMAC object resets itself after each tag; only a half-fed message or a new key
      // needs a fresh one.
      if (dirty_ || key_->Value() != keyInUse_) StartUMAC();
      break;
  }
  dirty_ = false;
  finished_ = false;
}

void TKvBuiltInHashFunction::Update(const void* data, std::size_t length) {
  if (finished_) Restart();
  if (kind_ == Kind::kUMAC)
    umac_->Update(data, length);
  else
    running_->Update(data, length);
  dirty_ = true;
}

void TKvBuiltInHashFunction::Finish(ByteString& out) {
  if (finished_) Restart();
  switch (kind_) {
    case Kind::kDigest:
      out.resize(digestSize_);
      running_->Final(reinterpret_cast<std::uint8_t*>(out.data()));
      break;
    case Kind::kHMAC: {
      std::uint8_t inner[64];
      running_->Final(inner);
      TDigest outer = *outerStart_;
      outer.Update(inner, digestSize_);
      out.resize(digestSize_);
      outer.Final(reinterpret_cast<std::uint8_t*>(out.data()));
      break;
    }
    case Kind::kUMAC:
      RequireKey();
      out.resize(digestSize_);
      umac_->Final(key_->IV(), reinterpret_cast<std::uint8_t*>(out.data()));
      break;
  }
  dirty_ = false;
  finished_ = true;
}

void TKvBuiltInHashFunction::ForgetKey(const TKvCustomCryptoKey* key) {
  if (key_ == key) key_ = nullptr;
}

}  // namespace pelorin
