/*
 * Loads OpenSSH public key lines and private key files into a TKvSSHKey. LoadKeyFile picks
 * LoadPrivateKey or LoadOpenSSHPublicKey. LoadPrivateKey unwraps the PEM with ReadPem, removes any
 * PEM-layer encryption with DecryptPem, then passes the DER or the openssh-key-v1 body to a Take
 * function chosen by the label. PKCS#8 DSA keys and OpenSSH RSA/DSA keys are first rebuilt as
 * traditional DER, so they end in TakeRsaPrivateKey or TakeDsaPrivateKey like PEM keys. Format
 * errors are thrown as TKeyFileFailure carrying a result code, which LoadPrivateKey catches and
 * returns; secret intermediates are wiped with TWipeOnExit or SecureWipe.
 */
#include "ssh/keys/SSHKeyFiles.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/Base64.h"
#include "crypto/cipher/BlockCipher.h"
#include "crypto/cipher/KeyWipe.h"
#include "crypto/hash/Digest.h"
#include "crypto/kdf/BcryptPbkdf.h"
#include "crypto/pk/Der.h"
#include "ssh/SSHError.h"
#include "ssh/keys/SSHPublicKeyMath.h"
#include "ssh/wire/WireEncoding.h"

namespace pelorin {

namespace {

// A failure while taking a key file apart, carrying its result code.
struct TKeyFileFailure {
  // Returned by LoadPrivateKey as it is only when no PEM decryption took place; after a decryption
  // every failure becomes SSH_KEY_ERROR_ENCODING_FAILED instead.
  int Code;
};
// Unwinds straight to the catch in LoadPrivateKey, so the parsing helpers below report format
// errors by throwing rather than returning codes.
[[noreturn]] void Fail(int code) { throw TKeyFileFailure{code}; }

// OID contents bytes without tag and length, compared with the algorithm identifier of a PKCS#8
// key in TakePkcs8.
constexpr std::string_view kRsaEncryptionOid{"\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01", 9};
constexpr std::string_view kDsaOid{"\x2A\x86\x48\xCE\x38\x04\x01", 7};
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Fuzzing builds only: p up to 4096 bits (every size in common use), so that a made-up key
// does not cost a run a power of a tenth of a second.
constexpr int kMaxKeyFileDsaPBits = 4096;
#else
// Bit limits for a PKCS#8 DSA key, checked before y = g^x mod p is computed, so that an oversized
// file fails at once.
constexpr int kMaxKeyFileDsaPBits = 16384;
#endif
constexpr int kMaxKeyFileDsaQBits = 256;

// Any kind other than kAes yields triple DES; the key length has to suit the chosen cipher.
std::unique_ptr<cipher::BlockCipher> NewCipher(TKeyFileCipher kind, std::string_view key) {
  return kind == TKeyFileCipher::kAes ? cipher::NewAes(AsBytes(key))
                                      : cipher::NewTripleDes(AsBytes(key));
}

// Each character is cast to uint8_t before isspace, because passing a negative char value to
// isspace is undefined behaviour.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(std::uint8_t(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(std::uint8_t(s.back()))) s.remove_suffix(1);
  return s;
}

// --- key structures ----------------------------------------------------------------------------

// Fills `key` from a PKCS#1 RSAPrivateKey; keeps the DER as PrivateKeyDER.
void TakeRsaPrivateKey(std::string_view der, TKvSSHKey& key) {
  // The RSAPrivateKey fields are read in order; a missing or malformed field makes the reader
  // throw, and LoadPrivateKey's catch turns that into a result code.
  TDerReader outer(der);
  TDerReader seq(outer.Expect(kDerSequence));
  seq.Unsigned();  // version
  ByteString n = seq.Unsigned(), e = seq.Unsigned(), d = seq.Unsigned();
  const TWipeOnExit wipeD(d);
  // The primes and CRT values are read only to require their presence and are wiped at once; they
  // remain available only inside PrivateKeyDER, from which the signing code reads p and q again.
  for (int i = 0; i < 5; ++i) {  // p, q, dp, dq, qinv must be there
    ByteString secret = seq.Unsigned();
    SecureWipe(secret);
  }
  // Clear runs only after every field has parsed, so a parse failure leaves the key unchanged
  // until LoadPrivateKey's catch clears it.
  key.Clear();
  key.SetAlgorithm(SSH_KEY_RSA);
  key.RSAModulus = ToComponentForm(n);
  key.RSAExponent = ToComponentForm(e);
  key.RSAPrivateExponent = ToComponentForm(d);
  key.PrivateKeyDER.assign(der);
  key.SetIsPrivate(true);
}

// Builds a traditional DSA private key SEQUENCE (version, p, q, g, y, x), so that PKCS#8 and
// OpenSSH DSA keys can go through TakeDsaPrivateKey.
ByteString DsaPrivateKeyDER(std::string_view p, std::string_view q, std::string_view g,
                            std::string_view y, std::string_view x) {
  return DerElement(kDerSequence, DerUnsigned("") + DerUnsigned(p) + DerUnsigned(q) +
                                      DerUnsigned(g) + DerUnsigned(y) + DerUnsigned(x));
}

// Same shape as TakeRsaPrivateKey: p, q, g, y and x follow the version, and the whole DER is kept
// as PrivateKeyDER.
void TakeDsaPrivateKey(std::string_view der, TKvSSHKey& key) {
  TDerReader outer(der);
  TDerReader seq(outer.Expect(kDerSequence));
  seq.Unsigned();  // version
  ByteString p = seq.Unsigned(), q = seq.Unsigned(), g = seq.Unsigned(), y = seq.Unsigned(),
             x = seq.Unsigned();
  const TWipeOnExit wipeX(x);
  key.Clear();
  key.SetAlgorithm(SSH_KEY_DSA);
  key.DSAP = ToComponentForm(p);
  key.DSAQ = ToComponentForm(q);
  key.DSAG = ToComponentForm(g);
  key.DSAY = ToComponentForm(y);
  key.DSAX = ToComponentForm(x);
  key.PrivateKeyDER.assign(der);
  key.SetIsPrivate(true);
}

// base^exponent mod modulus on big-endian magnitudes; within this file it is used only to derive
// the DSA public value y.
ByteString ModPow(std::string_view base, std::string_view exponent, std::string_view modulus) {
  PBigInt b = BigFromMagnitude(base), e = BigFromMagnitude(exponent), m = BigFromMagnitude(modulus),
          out = BigNew();
  BigModPow(*b, *e, *m, *out);
  return BigToMagnitude(*out);
}

// a mod (m - 1), for the CRT exponents of an RSA key.
ByteString ModMinusOne(std::string_view a, std::string_view m) {
  // Example: a = 7 and m = 5 give 7 mod 4 = 3. It is called with d and one prime to produce the
  // CRT exponents dp and dq.
  PBigInt aa = BigFromMagnitude(a), mm = BigFromMagnitude(m), out = BigNew();
  BigSubWord(*mm, 1, *mm);
  BigMod(*aa, *mm, *out);
  return BigToMagnitude(*out);
}

// Reads PrivateKeyInfo as version, AlgorithmIdentifier, then an OCTET STRING holding the
// algorithm-specific key; the OID in the identifier picks the branch.
void TakePkcs8(std::string_view der, TKvSSHKey& key) {
  TDerReader outer(der);
  TDerReader info(outer.Expect(kDerSequence));
  info.Unsigned();  // version
  TDerReader algorithm(info.Expect(kDerSequence));
  std::string_view oid = algorithm.Expect(kDerObjectIdentifier);
  std::string_view privateKey = info.Expect(kDerOctetString);
  if (oid == kRsaEncryptionOid) {
    TakeRsaPrivateKey(privateKey, key);
  } else if (oid == kDsaOid) {
    // For DSA, p, q and g sit in the algorithm parameters, and the octet string holds only x as an
    // INTEGER, so y is not stored and has to be derived.
    TDerReader params(algorithm.Expect(kDerSequence));
    ByteString p = params.Unsigned(), q = params.Unsigned(), g = params.Unsigned();
    TDerReader xReader(privateKey);
    ByteString x = xReader.Unsigned();
    const TWipeOnExit wipeX(x);
    // An even p is refused before any exponentiation is done with it.
    if (BigIsEven(*BigFromMagnitude(p))) Fail(SSH_KEY_ERROR_INVALID_PUBLIC_KEY);
    // y = g^x mod p is computed here: sizes no DSA key has (x is below q) would make loading
    // the file take hours.
    if (MagnitudeBits(p) > kMaxKeyFileDsaPBits || MagnitudeBits(q) > kMaxKeyFileDsaQBits ||
        MagnitudeBits(x) > MagnitudeBits(q))
      Fail(SSH_KEY_ERROR_INVALID_PUBLIC_KEY);
    ByteString y = ModPow(g, x, p);
    // The rebuilt DER contains x, so it is wiped when this scope ends.
    ByteString traditional = DsaPrivateKeyDER(p, q, g, y, x);
    const TWipeOnExit wipeTraditional(traditional);
    TakeDsaPrivateKey(traditional, key);
  } else {
    Fail(SSH_KEY_ERROR_UNSUPPORTED_ALGORITHM);
  }
}

// The ciphers ssh-keygen encrypts its own format with (aes256-ctr by default), each keyed
// with bcrypt_pbkdf output: the key, then a 16-byte IV.
struct TOpenSSHKeyCipher {
  std::string_view Name;
  std::size_t KeyLength;
  bool Ctr;  // else CBC
};
// Searched by exact name in DecryptOpenSSHSection; any other cipher name fails with
// SSH_KEY_ERROR_ENCODING_FAILED.
constexpr TOpenSSHKeyCipher kOpenSSHKeyCiphers[] = {
    {"aes256-ctr", 32, true},  {"aes192-ctr", 24, true},  {"aes128-ctr", 16, true},
    {"aes256-cbc", 32, false}, {"aes192-cbc", 24, false}, {"aes128-cbc", 16, false},
};
// More bcrypt_pbkdf rounds than any real file asks for (ssh-keygen writes 16; guides suggest
// 100 or a few hundred): a file asking for more would take minutes to open.
constexpr std::uint32_t kMaxBcryptRounds = 10000;

// CTR mode: the 16-byte IV is a big-endian counter, encrypted once per block and XORed into the
// data, so the same call both encrypts and decrypts, and a short final block uses only part of the
// keystream. The counter carries from its last byte, e.g. ...00 FF becomes ...01 00.
void AesCtrCrypt(std::string_view key, std::string_view iv, ByteString& data) {
  auto aes = cipher::NewAes(AsBytes(key));
  std::uint8_t counter[16], stream[16];
  std::copy_n(iv.begin(), 16, reinterpret_cast<char*>(counter));
  for (std::size_t pos = 0; pos < data.size(); pos += 16) {
    aes->EncryptBlocks(counter, stream, 1);
    for (std::size_t i = 0; i < 16 && pos + i < data.size(); ++i)
      data[pos + i] = char(data[pos + i] ^ stream[i]);
    for (std::size_t i = 16; i-- > 0;)
      if (++counter[i] != 0) break;
  }
  cipher::WipeKeyMaterial(stream, sizeof stream);
}

// Decrypts the private section of an encrypted file in place; a passphrase is needed.
void DecryptOpenSSHSection(std::string_view cipherName, std::string_view kdfName,
                           std::string_view kdfOptions, std::string_view passphrase,
                           ByteString& section) {
  const TOpenSSHKeyCipher* cipher = nullptr;
  for (const TOpenSSHKeyCipher& c : kOpenSSHKeyCiphers)
    if (c.Name == cipherName) cipher = &c;
  // An unknown cipher, a KDF other than bcrypt, or an empty passphrase all give
  // SSH_KEY_ERROR_ENCODING_FAILED, the unsupported-or-missing-passphrase result.
  if (cipher == nullptr || kdfName != "bcrypt" || passphrase.empty())
    Fail(SSH_KEY_ERROR_ENCODING_FAILED);
  // The KDF options are read as string salt, then uint32 rounds.
  TSSHWireReader options(kdfOptions);
  const ByteString salt = options.String();
  const std::uint32_t rounds = options.UINT32();
  // The encrypted section has to be whole 16-byte blocks before either mode is applied.
  if (salt.empty() || rounds == 0 || rounds > kMaxBcryptRounds || section.size() % 16 != 0)
    Fail(SSH_KEY_ERROR_INVALID_PUBLIC_KEY);
  // One bcrypt_pbkdf output supplies both key and IV: for aes256-ctr it is 48 bytes, the first 32
  // forming the AES key and the last 16 the IV.
  ByteString material = BcryptPbkdf(passphrase, salt, rounds, cipher->KeyLength + 16);
  const TWipeOnExit wipeMaterial(material);
  const std::string_view key = std::string_view(material).substr(0, cipher->KeyLength);
  const std::string_view iv = std::string_view(material).substr(cipher->KeyLength);
  if (cipher->Ctr)
    AesCtrCrypt(key, iv, section);
  else
    KeyFileCbcDecrypt(TKeyFileCipher::kAes, key, iv, section);
}

// ssh-keygen's own format (PROTOCOL.key), unencrypted or encrypted with a bcrypt_pbkdf key.
void TakeOpenSSHKey(std::string_view data, std::string_view passphrase, TKvSSHKey& key) {
  // The magic includes its terminating NUL byte, 15 bytes in all.
  constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
  if (data.substr(0, kMagic.size()) != kMagic) Fail(SSH_KEY_ERROR_INVALID_PUBLIC_KEY);
  TSSHWireReader reader(data.substr(kMagic.size()));
  ByteString cipherName = reader.String(), kdfName = reader.String(), kdfOptions = reader.String();
  const bool encrypted = cipherName != "none";
  // An unencrypted file must also name no KDF.
  if (!encrypted && kdfName != "none") Fail(SSH_KEY_ERROR_ENCODING_FAILED);
  // Only files holding exactly one key are accepted.
  if (reader.UINT32() != 1) Fail(SSH_KEY_ERROR_INVALID_PUBLIC_KEY);
  reader.String();  // public key (repeated in the private section)
  ByteString section = reader.String();
  const TWipeOnExit wipeSection(section);
  // Decryption happens in place, so the wipe registered above also covers the plaintext.
  if (encrypted) DecryptOpenSSHSection(cipherName, kdfName, kdfOptions, passphrase, section);
  TSSHWireReader priv(section);
  // Two equal random numbers: with a wrong passphrase they differ (bar a 2^-32 chance).
  if (priv.UINT32() != priv.UINT32())
    Fail(encrypted ? SSH_KEY_ERROR_ENCODING_FAILED : SSH_KEY_ERROR_INVALID_PUBLIC_KEY);
  ByteString type = priv.String();
  if (type == "ssh-rsa") {
    // OpenSSH stores n, e, d, iqmp, p, q; they are rearranged into PKCS#1 order, with dp = d mod
    // (p-1) and dq = d mod (q-1) computed here, so TakeRsaPrivateKey reads them exactly as it
    // reads a PEM key.
    ByteString n = priv.MPInt(), e = priv.MPInt(), d = priv.MPInt(), iqmp = priv.MPInt(),
               p = priv.MPInt(), q = priv.MPInt();
    const TWipeOnExit wipeD(d), wipeIqmp(iqmp), wipeP(p), wipeQ(q);
    ByteString der = DerElement(
        kDerSequence, DerUnsigned("") + DerUnsigned(n) + DerUnsigned(e) + DerUnsigned(d) +
                          DerUnsigned(p) + DerUnsigned(q) + DerUnsigned(ModMinusOne(d, p)) +
                          DerUnsigned(ModMinusOne(d, q)) + DerUnsigned(iqmp));
    const TWipeOnExit wipeDer(der);
    TakeRsaPrivateKey(der, key);
  } else if (type == "ssh-dss") {
    ByteString p = priv.MPInt(), q = priv.MPInt(), g = priv.MPInt(), y = priv.MPInt(),
               x = priv.MPInt();
    const TWipeOnExit wipeX(x);
    ByteString der = DsaPrivateKeyDER(p, q, g, y, x);
    const TWipeOnExit wipeDer(der);
    TakeDsaPrivateKey(der, key);
  } else if (type == "ssh-ed25519") {
    // string public point (32), string seed followed by the point again (64).
    const ByteString point = priv.String();
    ByteString pair = priv.String();
    const TWipeOnExit wipePair(pair);
    // The 64-byte string is the seed followed by the public point, so its second half must repeat
    // the 32-byte point read just before.
    if (point.size() != 32 || pair.size() != 64 || pair.substr(32) != point)
      Fail(SSH_KEY_ERROR_INVALID_PUBLIC_KEY);
    key.Clear();
    key.Certificate.reset();
    key.SetAlgorithm(SSH_KEY_ED25519);
    key.Ed25519Public = point;
    key.Ed25519Seed = pair.substr(0, 32);
    key.SetIsPrivate(true);
  } else {
    Fail(SSH_KEY_ERROR_UNSUPPORTED_ALGORITHM);
  }
  // The comment follows the key fields; the padding bytes after it in the section are not read.
  key.Comment = priv.String();
}

// --- PEM ---------------------------------------------------------------------------------------

struct TPemBlock {
  std::string Label;
  // RFC 1421 header values; both stay empty when the block has no such header.
  std::string ProcType, DekInfo;
  ByteString Data;
};

// Takes the first BEGIN line in the text and its label, then searches for an END line with the
// same label. Body lines containing a colon are treated as headers; all other lines are trimmed
// and joined into one base64 string.
TPemBlock ReadPem(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN ", kEnd = "-----END ", kDashes = "-----";
  std::size_t begin = text.find(kBegin);
  if (begin == std::string_view::npos) Fail(SSH_KEY_ERROR_INVALID_PUBLIC_KEY);
  std::size_t labelEnd = text.find(kDashes, begin + kBegin.size());
  if (labelEnd == std::string_view::npos) Fail(SSH_KEY_ERROR_INVALID_PUBLIC_KEY);
  TPemBlock block;
  block.Label = std::string(text.substr(begin + kBegin.size(), labelEnd - begin - kBegin.size()));
  std::string endLine = std::string(kEnd) + block.Label + std::string(kDashes);
  std::size_t bodyStart = labelEnd + kDashes.size();
  std::size_t end = text.find(endLine, bodyStart);
  if (end == std::string_view::npos) Fail(SSH_KEY_ERROR_INVALID_PUBLIC_KEY);
  std::string_view body = text.substr(bodyStart, end - bodyStart);
  std::string base64;
  while (!body.empty()) {
    std::size_t eol = body.find('\n');
    std::string_view line = Trim(body.substr(0, eol));
    // Moves past the newline, or to the end when there is none, so a last line without a newline
    // is still read.
    body.remove_prefix(eol == std::string_view::npos ? body.size() : eol + 1);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view name = line.substr(0, colon), value = Trim(line.substr(colon + 1));
      if (name == "Proc-Type") block.ProcType = value;
      if (name == "DEK-Info") block.DekInfo = value;
      continue;
    }
    base64 += line;
  }
  try {
    block.Data = Base64DecodeText(base64);
  } catch (const EHalvorkitError&) {
    Fail(SSH_KEY_ERROR_INVALID_PUBLIC_KEY);
  }
  return block;
}

// A block without a Proc-Type header is left as it is. Otherwise only "4,ENCRYPTED" is handled,
// with a DEK-Info made of the cipher name, a comma and a hex IV.
void DecryptPem(TPemBlock& block, std::string_view passphrase) {
  if (block.ProcType.empty()) return;
  if (block.ProcType != "4,ENCRYPTED") Fail(SSH_KEY_ERROR_ENCODING_FAILED);
  std::size_t comma = block.DekInfo.find(',');
  if (comma == std::string::npos) Fail(SSH_KEY_ERROR_ENCODING_FAILED);
  std::string name = block.DekInfo.substr(0, comma);
  ByteString iv;
  try {
    iv = FromHex(block.DekInfo.substr(comma + 1));
  } catch (const EHalvorkitError&) {
    Fail(SSH_KEY_ERROR_ENCODING_FAILED);
  }
  TKeyFileCipher cipher;
  std::size_t keyLength, blockSize;
  if (name == "AES-128-CBC" || name == "AES-192-CBC" || name == "AES-256-CBC") {
    cipher = TKeyFileCipher::kAes;
    // The key length comes from the name: "AES-192-CBC" yields the characters "192", and 192 / 8
    // gives 24 bytes.
    keyLength = std::stoul(name.substr(4, 3)) / 8;
    blockSize = 16;
  } else if (name == "DES-EDE3-CBC") {
    cipher = TKeyFileCipher::kTripleDes;
    keyLength = 24;
    blockSize = 8;
  } else {
    Fail(SSH_KEY_ERROR_ENCODING_FAILED);
  }
  // The IV must be exactly one block, which also ensures it has the 8 bytes that PemPassphraseKey
  // takes as salt.
  if (iv.size() != blockSize || block.Data.empty() || block.Data.size() % blockSize != 0)
    Fail(SSH_KEY_ERROR_ENCODING_FAILED);
  ByteString key = PemPassphraseKey(passphrase, iv, keyLength);
  const TWipeOnExit wipeKey(key);
  KeyFileCbcDecrypt(cipher, key, iv, block.Data);
  // PKCS #7 padding; a wrong passphrase almost always breaks it (and else the DER below).
  std::size_t pad = std::uint8_t(block.Data.back());
  // Example with AES: a final byte 0x03 requires the last three bytes to all be 0x03, and those
  // three are cut off; a value of 0 or above 16 fails.
  if (pad == 0 || pad > blockSize) Fail(SSH_KEY_ERROR_ENCODING_FAILED);
  for (std::size_t i = 0; i < pad; ++i)
    if (std::uint8_t(block.Data[block.Data.size() - 1 - i]) != pad)
      Fail(SSH_KEY_ERROR_ENCODING_FAILED);
  block.Data.resize(block.Data.size() - pad);
}

}  // namespace

// The base64 text is split into lines of 64 characters, each ending in a newline; the headers are
// written as given, followed by a single newline.
std::string PemArmour(std::string_view label, std::string_view der, std::string_view headers) {
  std::string out = "-----BEGIN " + std::string(label) + "-----\n";
  if (!headers.empty()) out += std::string(headers) + "\n";
  std::string base64 = Base64Encode(der);
  for (std::size_t i = 0; i < base64.size(); i += 64) out += base64.substr(i, 64) + "\n";
  return out + "-----END " + std::string(label) + "-----\n";
}

// Each round hashes the previous digest, the passphrase and the 8-byte salt, and the digests are
// concatenated until there are enough bytes. For 24 bytes, two MD5 rounds give 32 bytes, cut to
// 24; AES-128 needs a single round.
ByteString PemPassphraseKey(std::string_view passphrase, std::string_view iv, std::size_t length) {
  ByteString key, previous;
  std::string_view salt = iv.substr(0, 8);
  while (key.size() < length) {
    TDigest md5(TDigest::kMD5);
    md5.Update(previous);
    md5.Update(passphrase);
    md5.Update(salt);
    previous = md5.Final();
    key += previous;
  }
  SecureWipe(previous);
  key.resize(length);
  return key;
}

// Only whole blocks are processed, and trailing bytes shorter than a block stay untouched. Each
// plaintext block is XORed with the previous ciphertext block, or with the IV for the first block,
// before it is encrypted.
void KeyFileCbcEncrypt(TKeyFileCipher kind, std::string_view key, std::string_view iv,
                       ByteString& data) {
  auto cipher = NewCipher(kind, key);
  std::size_t n = cipher->BlockSize();
  ByteString chain(iv.substr(0, n));
  for (std::size_t pos = 0; pos + n <= data.size(); pos += n) {
    for (std::size_t i = 0; i < n; ++i) data[pos + i] ^= chain[i];
    auto* block = reinterpret_cast<std::uint8_t*>(data.data() + pos);
    cipher->EncryptBlocks(block, block, 1);
    chain.assign(data, pos, n);
  }
}

void KeyFileCbcDecrypt(TKeyFileCipher kind, std::string_view key, std::string_view iv,
                       ByteString& data) {
  auto cipher = NewCipher(kind, key);
  std::size_t n = cipher->BlockSize();
  // Each ciphertext block is saved before being decrypted in place, because it is the chaining
  // value for the following block.
  ByteString chain(iv.substr(0, n)), next;
  for (std::size_t pos = 0; pos + n <= data.size(); pos += n) {
    next.assign(data, pos, n);
    auto* block = reinterpret_cast<std::uint8_t*>(data.data() + pos);
    cipher->DecryptBlocks(block, block, 1);
    for (std::size_t i = 0; i < n; ++i) data[pos + i] ^= chain[i];
    chain.swap(next);
  }
}

// The line is read as type, whitespace, base64, then an optional comment taking the rest of the
// line. Only ssh-rsa and ssh-dss are accepted here, so an ssh-ed25519 line gives
// SSH_KEY_ERROR_UNSUPPORTED_ALGORITHM.
int LoadOpenSSHPublicKey(std::string_view line, TKvSSHKey& key) {
  line = Trim(line);
  std::size_t space = line.find_first_of(" \t");
  if (space == std::string_view::npos) return SSH_KEY_ERROR_INVALID_PUBLIC_KEY;
  std::string_view type = line.substr(0, space);
  std::string_view rest = Trim(line.substr(space));
  std::size_t end = rest.find_first_of(" \t");
  std::string_view base64 = rest.substr(0, end);
  std::string_view comment =
      end == std::string_view::npos ? std::string_view() : Trim(rest.substr(end));
  if (type != "ssh-rsa" && type != "ssh-dss") return SSH_KEY_ERROR_UNSUPPORTED_ALGORITHM;
  ByteString blob;
  try {
    blob = Base64DecodeText(base64);
  } catch (const EHalvorkitError&) {
    return SSH_KEY_ERROR_INVALID_PUBLIC_KEY;
  }
  key.Clear();
  // The comment is stored only when ImportPublicKey succeeds.
  int result = key.ImportPublicKey(type, blob);
  if (result == SSH_KEY_SUCCESS) key.Comment = std::string(comment);
  return result;
}

std::string OpenSSHPublicKeyLine(const TKvSSHKey& key) {
  std::string line = std::string(key.AlgorithmName()) + " " + Base64Encode(key.EncodePublicKey());
  if (!key.Comment.empty()) line += " " + key.Comment;
  return line;
}

// The parser is chosen by the PEM label after the PEM layer's decryption. An OPENSSH PRIVATE KEY
// is decrypted inside TakeOpenSSHKey instead, which leaves `decrypted` false and maps its own
// passphrase check to SSH_KEY_ERROR_ENCODING_FAILED.
int LoadPrivateKey(std::string_view text, std::string_view passphrase, TKvSSHKey& key) {
  // What a wrong passphrase decrypts to passes the padding check about once in 256 files and
  // fails only in the key's DER: whatever fails after a decryption is the wrong-passphrase
  // result, so the answer does not depend on that chance.
  bool decrypted = false;
  TPemBlock block;
  const TWipeOnExit wipeData(block.Data);  // on every path: what it holds may be decrypted
  try {
    block = ReadPem(text);
    DecryptPem(block, passphrase);
    decrypted = !block.ProcType.empty();
    if (block.Label == "RSA PRIVATE KEY")
      TakeRsaPrivateKey(block.Data, key);
    else if (block.Label == "DSA PRIVATE KEY")
      TakeDsaPrivateKey(block.Data, key);
    else if (block.Label == "PRIVATE KEY")
      TakePkcs8(block.Data, key);
    else if (block.Label == "OPENSSH PRIVATE KEY")
      TakeOpenSSHKey(block.Data, passphrase, key);
    else if (block.Label == "ENCRYPTED PRIVATE KEY")
      return SSH_KEY_ERROR_ENCODING_FAILED;
    else
      return SSH_KEY_ERROR_UNSUPPORTED_ALGORITHM;
  } catch (const TKeyFileFailure& failure) {
    // A failure inside the Take functions leaves the key cleared rather than half filled.
    key.Clear();
    return decrypted ? SSH_KEY_ERROR_ENCODING_FAILED : failure.Code;
  } catch (const std::exception&) {
    // Malformed DER or SSH fields, or numbers the arithmetic refuses.
    key.Clear();
    return decrypted ? SSH_KEY_ERROR_ENCODING_FAILED : SSH_KEY_ERROR_INVALID_PUBLIC_KEY;
  }
  // Every successful private load is tagged SSH_KEY_FORMAT_OPENSSH whatever the file's format, and
  // PublicKeyBlob is encoded from the values just loaded.
  key.KeyFormat = SSH_KEY_FORMAT_OPENSSH;
  key.PublicKeyBlob = key.EncodePublicKey();
  return SSH_KEY_SUCCESS;
}

// The file is read whole in binary mode. The presence of "-----BEGIN " anywhere in it selects the
// private key path; otherwise the text is treated as one public key line. The buffer is wiped
// after either path, since it may hold a private key.
int LoadKeyFile(const std::string& path, std::string_view passphrase, TKvSSHKey& key) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return SSH_KEY_ERROR_INVALID_PUBLIC_KEY;
  std::ostringstream text;
  text << file.rdbuf();
  std::string contents = text.str();
  int result = contents.find("-----BEGIN ") != std::string::npos
                   ? LoadPrivateKey(contents, passphrase, key)
                   : LoadOpenSSHPublicKey(contents, key);
  SecureWipe(contents);
  return result;
}

}  // namespace pelorin
