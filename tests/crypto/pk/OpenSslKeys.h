/*
 * Wraps OpenSSL's libcrypto as a reference for the project's public-key code. It generates RSA and
 * DSA keys, caches them in function-local statics so each kind is made once per test program, and
 * copies their numbers out as big-endian byte strings for the project's key structures. The sign,
 * verify, OAEP encrypt and OAEP decrypt helpers each build a fresh EVP_PKEY_CTX from a cached key,
 * set padding and digest, then call OpenSSL twice: once with a null buffer to learn the output
 * size, once to fill it. Setup failures go through Check, which throws std::runtime_error, while
 * verify and decrypt report a refused input as false.
 */
#pragma once
// Test-only: keys, signatures and decryptions made by OpenSSL's libcrypto (the oracle).
// Keys are generated once per test program and cached.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/ByteString.h"
#include "crypto/pk/Dsa.h"
#include "crypto/pk/Rsa.h"

namespace pelorin::testing {

// Deleters for std::unique_ptr, so keys and contexts are freed on every exit path, including when
// Check throws partway through setup.
struct EvpKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct EvpCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using EvpKeyPtr = std::unique_ptr<EVP_PKEY, EvpKeyFree>;
using EvpCtxPtr = std::unique_ptr<EVP_PKEY_CTX, EvpCtxFree>;

// EVP calls return 1 on success and 0 or a negative value on failure, so anything at or below zero
// throws, naming the step.
inline void Check(int ok, const char* what) {
  if (ok <= 0) throw std::runtime_error(std::string("OpenSSL: ") + what);
}

// Returns the parameter big-endian in its minimal length, because BN_num_bytes counts no leading
// zero bytes; a zero value gives an empty string. The BIGNUM allocated by the getter is freed
// here.
inline ByteString BnParam(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  Check(EVP_PKEY_get_bn_param(key, name, &bn), name);
  ByteString out(BN_num_bytes(bn), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
  BN_free(bn);
  return out;
}

// Keys are cached per (bits, exponent) for the life of the process, so tests asking for the same
// pair share one key; the cache keeps ownership of the returned pointer.
inline EVP_PKEY* RsaKey(int bits, unsigned exponent) {
  static std::map<std::pair<int, unsigned>, EvpKeyPtr> cache;
  // operator[] inserts an empty slot on first use; if keygen throws, the slot stays empty and the
  // next call tries again.
  auto& slot = cache[{bits, exponent}];
  if (!slot) {
    EvpCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    Check(EVP_PKEY_keygen_init(ctx.get()), "keygen init");
    Check(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits), "bits");
    BIGNUM* e = BN_new();
    BN_set_word(e, exponent);
    // The set1 call keeps its own reference to e, so e can be freed right after.
    Check(EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e), "exponent");
    BN_free(e);
    EVP_PKEY* key = nullptr;
    Check(EVP_PKEY_keygen(ctx.get(), &key), "keygen");
    slot.reset(key);
  }
  return slot.get();
}

// With withSecret false only n and e are filled, and d, p and q stay empty as for a public key.
inline pk::TRsaNumbers RsaNumbers(EVP_PKEY* key, bool withSecret) {
  pk::TRsaNumbers numbers;
  numbers.n = BnParam(key, OSSL_PKEY_PARAM_RSA_N);
  numbers.e = BnParam(key, OSSL_PKEY_PARAM_RSA_E);
  if (withSecret) {
    numbers.d = BnParam(key, OSSL_PKEY_PARAM_RSA_D);
    numbers.p = BnParam(key, OSSL_PKEY_PARAM_RSA_FACTOR1);
    numbers.q = BnParam(key, OSSL_PKEY_PARAM_RSA_FACTOR2);
  }
  return numbers;
}

// One DSA key with a 1024-bit p and a 160-bit q per process: domain parameters are generated
// first, then a key pair over them.
inline EVP_PKEY* DsaKey() {
  static EvpKeyPtr key;
  if (!key) {
    EvpCtxPtr paramCtx(EVP_PKEY_CTX_new_id(EVP_PKEY_DSA, nullptr));
    Check(EVP_PKEY_paramgen_init(paramCtx.get()), "paramgen init");
    Check(EVP_PKEY_CTX_set_dsa_paramgen_bits(paramCtx.get(), 1024), "p bits");
    Check(EVP_PKEY_CTX_set_dsa_paramgen_q_bits(paramCtx.get(), 160), "q bits");
    EVP_PKEY* params = nullptr;
    Check(EVP_PKEY_paramgen(paramCtx.get(), &params), "paramgen");
    // paramKey is declared before ctx, so it is destroyed after ctx and the parameters stay alive
    // while keygen uses them.
    EvpKeyPtr paramKey(params);
    EvpCtxPtr ctx(EVP_PKEY_CTX_new(params, nullptr));
    Check(EVP_PKEY_keygen_init(ctx.get()), "keygen init");
    EVP_PKEY* made = nullptr;
    Check(EVP_PKEY_keygen(ctx.get(), &made), "keygen");
    key.reset(made);
  }
  return key.get();
}

inline pk::TDsaNumbers DsaNumbers(EVP_PKEY* key, bool withSecret) {
  pk::TDsaNumbers numbers;
  numbers.p = BnParam(key, OSSL_PKEY_PARAM_FFC_P);
  numbers.q = BnParam(key, OSSL_PKEY_PARAM_FFC_Q);
  numbers.g = BnParam(key, OSSL_PKEY_PARAM_FFC_G);
  numbers.y = BnParam(key, OSSL_PKEY_PARAM_PUB_KEY);
  if (withSecret) numbers.x = BnParam(key, OSSL_PKEY_PARAM_PRIV_KEY);
  return numbers;
}

inline const EVP_MD* Md(const char* name) { return EVP_get_digestbyname(name); }

// Signature over a digest: RSA PKCS #1 v1.5 with DigestInfo for `md`, or DSA (DER r, s).
inline ByteString OpenSslSignDigest(EVP_PKEY* key, const EVP_MD* md, std::string_view digest) {
  EvpCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  Check(EVP_PKEY_sign_init(ctx.get()), "sign init");
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA)
    Check(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), "padding");
  Check(EVP_PKEY_CTX_set_signature_md(ctx.get(), md), "md");
  std::size_t length = 0;
  auto* in = reinterpret_cast<const unsigned char*>(digest.data());
  // With a null output buffer this call only reports the largest signature size in length.
  Check(EVP_PKEY_sign(ctx.get(), nullptr, &length, in, digest.size()), "sign size");
  ByteString out(length, '\0');
  Check(EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length, in,
                      digest.size()),
        "sign");
  // A DER DSA signature can be shorter than the reported maximum, so the buffer is trimmed to what
  // was written.
  out.resize(length);
  return out;
}

// Only a result of exactly 1 counts as valid; 0 and negative results, including a malformed
// signature, give false rather than a throw.
inline bool OpenSslVerifyDigest(EVP_PKEY* key, const EVP_MD* md, std::string_view digest,
                                std::string_view signature) {
  EvpCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  Check(EVP_PKEY_verify_init(ctx.get()), "verify init");
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA)
    Check(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), "padding");
  Check(EVP_PKEY_CTX_set_signature_md(ctx.get(), md), "md");
  return EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                         signature.size(), reinterpret_cast<const unsigned char*>(digest.data()),
                         digest.size()) == 1;
}

// RSAES-OAEP decryption with `md` for the label hash and MGF1; false when it fails.
inline bool OpenSslOaepDecrypt(EVP_PKEY* key, const EVP_MD* md, std::string_view ciphertext,
                               ByteString& plain) {
  EvpCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  Check(EVP_PKEY_decrypt_init(ctx.get()), "decrypt init");
  Check(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING), "padding");
  Check(EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), md), "oaep md");
  Check(EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), md), "mgf1 md");
  std::size_t length = 0;
  auto* in = reinterpret_cast<const unsigned char*>(ciphertext.data());
  // Decryption failures return false instead of throwing, so tests can assert that a ciphertext is
  // rejected.
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &length, in, ciphertext.size()) <= 0) return false;
  // The first call's size is an upper bound; plain is cut to the real length once the second call
  // has written it.
  plain.assign(length, '\0');
  if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &length, in,
                       ciphertext.size()) <= 0)
    return false;
  plain.resize(length);
  return true;
}

// Uses the same md for the label hash and MGF1 as OpenSslOaepDecrypt, so the two pair up; any
// failure here, a plaintext too long for the key among them, throws through Check.
inline ByteString OpenSslOaepEncrypt(EVP_PKEY* key, const EVP_MD* md, std::string_view plain) {
  EvpCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  Check(EVP_PKEY_encrypt_init(ctx.get()), "encrypt init");
  Check(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING), "padding");
  Check(EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), md), "oaep md");
  Check(EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), md), "mgf1 md");
  std::size_t length = 0;
  auto* in = reinterpret_cast<const unsigned char*>(plain.data());
  Check(EVP_PKEY_encrypt(ctx.get(), nullptr, &length, in, plain.size()), "encrypt size");
  ByteString out(length, '\0');
  Check(EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length, in,
                         plain.size()),
        "encrypt");
  out.resize(length);
  return out;
}

}  // namespace pelorin::testing
