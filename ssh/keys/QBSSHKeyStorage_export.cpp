// Private key export of TKvSSHKey: PEM (0), IETF / SSH2 (1), PuTTY version 2 (2), raw DER (4)
// and SSH-1 (5), each optionally protected by a passphrase in the format's own way.
#include <algorithm>
#include <cstring>
#include <exception>

#include "core/Base64.h"
#include "crypto/cipher/BlockCipher.h"
#include "crypto/hash/Digest.h"
#include "crypto/pk/Der.h"
#include "crypto/random/Random.h"
#include "ssh/keys/QBSSHKeyStorage.h"
#include "ssh/keys/SSHKeyFiles.h"
#include "ssh/keys/SSHPublicKeyMath.h"
#include "ssh/wire/WireEncoding.h"

namespace pelorin {

namespace {

// The numbers of a private key, read from PrivateKeyDER (magnitudes).
struct TPrivateNumbers {
  // Private numbers are wiped when the struct goes out of scope; N, E and the DSA public values
  // DP, DQ, DG and DY are left as they are.
  ByteString N, E, D, P, Q, QInv;  // RSA
  ByteString DP, DQ, DG, DY, DX;   // DSA
  ~TPrivateNumbers() {
    for (ByteString* v : {&D, &P, &Q, &QInv, &DX}) SecureWipe(*v);
  }
};

// Reads the numbers in the DER order. A DER error throws, and the caller turns that into
// SSH_KEY_ERROR_PRIVATE_KEY_ENCODING.
void ReadPrivateNumbers(const TKvSSHKey& key, TPrivateNumbers& out) {
  TDerReader outer(key.PrivateKeyDER);
  TDerReader seq(outer.Expect(kDerSequence));
  // Skips the leading version integer, which is 0 in the DSA sequence.
  seq.Unsigned();
  if (key.Algorithm == SSH_KEY_RSA) {
    out.N = seq.Unsigned(), out.E = seq.Unsigned(), out.D = seq.Unsigned();
    out.P = seq.Unsigned(), out.Q = seq.Unsigned();
    // Skips the two PKCS#1 CRT exponents (d mod p-1 and d mod q-1), which none of the formats
    // written here store.
    seq.Unsigned(), seq.Unsigned();
    out.QInv = seq.Unsigned();
  } else {
    out.DP = seq.Unsigned(), out.DQ = seq.Unsigned(), out.DG = seq.Unsigned();
    out.DY = seq.Unsigned(), out.DX = seq.Unsigned();
  }
}

// A zero length returns an empty string without calling RandomBuffer.
ByteString RandomBytes(std::size_t n) {
  ByteString out(n, '\0');
  if (n) RandomBuffer(out.data(), n);
  return out;
}

// Every 64-character piece gets `eol`, including a shorter last piece. Empty input yields an empty
// string, not a lone line end.
ByteString Wrap64(std::string_view base64, std::string_view eol) {
  ByteString out;
  for (std::size_t i = 0; i < base64.size(); i += 64)
    out += ByteString(base64.substr(i, 64)) + ByteString(eol);
  return out;
}

// HMAC-SHA-1 (RFC 2104).
ByteString HmacSha1(std::string_view key, std::string_view data) {
  // Keys longer than the 64-byte SHA-1 block are hashed first; all keys are then zero-padded to
  // exactly 64 bytes.
  ByteString k(key.size() > 64 ? TDigest::Hash(TDigest::kSHA1, key) : ByteString(key));
  k.resize(64, '\0');
  ByteString inner(k), outer(k);
  for (auto& c : inner) c ^= 0x36;
  for (auto& c : outer) c ^= 0x5C;
  ByteString mac = TDigest::Hash(TDigest::kSHA1,
                                 outer + TDigest::Hash(TDigest::kSHA1, inner + ByteString(data)));
  SecureWipe(k), SecureWipe(inner), SecureWipe(outer);
  return mac;
}

// ---- 0: PEM ---------------------------------------------------------------------------------

ByteString ExportPem(const TKvSSHKey& key, std::string_view passphrase) {
  std::string_view label = key.Algorithm == SSH_KEY_RSA ? "RSA PRIVATE KEY" : "DSA PRIVATE KEY";
  // Without a passphrase the DER is armoured as is, with no Proc-Type/DEK-Info headers.
  if (passphrase.empty()) return PemArmour(label, key.PrivateKeyDER);
  ByteString iv = RandomBytes(8);
  ByteString data = key.PrivateKeyDER;
  // Padding is always added, so aligned data gets a whole extra block. A 607-byte DER gets one
  // byte of value 1; a 608-byte DER gets eight bytes of value 8.
  std::size_t pad = 8 - data.size() % 8;
  data.append(pad, char(pad));
  // The 24-byte triple-DES key comes from the passphrase and the random IV, so the IV must be
  // written out (in DEK-Info) for the key to be derived again.
  ByteString k = PemPassphraseKey(passphrase, iv, 24);
  KeyFileCbcEncrypt(TKeyFileCipher::kTripleDes, k, iv, data);
  SecureWipe(k);
  std::string hex = ToHex(iv);
  std::transform(hex.begin(), hex.end(), hex.begin(),
                 [](char c) { return char(std::toupper(std::uint8_t(c))); });
  return PemArmour(label, data, "Proc-Type: 4,ENCRYPTED\nDEK-Info: DES-EDE3-CBC," + hex + "\n");
}

// ---- 1: IETF (SSH2 private key file) ---------------------------------------------------------

ByteString BitCountInteger(std::string_view magnitude) {
  // Leading zero bytes are dropped, so the storage form's sign byte does not count. An all-zero or
  // empty magnitude becomes a zero bit count with no bytes.
  std::size_t first = magnitude.find_first_not_of('\0');
  std::string_view m =
      first == std::string_view::npos ? std::string_view() : magnitude.substr(first);
  return WriteUINT32(std::uint32_t(MagnitudeBits(m))) + ByteString(m);
}

// "Name: value", quoted and folded with trailing backslashes when longer than 70 columns.
ByteString IetfHeader(std::string_view name, std::string_view value) {
  ByteString line = ByteString(name) + ": " + ByteString(value);
  // A line of up to 70 characters is kept whole and unquoted.
  if (line.size() <= 70) return line + "\n";
  line = ByteString(name) + ": \"" + ByteString(value) + "\"";
  ByteString out;
  // Longer lines are quoted, then cut into 69-character pieces, each ending in a backslash. A
  // 150-character quoted line becomes 69 + 69 + 12.
  while (line.size() > 70) {
    out += line.substr(0, 69) + "\\\n";
    line.erase(0, 69);
  }
  return out + line + "\n";
}

ByteString ExportIetf(const TKvSSHKey& key, const TPrivateNumbers& v, std::string_view passphrase) {
  ByteString numbers;
  if (key.Algorithm == SSH_KEY_RSA) {
    // The RSA values are written in the order e, d, n, qInv, p, q.
    for (const ByteString* n : {&v.E, &v.D, &v.N, &v.QInv, &v.P, &v.Q})
      numbers += BitCountInteger(*n);
  } else {
    // The DSA body starts with a 32-bit 0 and then p, g, q, y, x; note that g comes before q.
    numbers = WriteUINT32(0);
    for (const ByteString* n : {&v.DP, &v.DG, &v.DQ, &v.DY, &v.DX}) numbers += BitCountInteger(*n);
  }
  ByteString priv = WriteString(numbers);
  SecureWipe(numbers);
  std::string_view cipherName = passphrase.empty() ? "none" : "3des-cbc";
  if (!passphrase.empty()) {
    // The length-prefixed private part is padded with random bytes to a multiple of 8 for CBC. The
    // modulo gives no padding when it is already aligned.
    priv += RandomBytes((8 - priv.size() % 8) % 8);
    ByteString m1 = MD5(passphrase);
    // Key = MD5(pass) followed by the first 8 bytes of MD5(pass + MD5(pass)), which makes 24 bytes
    // for triple DES. The IV is all zeros.
    ByteString k = m1 + MD5(ByteString(passphrase) + m1).substr(0, 8);
    KeyFileCbcEncrypt(TKeyFileCipher::kTripleDes, k, ByteString(8, '\0'), priv);
    SecureWipe(k);
  }
  std::string_view type = key.Algorithm == SSH_KEY_RSA
                              ? "if-modn{sign{rsa-pkcs1-sha1},encrypt{rsa-pkcs1v2-oaep}}"
                              : "dl-modp{sign{dsa-nist-sha1},dh{plain}}";
  ByteString rest = WriteString(type) + WriteString(cipherName) + WriteString(priv);
  // The magic number comes first. The stored length counts the whole body, which is rest plus the
  // 8 bytes of the magic and length fields.
  ByteString body = WriteUINT32(0x3F6FF9EB) + WriteUINT32(std::uint32_t(rest.size() + 8)) + rest;
  ByteString out = "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\n";
  if (!key.Subject.empty()) out += IetfHeader("Subject", key.Subject);
  // The Comment header is written even when Comment is empty; Subject is written only when it is
  // set.
  out += IetfHeader("Comment", key.Comment);
  out += Wrap64(Base64Encode(body), "\n");
  return out + "---- END SSH2 ENCRYPTED PRIVATE KEY ----\n";
}

// ---- 2: PuTTY version 2 ---------------------------------------------------------------------

ByteString ExportPutty(const TKvSSHKey& key, const TPrivateNumbers& v,
                       std::string_view passphrase) {
  ByteString publicBlob = key.EncodePublicKey();
  // RSA stores d, p, q, qInv as mpints; DSA stores only x. The public parts travel in publicBlob.
  ByteString priv = key.Algorithm == SSH_KEY_RSA
                        ? WriteMPInt(v.D) + WriteMPInt(v.P) + WriteMPInt(v.Q) + WriteMPInt(v.QInv)
                        : WriteMPInt(v.DX);
  std::string_view encryption = passphrase.empty() ? "none" : "aes256-cbc";
  // Random padding to the 16-byte AES block is added only when encrypting. Because it comes before
  // the MAC, the MAC covers the padding.
  if (!passphrase.empty()) priv += RandomBytes((16 - priv.size() % 16) % 16);
  // The MAC key is derived even from an empty passphrase. The MAC is computed over the plaintext
  // private part, so it must come before the encryption below.
  ByteString macKey =
      TDigest::Hash(TDigest::kSHA1, "putty-private-key-file-mac-key" + ByteString(passphrase));
  ByteString mac =
      HmacSha1(macKey, WriteString(key.AlgorithmName()) + WriteString(encryption) +
                           WriteString(key.Comment) + WriteString(publicBlob) + WriteString(priv));
  SecureWipe(macKey);
  if (!passphrase.empty()) {
    // SHA-1(0 || pass) followed by SHA-1(1 || pass) gives 40 bytes, which are cut to the 32 that
    // AES-256 needs. The IV is all zeros.
    ByteString k = TDigest::Hash(TDigest::kSHA1, WriteUINT32(0) + ByteString(passphrase)) +
                   TDigest::Hash(TDigest::kSHA1, WriteUINT32(1) + ByteString(passphrase));
    k.resize(32);
    KeyFileCbcEncrypt(TKeyFileCipher::kAes, k, ByteString(16, '\0'), priv);
    SecureWipe(k);
  }
  ByteString publicText = Base64Encode(publicBlob), privateText = Base64Encode(priv);
  SecureWipe(priv);
  // Line counts match Wrap64: 200 base64 characters give (200 + 63) / 64 = 4 lines.
  auto lines = [](std::string_view b64) { return std::to_string((b64.size() + 63) / 64); };
  // Every line ends in CRLF, and the MAC is written as hex.
  return "PuTTY-User-Key-File-2: " + ByteString(key.AlgorithmName()) +
         "\r\nEncryption: " + ByteString(encryption) + "\r\nComment: " + key.Comment +
         "\r\nPublic-Lines: " + lines(publicText) + "\r\n" + Wrap64(publicText, "\r\n") +
         "Private-Lines: " + lines(privateText) + "\r\n" + Wrap64(privateText, "\r\n") +
         "Private-MAC: " + ToHex(mac) + "\r\n";
}

// ---- 5: SSH-1 -------------------------------------------------------------------------------

ByteString Ssh1Integer(std::string_view magnitude) {
  std::size_t first = magnitude.find_first_not_of('\0');
  std::string_view m =
      first == std::string_view::npos ? std::string_view() : magnitude.substr(first);
  // The bit count is a 16-bit big-endian field, followed by the magnitude without leading zero
  // bytes.
  int bits = MagnitudeBits(m);
  return ByteString{char(bits >> 8), char(bits)} + ByteString(m);
}

// SSH-1's triple DES: three whole CBC passes (encrypt k1, decrypt k2, encrypt k1), zero IVs.
void Ssh1TripleDes(std::string_view key16, ByteString& data) {
  // The 16-byte MD5 key is split in two: the first half is used for both encrypt passes, the
  // second half for the decrypt pass.
  auto k1 = cipher::NewDes(AsBytes(key16.substr(0, 8)));
  auto k2 = cipher::NewDes(AsBytes(key16.substr(8, 8)));
  auto* bytes = reinterpret_cast<std::uint8_t*>(data.data());
  // Only whole 8-byte blocks are processed. ExportSsh1 pads to a multiple of 8, so nothing is left
  // over.
  std::size_t blocks = data.size() / 8;
  auto cbcEncrypt = [&](const cipher::BlockCipher& c) {
    // Each pass restarts its chain from a zero IV instead of chaining across passes.
    std::uint8_t chain[8] = {};
    for (std::size_t b = 0; b < blocks; ++b) {
      for (int i = 0; i < 8; ++i) bytes[b * 8 + i] ^= chain[i];
      c.EncryptBlocks(bytes + b * 8, bytes + b * 8, 1);
      std::memcpy(chain, bytes + b * 8, 8);
    }
  };
  auto cbcDecrypt = [&](const cipher::BlockCipher& c) {
    std::uint8_t chain[8] = {}, next[8];
    for (std::size_t b = 0; b < blocks; ++b) {
      // The ciphertext block is saved before decrypting in place, because it is the chain value
      // for the next block.
      std::memcpy(next, bytes + b * 8, 8);
      c.DecryptBlocks(bytes + b * 8, bytes + b * 8, 1);
      for (int i = 0; i < 8; ++i) bytes[b * 8 + i] ^= chain[i];
      std::memcpy(chain, next, 8);
    }
  };
  cbcEncrypt(*k1);
  cbcDecrypt(*k2);
  cbcEncrypt(*k1);
}

ByteString ExportSsh1(const TKvSSHKey&, const TPrivateNumbers& v, std::string_view comment,
                      std::string_view passphrase) {
  // Two random check bytes are written twice in a row, ahead of the private values.
  ByteString check = RandomBytes(2);
  ByteString priv =
      check + check + Ssh1Integer(v.D) + Ssh1Integer(v.QInv) + Ssh1Integer(v.Q) + Ssh1Integer(v.P);
  // Random padding brings the private part to a multiple of 8 whether or not it is encrypted.
  priv += RandomBytes((8 - priv.size() % 8) % 8);
  if (!passphrase.empty()) {
    ByteString k = MD5(passphrase);
    Ssh1TripleDes(k, priv);
    SecureWipe(k);
  }
  // The 32-character header text is followed by a NUL byte. Then comes a cipher byte: 0 without a
  // passphrase, 3 for the triple DES above.
  ByteString out("SSH PRIVATE KEY FILE FORMAT 1.1\n", 32);
  out.push_back('\0');
  out.push_back(passphrase.empty() ? '\0' : '\x03');
  // A 32-bit 0 comes first, then the modulus bit count, n, e and the comment string. Only these
  // stay readable without the passphrase.
  out += WriteUINT32(0) + WriteUINT32(std::uint32_t(MagnitudeBits(v.N))) + Ssh1Integer(v.N) +
         Ssh1Integer(v.E) + WriteString(comment) + priv;
  SecureWipe(priv);
  return out;
}

}  // namespace

// Each failure sets `result` and returns an empty string through the comma expression; no
// exception escapes.
ByteString TKvSSHKey::ExportPrivateKey(std::string_view passphrase, int& result) const {
  if (PrivateKeyDER.empty()) return result = SSH_KEY_ERROR_NO_PRIVATE_KEY, ByteString();
  if (Algorithm != SSH_KEY_RSA && Algorithm != SSH_KEY_DSA)
    return result = SSH_KEY_ERROR_UNSUPPORTED_ALGORITHM, ByteString();
  try {
    ByteString out;
    switch (KeyFormat) {
      case SSH_KEY_FORMAT_OPENSSH:
        out = ExportPem(*this, passphrase);
        break;
      case SSH_KEY_FORMAT_DER:
        // DER output is the stored bytes unchanged. The passphrase is ignored.
        out = PrivateKeyDER;
        break;
      case SSH_KEY_FORMAT_IETF:
      case SSH_KEY_FORMAT_PUTTY:
      case SSH_KEY_FORMAT_SSH1: {
        // SSH-1 files only hold RSA keys, so DSA is refused here.
        if (KeyFormat == SSH_KEY_FORMAT_SSH1 && Algorithm != SSH_KEY_RSA)
          return result = SSH_KEY_ERROR_UNSUPPORTED_ALGORITHM, ByteString();
        TPrivateNumbers numbers;
        // A parse failure is told apart from a writing failure: 3330 for an unreadable
        // PrivateKeyDER, while later exceptions fall to the outer 3334.
        try {
          ReadPrivateNumbers(*this, numbers);
        } catch (const std::exception&) {
          return result = SSH_KEY_ERROR_PRIVATE_KEY_ENCODING, ByteString();
        }
        out = KeyFormat == SSH_KEY_FORMAT_IETF    ? ExportIetf(*this, numbers, passphrase)
              : KeyFormat == SSH_KEY_FORMAT_PUTTY ? ExportPutty(*this, numbers, passphrase)
                                                  : ExportSsh1(*this, numbers, Comment, passphrase);
        break;
      }
      default:
        // A KeyFormat with no writer here, such as X509 (3), reports an encoding failure.
        return result = SSH_KEY_ERROR_ENCODING_FAILED, ByteString();
    }
    result = SSH_KEY_SUCCESS;
    return out;
  } catch (const std::exception&) {
    return result = SSH_KEY_ERROR_ENCODING_FAILED, ByteString();
  }
}

int TKvSSHKey::ExportPrivateKey(std::span<std::uint8_t> buffer, std::size_t& size,
                                std::string_view passphrase) const {
  int result = SSH_KEY_SUCCESS;
  ByteString out = ExportPrivateKey(passphrase, result);
  if (result != SSH_KEY_SUCCESS) return result;
  // The usable room is the smaller of the caller's `size` and the span. With size 100, a 200-byte
  // buffer and 150 bytes of output, the call returns 3335 and sets size to 150.
  std::size_t room = std::min(size, buffer.size());
  // `size` is set before the room check, so a too-small buffer still tells the caller the length
  // needed.
  size = out.size();
  if (out.size() > room) {
    SecureWipe(out);
    return SSH_KEY_ERROR_BUFFER_TOO_SMALL;
  }
  std::copy(out.begin(), out.end(), buffer.begin());
  SecureWipe(out);
  return SSH_KEY_SUCCESS;
}

}  // namespace pelorin
