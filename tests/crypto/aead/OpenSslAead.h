#pragma once
// OpenSSL's libcrypto as the oracle for the AEAD tests: raw ChaCha20 with its 16-byte
// counter-and-nonce IV, Poly1305 through EVP_MAC, and the EVP AEADs (ChaCha20-Poly1305,
// AES-GCM) with any IV length and a full tag.
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <stdexcept>
#include <string>

#include "../cipher/CipherVectors.h"

namespace pelorin::aead::test {

using cipher::test::Bytes;

// ChaCha20 keystream XOR; iv16 = 4..8 counter bytes then the nonce, little-endian words.
inline Bytes OpenSslChaCha20(const Bytes& key, const Bytes& iv16, const Bytes& data) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(data.size() + 16);
  int n = 0;
  const bool ok =
      EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, key.data(), iv16.data()) == 1 &&
      EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("OpenSSL ChaCha20 failed");
  out.resize(static_cast<std::size_t>(n));
  return out;
}

inline Bytes OpenSslPoly1305(const Bytes& key, const Bytes& message) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
  if (!mac) throw std::runtime_error("OpenSSL lacks Poly1305");
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  Bytes tag(16);
  std::size_t length = 0;
  const bool ok = EVP_MAC_init(ctx, key.data(), key.size(), nullptr) == 1 &&
                  EVP_MAC_update(ctx, message.data(), message.size()) == 1 &&
                  EVP_MAC_final(ctx, tag.data(), &length, tag.size()) == 1;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  if (!ok || length != 16) throw std::runtime_error("OpenSSL Poly1305 failed");
  return tag;
}

// Seals with `cipher` (EVP_chacha20_poly1305(), EVP_aes_128_gcm(), ...): ciphertext || tag.
inline Bytes OpenSslSeal(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& nonce,
                         const Bytes& aad, const Bytes& plain, std::size_t tagSize = 16) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(plain.size() + tagSize);
  int n = 0, m = 0;
  bool ok = EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()),
                                nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data()) == 1;
  if (ok && !aad.empty())
    ok = EVP_EncryptUpdate(ctx, nullptr, &m, aad.data(), static_cast<int>(aad.size())) == 1;
  ok = ok &&
       EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size())) == 1 &&
       EVP_EncryptFinal_ex(ctx, out.data() + n, &m) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tagSize),
                           out.data() + plain.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("OpenSSL AEAD seal failed");
  return out;
}

// Opens ciphertext || tag; false when OpenSSL refuses the tag.
inline bool OpenSslOpen(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& nonce,
                        const Bytes& aad, const Bytes& sealed, Bytes& plain,
                        std::size_t tagSize = 16) {
  const std::size_t length = sealed.size() - tagSize;
  Bytes tag(sealed.end() - static_cast<long>(tagSize), sealed.end());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  plain.assign(length + 16, 0);
  int n = 0, m = 0;
  bool ok = EVP_DecryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()),
                                nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data()) == 1;
  if (ok && !aad.empty())
    ok = EVP_DecryptUpdate(ctx, nullptr, &m, aad.data(), static_cast<int>(aad.size())) == 1;
  ok = ok &&
       EVP_DecryptUpdate(ctx, plain.data(), &n, sealed.data(), static_cast<int>(length)) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tagSize), tag.data()) == 1;
  const bool verified = ok && EVP_DecryptFinal_ex(ctx, plain.data() + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  plain.resize(length);
  return verified;
}

}  // namespace pelorin::aead::test
