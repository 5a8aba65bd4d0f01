#pragma once
// SSH key container and key storage. TKvSSHKey holds one SSH public key or key pair: the
// algorithm, its numeric components in storage form, the public key blob as it travels on
// the wire, an optional X.509 certificate and descriptive texts. The server host key of every
// key exchange is decoded into one; client keys for public-key authentication come from a
// TKvSSHCustomKeyStorage, and TrustedKeys is a storage the host key is looked up in.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ByteString.h"
#include "core/Component.h"
#include "core/QBSharedResource.h"
#include "crypto/pk/PublicKeyMaterial.h"
#include "ssh/keys/X509PublicKey.h"

namespace pelorin {

class TKvCustomCryptoProviderManager;

// Result codes of the key operations.
enum : int {
  SSH_KEY_SUCCESS = 0,
  SSH_KEY_ERROR_INVALID_PUBLIC_KEY = 3329,
  SSH_KEY_ERROR_PRIVATE_KEY_ENCODING = 3330,
  SSH_KEY_ERROR_UNSUPPORTED_ALGORITHM = 3333,
  SSH_KEY_ERROR_ENCODING_FAILED = 3334,
  SSH_KEY_ERROR_BUFFER_TOO_SMALL = 3335,
  SSH_KEY_ERROR_NO_PRIVATE_KEY = 3336,
};

// Key file formats (KeyFormat).
enum : std::uint8_t {
  SSH_KEY_FORMAT_OPENSSH = 0,  // PEM "RSA PRIVATE KEY" / "DSA PRIVATE KEY"
  SSH_KEY_FORMAT_IETF = 1,     // "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----"
  SSH_KEY_FORMAT_PUTTY = 2,    // "PuTTY-User-Key-File-2"
  SSH_KEY_FORMAT_X509 = 3,     // from a certificate
  SSH_KEY_FORMAT_DER = 4,      // PrivateKeyDER unchanged
  SSH_KEY_FORMAT_SSH1 = 5,     // "SSH PRIVATE KEY FILE FORMAT 1.1"
};

// The component storage form: a big-endian magnitude with its leading zero bytes removed and
// one zero byte put in front when the first byte has its top bit set (the content of an SSH
// mpint). All-zero input becomes the single byte 0; empty input stays empty.
ByteString ToComponentForm(std::string_view magnitude);

class TKvSSHKey {
 public:
  TKvSSHKey() = default;
  TKvSSHKey(const TKvSSHKey&) = delete;  // copies go through AssignTo / Clone
  TKvSSHKey& operator=(const TKvSSHKey&) = delete;
  virtual ~TKvSSHKey() = default;

  virtual bool IsValid() const { return true; }
  // Takes ownership of `material` (the crypto key object the key's operations run on).
  virtual void SetKeyMaterial(std::unique_ptr<TKvPublicKeyMaterial> material) {
    KeyMaterial = std::move(material);
  }
  virtual void SetIsPrivate(bool value) { IsPrivate = value; }
  virtual void SetAlgorithm(int value) { Algorithm = value; }
  // Copies this key into `target`, creating it when it is null. Only the components of this
  // key's own algorithm are copied; KeyMaterial is duplicated when this key has one.
  virtual void AssignTo(std::unique_ptr<TKvSSHKey>& target) const;
  void AssignTo(TKvSSHKey& target) const;
  // Forgets the key; Certificate and KeyMaterial are kept.
  virtual void Clear();
  virtual std::unique_ptr<TKvSSHKey> Clone() const;
  virtual std::unique_ptr<TKvSSHKey> NewInstance() const { return std::make_unique<TKvSSHKey>(); }

  // Decodes an SSH public key blob. `algorithmName` "ssh-rsa", "ssh-dss" or "ssh-ed25519" selects
  // the algorithm, empty takes it from the blob. Returns SSH_KEY_SUCCESS, 3329 for a malformed blob
  // or 3333 for an unknown algorithm; never throws.
  int ImportPublicKey(std::string_view algorithmName, std::string_view blob);
  // The wire blob built from the components (string name, then the mpints); empty for no key.
  ByteString EncodePublicKey() const;
  // The SSH name of the key: "ssh-rsa", "ssh-dss" or empty.
  std::string_view AlgorithmName() const;

  // Keeps a copy of the certificate, takes its public key and sets KeyFormat 3.
  void LoadFromCertificate(const TKvX509Certificate& certificate);

  // Writes the private key in the format KeyFormat names. `size` is the room in `buffer` on
  // entry and the length written (or needed, with 3335) on return.
  int ExportPrivateKey(std::span<std::uint8_t> buffer, std::size_t& size,
                       std::string_view passphrase) const;
  // The same into a byte string: `result` gets the code, the bytes are empty on failure.
  ByteString ExportPrivateKey(std::string_view passphrase, int& result) const;

  int Algorithm = SSH_KEY_NONE;
  ByteString PrivateKeyDER;  // PKCS#1 RSAPrivateKey, or the DSA key sequence (0, p, q, g, y, x)
  bool IsPrivate = false;
  std::string Comment;
  std::string Subject;
  std::vector<std::string> Headers;
  std::uint8_t KeyFormat = SSH_KEY_FORMAT_OPENSSH;
  ByteString RSAExponent, RSAPrivateExponent, RSAModulus;  // storage form
  ByteString DSAP, DSAQ, DSAG, DSAY, DSAX;                 // storage form
  ByteString Ed25519Public, Ed25519Seed;                   // 32 bytes each (RFC 8032)
  std::unique_ptr<TKvX509Certificate> Certificate;
  ByteString PublicKeyBlob;                           // exactly as decoded
  std::unique_ptr<TKvPublicKeyMaterial> KeyMaterial;  // owned; null until set

 private:
  void ClearComponents();
};

// A new material on the same provider holding the same numbers (RSA or DSA).
std::unique_ptr<TKvPublicKeyMaterial> DuplicateKeyMaterial(const TKvPublicKeyMaterial& material);

// "SHA256:" followed by the unpadded base64 of SHA-256(blob), as OpenSSH prints fingerprints.
std::string SHA256Fingerprint(std::string_view publicKeyBlob);

// True when both keys have the same algorithm and the same public components.
bool SamePublicKey(const TKvSSHKey& a, const TKvSSHKey& b);

class TKvSSHCustomKeyStorage : public TComponent {
 public:
  ~TKvSSHCustomKeyStorage() override;

  virtual int Count() = 0;
  // The key kept at `index` (0 .. Count-1), still owned by the storage; null out of range.
  virtual TKvSSHKey* Keys(int index) = 0;
  // Stores a copy of `key`; returns its index.
  virtual int Add(const TKvSSHKey& key) = 0;
  virtual void Remove(int index) = 0;
  virtual void Clear() = 0;
  // Index of a stored key equal to `key`, or -1.
  virtual int IndexOf(const TKvSSHKey& key) = 0;

  TKvCustomCryptoProviderManager* CryptoProviderManager() const { return cryptoProviderManager_; }
  void SetCryptoProviderManager(TKvCustomCryptoProviderManager* manager);

 protected:
  void Notification(TComponent* component, TOperation operation) override;
  TKvSharedResource& Lock() { return lock_; }

 private:
  TKvCustomCryptoProviderManager* cryptoProviderManager_ = nullptr;
  TKvSharedResource lock_;
};

// A storage kept in memory: keys in the order they were added; IndexOf matches the algorithm
// and the public components (texts, blobs and private parts do not take part).
class TKvSSHMemoryKeyStorage : public TKvSSHCustomKeyStorage {
 public:
  int Count() override;
  TKvSSHKey* Keys(int index) override;
  int Add(const TKvSSHKey& key) override;
  void Remove(int index) override;
  void Clear() override;
  int IndexOf(const TKvSSHKey& key) override;

 private:
  std::vector<std::unique_ptr<TKvSSHKey>> keys_;
};

}  // namespace pelorin
