#pragma once
// Reading keys from the files OpenSSH's tools write, into a TKvSSHKey:
// - a public key line "ssh-rsa AAAA... comment" (authorized_keys / .pub form);
// - a private key: PEM "RSA PRIVATE KEY" / "DSA PRIVATE KEY" (ssh-keygen -m PEM, openssl),
//   optionally encrypted with the PEM layer's AES-128/192/256-CBC or DES-EDE3-CBC; PEM
//   "PRIVATE KEY" (unencrypted PKCS#8); and "OPENSSH PRIVATE KEY" (ssh-keygen's default),
//   unencrypted or encrypted with AES-CTR or AES-CBC under a bcrypt_pbkdf key (what
//   `ssh-keygen -N passphrase` writes).
// Results are the key operations' codes: 0 success, 3329 malformed text or key, 3333 not an
// RSA, DSA or Ed25519 key, 3334 encrypted in a way not supported, no passphrase given for an
// encrypted key, or a wrong passphrase.
#include <string>
#include <string_view>

#include "core/ByteString.h"
#include "ssh/keys/QBSSHKeyStorage.h"

namespace pelorin {

int LoadOpenSSHPublicKey(std::string_view line, TKvSSHKey& key);
// "ssh-rsa AAAA... comment" for a key with an algorithm (the comment only when not empty).
std::string OpenSSHPublicKeyLine(const TKvSSHKey& key);

int LoadPrivateKey(std::string_view text, std::string_view passphrase, TKvSSHKey& key);
// Loads a file's contents with LoadPrivateKey or, failing that, LoadOpenSSHPublicKey;
// 3329 when the file cannot be read.
int LoadKeyFile(const std::string& path, std::string_view passphrase, TKvSSHKey& key);

// PEM armour with `label` around `der` (64-character base64 lines), optionally with
// RFC 1421-style headers, e.g. "Proc-Type: 4,ENCRYPTED".
std::string PemArmour(std::string_view label, std::string_view der, std::string_view headers = {});

// The OpenSSL PEM key derivation (EVP_BytesToKey with MD5, one iteration, salt = first 8
// bytes of the IV) producing `length` key bytes.
ByteString PemPassphraseKey(std::string_view passphrase, std::string_view iv, std::size_t length);

// CBC over whole blocks of `cipher` (AES with 16/24/32-byte keys, triple DES with 24-byte
// keys), in place; `data` must be a multiple of the block size.
enum class TKeyFileCipher { kAes, kTripleDes };
void KeyFileCbcEncrypt(TKeyFileCipher cipher, std::string_view key, std::string_view iv,
                       ByteString& data);
void KeyFileCbcDecrypt(TKeyFileCipher cipher, std::string_view key, std::string_view iv,
                       ByteString& data);

}  // namespace pelorin
