/*
 * Wraps OpenSSL's EVP raw-key interface as a reference for X25519 key agreement and for Ed25519
 * key derivation, signing and verification on Bytes buffers. Each helper builds EVP_PKEY objects
 * from exactly 32 raw bytes, runs one operation and frees what it created before returning. The
 * X25519 derive and the Ed25519 verify report failure as false. The public-key and signing helpers
 * throw std::runtime_error instead. The key buffers must hold at least 32 bytes, because they are
 * read without a length check.
 */
#pragma once
// OpenSSL's libcrypto as the oracle for X25519 and Ed25519, through raw EVP_PKEY keys.
#include <openssl/evp.h>

#include <stdexcept>

#include "../cipher/CipherVectors.h"

namespace pelorin::curve25519::test {

using cipher::test::Bytes;

// The X25519 shared secret, or nothing when OpenSSL refuses (an all-zero result).
inline bool OpenSslX25519(const Bytes& scalar, const Bytes& u, Bytes& out) {
  // Reads 32 bytes from each input, whatever the vector's size; a null key from OpenSSL is caught
  // in the ok chain below.
  EVP_PKEY* mine = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar.data(), 32);
  EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u.data(), 32);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(mine, nullptr);
  // The output is zero-filled before deriving, so it holds 32 zeros when OpenSSL refuses.
  out.assign(32, 0);
  std::size_t length = 32;
  // Short-circuits at the first null object or failing step, and it also refuses a derive that
  // reports a length other than 32.
  const bool ok = mine && peer && ctx && EVP_PKEY_derive_init(ctx) == 1 &&
                  EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
                  EVP_PKEY_derive(ctx, out.data(), &length) == 1 && length == 32;
  // Frees run on every path; the EVP free functions accept null, so failed creations need no
  // special case.
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(mine);
  return ok;
}

inline Bytes OpenSslX25519Public(const Bytes& scalar) {
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar.data(), 32);
  Bytes out(32);
  std::size_t length = 32;
  // The length is passed in and out; OpenSSL writes the 32-byte public key it derives from the
  // private scalar.
  const bool ok = key && EVP_PKEY_get_raw_public_key(key, out.data(), &length) == 1;
  EVP_PKEY_free(key);
  if (!ok) throw std::runtime_error("OpenSSL X25519 public key failed");
  return out;
}

inline Bytes OpenSslEd25519Public(const Bytes& seed) {
  // For Ed25519 the 32 raw private bytes are the seed, and OpenSSL expands it internally.
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), 32);
  Bytes out(32);
  std::size_t length = 32;
  const bool ok = key && EVP_PKEY_get_raw_public_key(key, out.data(), &length) == 1;
  EVP_PKEY_free(key);
  if (!ok) throw std::runtime_error("OpenSSL Ed25519 public key failed");
  return out;
}

inline Bytes OpenSslEd25519Sign(const Bytes& seed, const Bytes& message) {
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), 32);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Bytes signature(64);
  std::size_t length = 64;
  // Ed25519 is used one-shot: Init takes no digest, and EVP_DigestSign signs the whole message in
  // a single call.
  const bool ok =
      key && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
      EVP_DigestSign(ctx, signature.data(), &length, message.data(), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  // The check runs after both objects are freed, so a throw leaks nothing; a length other than 64
  // also counts as failure.
  if (!ok || length != 64) throw std::runtime_error("OpenSSL Ed25519 sign failed");
  return signature;
}

inline bool OpenSslEd25519Verify(const Bytes& publicKey, const Bytes& message,
                                 const Bytes& signature) {
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), 32);
  // An undecodable public key is rejected here, before any digest context exists.
  if (!key) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The signature is passed with its real size, so a signature of the wrong length just fails
  // verification.
  const bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(),
                                   message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace pelorin::curve25519::test
