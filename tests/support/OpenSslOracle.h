#pragma once
// OpenSSL's libcrypto as the independent side of the tests: one-shot cipher runs (ECB, CTR,
// stream, no padding) with the legacy provider loaded for DES, Blowfish, CAST5 and RC4; keys
// written by ssh-keygen/openssl, signing, OAEP decryption, big numbers and digests.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelorin::testing {

// Loaded once per test program and unloaded at exit (keeps LeakSanitizer quiet).
inline void LoadOpenSslProviders() {
  struct Providers {
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
    ~Providers() {
      if (legacy) OSSL_PROVIDER_unload(legacy);
      if (standard) OSSL_PROVIDER_unload(standard);
    }
  };
  static const Providers providers;
  if (!providers.legacy || !providers.standard)
    throw std::runtime_error("OpenSSL legacy provider not available");
}

using OracleBytes = std::vector<std::uint8_t>;

// Runs `name` (e.g. "AES-128-ECB", "BF-ECB", "RC4") over data; iv may be empty.
inline OracleBytes OpenSslRun(const char* name, const OracleBytes& key, const OracleBytes& iv,
                              const OracleBytes& data, bool encrypt) {
  LoadOpenSslProviders();
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  if (!cipher) throw std::runtime_error(std::string("OpenSSL lacks ") + name);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  OracleBytes out(data.size() + 32);
  int n1 = 0, n2 = 0;
  bool ok =
      EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, encrypt ? 1 : 0, nullptr) == 1 &&
      EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
      EVP_CipherInit_ex2(ctx, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), -1, nullptr) ==
          1 &&
      EVP_CipherUpdate(ctx, out.data(), &n1, data.data(), static_cast<int>(data.size())) == 1 &&
      EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  if (!ok) throw std::runtime_error(std::string("OpenSSL run failed for ") + name);
  out.resize(static_cast<std::size_t>(n1 + n2));
  return out;
}

// Keys, big numbers, signatures, digests.

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

inline Pkey LoadPrivateKeyFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) throw std::runtime_error("cannot open " + path);
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!key) throw std::runtime_error("PEM_read_PrivateKey failed for " + path);
  return Pkey(key);
}

inline Bn ToBn(std::string_view magnitude) {
  return Bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(magnitude.data()),
                      int(magnitude.size()), nullptr));
}
inline std::string FromBn(const BIGNUM* n) {
  std::string out(std::size_t(BN_num_bytes(n)), '\0');
  BN_bn2bin(n, reinterpret_cast<unsigned char*>(out.data()));
  return out;
}
inline std::string FromBnFixed(const BIGNUM* n, int length) {
  std::string out(std::size_t(length), '\0');
  BN_bn2binpad(n, reinterpret_cast<unsigned char*>(out.data()), length);
  return out;
}

// A big-number parameter of a key ("n", "e", "p", "q", "g", "pub", ...) as a magnitude.
inline std::string KeyParam(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (!EVP_PKEY_get_bn_param(key, name, &bn))
    throw std::runtime_error(std::string("no key parameter ") + name);
  std::string out = FromBn(bn);
  BN_free(bn);
  return out;
}

// Signs `data` (the digest is taken by OpenSSL) and returns the raw signature: PKCS #1 v1.5
// for RSA, DER (r, s) for DSA.
inline std::string Sign(EVP_PKEY* key, const EVP_MD* md, std::string_view data) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::size_t length = 0;
  std::string out;
  if (EVP_DigestSignInit(ctx, nullptr, md, nullptr, key) == 1 &&
      EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) == 1) {
    out.resize(length);
    if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(out.data()), &length,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
      out.clear();
    out.resize(length);
  }
  EVP_MD_CTX_free(ctx);
  if (out.empty()) throw std::runtime_error("EVP_DigestSign failed");
  return out;
}

// A DSA signature over SHA-1(data) as r and s, each 20 bytes.
inline std::pair<std::string, std::string> SignDsa(EVP_PKEY* key, std::string_view data) {
  std::string der = Sign(key, EVP_sha1(), data);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  DSA_SIG* sig = d2i_DSA_SIG(nullptr, &p, long(der.size()));
  if (!sig) throw std::runtime_error("d2i_DSA_SIG failed");
  const BIGNUM *r = nullptr, *s = nullptr;
  DSA_SIG_get0(sig, &r, &s);
  auto result = std::make_pair(FromBnFixed(r, 20), FromBnFixed(s, 20));
  DSA_SIG_free(sig);
  return result;
}

inline Pkey GenerateRsa(unsigned bits) {
  EVP_PKEY* key = EVP_RSA_gen(bits);
  if (!key) throw std::runtime_error("EVP_RSA_gen failed");
  return Pkey(key);
}

// RSAES-OAEP decryption with `md` for the label hash and MGF1.
inline std::string DecryptOaep(EVP_PKEY* key, const EVP_MD* md, std::string_view cipher) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  std::string out(std::size_t(EVP_PKEY_get_size(key)), '\0');
  std::size_t length = out.size();
  bool ok =
      EVP_PKEY_decrypt_init(ctx) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx, md) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md) == 1 &&
      EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &length,
                       reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) throw std::runtime_error("OAEP decryption failed");
  out.resize(length);
  return out;
}

inline std::string Digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(data.data(), data.size(), out, &length, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), length);
}

}  // namespace pelorin::testing
