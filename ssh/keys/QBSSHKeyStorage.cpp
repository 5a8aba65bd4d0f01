/*
 * Handles SSH public keys as key objects and key stores. It recognises and parses "ssh-rsa",
 * "ssh-dss" and "ssh-ed25519" blobs, normalises their integers and encodes them back. It copies,
 * clears and compares keys, loads keys from X.509 certificates and computes SHA-256 fingerprints.
 * A custom storage tracks its crypto provider manager through free notifications. A memory storage
 * keeps its own clones behind a read/write lock and finds keys by their public part alone.
 */
#include "ssh/keys/QBSSHKeyStorage.h"

#include <algorithm>

#include "core/Base64.h"
#include "core/ByteOrder.h"
#include "crypto/CryptoProviderManager.h"
#include "crypto/hash/Digest.h"
#include "crypto/pk/BuiltInPublicKeys.h"
#include "ssh/wire/WireEncoding.h"

namespace pelorin {

namespace {

constexpr std::string_view kRsaName = "ssh-rsa";
constexpr std::string_view kDssName = "ssh-dss";
constexpr std::string_view kEd25519Name = "ssh-ed25519";

// True when `blob` begins with the SSH string `name`.
bool StartsWithName(std::string_view blob, std::string_view name) {
  // For "ssh-rsa" the blob must start with 00 00 00 07 followed by the seven name bytes, so it
  // needs at least 11 bytes.
  return blob.size() >= 4 + name.size() &&
         blob.substr(0, 4) == WriteUINT32(std::uint32_t(name.size())) &&
         blob.substr(4, name.size()) == name;
}

// Reads the length-prefixed value at `pos` with the blob's own checks (no wire cap): the
// length field must be complete and the value must fit in what remains.
bool ReadValue(std::string_view blob, std::size_t& pos, ByteString& value) {
  // The first test keeps `blob.size() - pos` from wrapping when pos already lies past the end.
  if (blob.size() < pos || blob.size() - pos < 4) return false;
  const std::uint32_t length = LoadBe32(blob.data() + pos);
  // Comparing against the remaining size avoids adding length to pos. Example: with 10 bytes left,
  // a length of 7 fails because 7 > 6.
  if (length > blob.size() - pos - 4) return false;
  value.assign(blob.substr(pos + 4, length));
  pos += 4 + length;
  return true;
}

}  // namespace

// Strips leading zero bytes, then prepends a single zero when the top bit is set, so the magnitude
// reads as a positive mpint. Examples: 00 00 80 01 becomes 00 80 01, and 00 7F becomes 7F. An
// empty input stays empty, and an all-zero input becomes one zero byte.
ByteString ToComponentForm(std::string_view magnitude) {
  if (magnitude.empty()) return {};
  std::size_t first = magnitude.find_first_not_of('\0');
  if (first == std::string_view::npos) return ByteString(1, '\0');
  ByteString out;
  if (std::uint8_t(magnitude[first]) & 0x80) out.push_back('\0');
  out.append(magnitude.substr(first));
  return out;
}

// ---- TKvSSHKey ------------------------------------------------------------------------------

void TKvSSHKey::ClearComponents() {
  for (ByteString* c : {&RSAExponent, &RSAPrivateExponent, &RSAModulus, &DSAP, &DSAQ, &DSAG, &DSAY,
                        &DSAX, &Ed25519Public, &Ed25519Seed})
    SecureWipe(*c), c->clear();
}

void TKvSSHKey::Clear() {
  SetAlgorithm(SSH_KEY_NONE);
  SecureWipe(PrivateKeyDER);
  PrivateKeyDER.clear();
  PublicKeyBlob.clear();
  SetIsPrivate(false);
  Comment.clear();
  Subject.clear();
  Headers.clear();
  KeyFormat = SSH_KEY_FORMAT_OPENSSH;
  ClearComponents();
}

void TKvSSHKey::AssignTo(TKvSSHKey& target) const {
  // Returns early when the key is copied onto itself.
  if (&target == this) return;
  target.SetAlgorithm(Algorithm);
  target.SetIsPrivate(IsPrivate);
  // Only the source algorithm's components are copied; the target's other components are left as
  // they were.
  if (Algorithm == SSH_KEY_RSA) {
    target.RSAExponent = RSAExponent;
    target.RSAPrivateExponent = RSAPrivateExponent;
    target.RSAModulus = RSAModulus;
  } else if (Algorithm == SSH_KEY_DSA) {
    target.DSAP = DSAP;
    target.DSAQ = DSAQ;
    target.DSAG = DSAG;
    target.DSAY = DSAY;
    target.DSAX = DSAX;
  } else if (Algorithm == SSH_KEY_ED25519) {
    target.Ed25519Public = Ed25519Public;
    target.Ed25519Seed = Ed25519Seed;
  }
  target.PrivateKeyDER = PrivateKeyDER;
  target.Comment = Comment;
  target.Subject = Subject;
  target.Headers = Headers;
  target.KeyFormat = KeyFormat;
  // Certificate and key material are duplicated only when the source has them. Otherwise the
  // target keeps its own.
  if (Certificate) target.Certificate = std::make_unique<TKvX509Certificate>(*Certificate);
  if (KeyMaterial) target.SetKeyMaterial(DuplicateKeyMaterial(*KeyMaterial));
  target.PublicKeyBlob = PublicKeyBlob;
}

void TKvSSHKey::AssignTo(std::unique_ptr<TKvSSHKey>& target) const {
  // A missing target is created with NewInstance before the copy.
  if (!target) target = NewInstance();
  AssignTo(*target);
}

std::unique_ptr<TKvSSHKey> TKvSSHKey::Clone() const {
  std::unique_ptr<TKvSSHKey> copy = NewInstance();
  AssignTo(*copy);
  return copy;
}

// Returns an empty name for SSH_KEY_NONE and any other value.
std::string_view TKvSSHKey::AlgorithmName() const {
  if (Algorithm == SSH_KEY_RSA) return kRsaName;
  if (Algorithm == SSH_KEY_DSA) return kDssName;
  if (Algorithm == SSH_KEY_ED25519) return kEd25519Name;
  return {};
}

int TKvSSHKey::ImportPublicKey(std::string_view algorithmName, std::string_view blob) {
  // When the name is unsupported, the key is left with SSH_KEY_NONE and its components untouched.
  // Later blob errors leave the algorithm set and the components cleared.
  SetAlgorithm(SSH_KEY_NONE);
  int algorithm;
  // An explicit name wins. Only an empty name lets the blob's own leading name choose.
  if (algorithmName == kRsaName || (algorithmName.empty() && StartsWithName(blob, kRsaName)))
    algorithm = SSH_KEY_RSA;
  else if (algorithmName == kDssName || (algorithmName.empty() && StartsWithName(blob, kDssName)))
    algorithm = SSH_KEY_DSA;
  else if (algorithmName == kEd25519Name ||
           (algorithmName.empty() && StartsWithName(blob, kEd25519Name)))
    algorithm = SSH_KEY_ED25519;
  else
    return SSH_KEY_ERROR_UNSUPPORTED_ALGORITHM;
  SetAlgorithm(algorithm);
  // A new public part makes every earlier component (and any private part) meaningless.
  ClearComponents();
  SecureWipe(PrivateKeyDER);
  PrivateKeyDER.clear();
  SetIsPrivate(false);
  if (algorithm == SSH_KEY_ED25519) {
    // string "ssh-ed25519", string of the 32-byte point, nothing after.
    const std::size_t head = 4 + kEd25519Name.size();
    // The blob must be exactly 4 + 11 + 4 + 32 = 51 bytes, and the point's length field must be
    // 32.
    if (blob.size() != head + 4 + 32 || !StartsWithName(blob, kEd25519Name) ||
        blob.substr(head, 4) != std::string_view("\0\0\0\x20", 4))
      return SSH_KEY_ERROR_INVALID_PUBLIC_KEY;
    Ed25519Public.assign(blob.substr(head + 4));
    PublicKeyBlob.assign(blob);
    return SSH_KEY_SUCCESS;
  }

  std::string_view name = algorithm == SSH_KEY_RSA ? kRsaName : kDssName;
  // Even with an explicit name, the blob must begin with that name as well.
  if (blob.size() <= 10 || !StartsWithName(blob, name)) return SSH_KEY_ERROR_INVALID_PUBLIC_KEY;
  std::size_t pos = 4 + name.size();
  bool ok = algorithm == SSH_KEY_RSA
                ? ReadValue(blob, pos, RSAExponent) && ReadValue(blob, pos, RSAModulus)
                : ReadValue(blob, pos, DSAP) && ReadValue(blob, pos, DSAQ) &&
                      ReadValue(blob, pos, DSAG) && ReadValue(blob, pos, DSAY);
  if (!ok) return SSH_KEY_ERROR_INVALID_PUBLIC_KEY;
  // Normalises all six fields; those not read for this algorithm were just cleared and stay empty.
  for (ByteString* c : {&RSAExponent, &RSAModulus, &DSAP, &DSAQ, &DSAG, &DSAY})
    *c = ToComponentForm(*c);
  // The blob is stored as given, not re-encoded from the components.
  PublicKeyBlob.assign(blob);
  return SSH_KEY_SUCCESS;
}

// Builds the blob from the components; a key without an algorithm gives an empty result.
ByteString TKvSSHKey::EncodePublicKey() const {
  if (Algorithm == SSH_KEY_RSA)
    return WriteString(kRsaName) + WriteMPInt(RSAExponent) + WriteMPInt(RSAModulus);
  if (Algorithm == SSH_KEY_DSA)
    return WriteString(kDssName) + WriteMPInt(DSAP) + WriteMPInt(DSAQ) + WriteMPInt(DSAG) +
           WriteMPInt(DSAY);
  if (Algorithm == SSH_KEY_ED25519) return WriteString(kEd25519Name) + WriteString(Ed25519Public);
  return {};
}

void TKvSSHKey::LoadFromCertificate(const TKvX509Certificate& certificate) {
  // Reuses an existing certificate object when there is one, else allocates a copy.
  if (Certificate)
    *Certificate = certificate;
  else
    Certificate = std::make_unique<TKvX509Certificate>(certificate);
  KeyFormat = SSH_KEY_FORMAT_X509;
  SetIsPrivate(certificate.HasPrivateKey());
  // The key's public values are the certificate's, so that trust lookups and signature
  // checks see the same key as for a plain blob.
  ClearComponents();
  const TX509PublicKey& key = certificate.PublicKey();
  SetAlgorithm(key.Algorithm);
  // All six RSA and DSA values are copied whatever the algorithm, and the Ed25519 fields stay
  // cleared.
  RSAExponent = ToComponentForm(key.RSAExponent);
  RSAModulus = ToComponentForm(key.RSAModulus);
  DSAP = ToComponentForm(key.DSAP);
  DSAQ = ToComponentForm(key.DSAQ);
  DSAG = ToComponentForm(key.DSAG);
  DSAY = ToComponentForm(key.DSAY);
  PrivateKeyDER = certificate.PrivateKeyDER();
}

std::unique_ptr<TKvPublicKeyMaterial> DuplicateKeyMaterial(const TKvPublicKeyMaterial& material) {
  auto get = [&](std::string_view name) { return material.GetProperty(name); };
  // RSA material is rebuilt from its properties; any other material is rebuilt as DSA.
  if (dynamic_cast<const TKvRSAKeyMaterial*>(&material)) {
    auto copy = std::make_unique<TKvRSAKeyMaterial>(material.Manager(), material.Provider());
    copy->LoadSecret(get(prop::kRsaModulus), get(prop::kRsaPublicExponent),
                     get(prop::kRsaPrivateExponent), get(prop::kRsaPrime1), get(prop::kRsaPrime2));
    return copy;
  }
  auto copy = std::make_unique<TKvDSAKeyMaterial>(material.Manager(), material.Provider());
  copy->LoadSecret(get(prop::kDsaP), get(prop::kDsaQ), get(prop::kDsaG), get(prop::kDsaY),
                   get(prop::kDsaX));
  return copy;
}

std::string SHA256Fingerprint(std::string_view publicKeyBlob) {
  // A 32-byte digest gives 44 Base64 characters with one '='; after trimming, 43 remain.
  std::string text = Base64Encode(TDigest::Hash(TDigest::kSHA256, publicKeyBlob));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}

// Compares only the public components of the shared algorithm, so comments, formats and private
// parts play no role.
bool SamePublicKey(const TKvSSHKey& a, const TKvSSHKey& b) {
  if (a.Algorithm != b.Algorithm) return false;
  if (a.Algorithm == SSH_KEY_RSA)
    return a.RSAExponent == b.RSAExponent && a.RSAModulus == b.RSAModulus;
  if (a.Algorithm == SSH_KEY_DSA)
    return a.DSAP == b.DSAP && a.DSAQ == b.DSAQ && a.DSAG == b.DSAG && a.DSAY == b.DSAY;
  if (a.Algorithm == SSH_KEY_ED25519) return a.Ed25519Public == b.Ed25519Public;
  return false;  // no key matches nothing
}

// ---- storages -------------------------------------------------------------------------------

TKvSSHCustomKeyStorage::~TKvSSHCustomKeyStorage() = default;

// Unregisters from the old manager and registers with the new one, so Notification can clear the
// pointer when the manager is freed.
void TKvSSHCustomKeyStorage::SetCryptoProviderManager(TKvCustomCryptoProviderManager* manager) {
  if (cryptoProviderManager_ == manager) return;
  if (cryptoProviderManager_) cryptoProviderManager_->RemoveFreeNotification(this);
  cryptoProviderManager_ = manager;
  if (manager) manager->FreeNotification(this);
}

void TKvSSHCustomKeyStorage::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // Drops the pointer once the manager is being removed, so it is not used afterwards.
  if (operation == opRemove && component == cryptoProviderManager_)
    cryptoProviderManager_ = nullptr;
}

int TKvSSHMemoryKeyStorage::Count() {
  TKvReadLock lock(Lock());
  return int(keys_.size());
}

// The returned pointer is owned by the storage and stays valid only until that key is removed or
// the storage cleared. Out-of-range indexes give nullptr.
TKvSSHKey* TKvSSHMemoryKeyStorage::Keys(int index) {
  TKvReadLock lock(Lock());
  if (index < 0 || std::size_t(index) >= keys_.size()) return nullptr;
  return keys_[std::size_t(index)].get();
}

int TKvSSHMemoryKeyStorage::Add(const TKvSSHKey& key) {
  TKvWriteLock lock(Lock());
  // Stores a clone, so later changes to the caller's key do not reach the storage. The result is
  // the new key's index.
  keys_.push_back(key.Clone());
  return int(keys_.size()) - 1;
}

void TKvSSHMemoryKeyStorage::Remove(int index) {
  TKvWriteLock lock(Lock());
  // Out-of-range indexes are ignored; keys after the removed one move down by one index.
  if (index >= 0 && std::size_t(index) < keys_.size()) keys_.erase(keys_.begin() + index);
}

void TKvSSHMemoryKeyStorage::Clear() {
  TKvWriteLock lock(Lock());
  keys_.clear();
}

int TKvSSHMemoryKeyStorage::IndexOf(const TKvSSHKey& key) {
  TKvReadLock lock(Lock());
  // Returns the first key with the same public part, or -1 when none matches.
  auto found = std::find_if(keys_.begin(), keys_.end(),
                            [&](const auto& k) { return SamePublicKey(*k, key); });
  return found == keys_.end() ? -1 : int(found - keys_.begin());
}

}  // namespace pelorin
