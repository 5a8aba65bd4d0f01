#include "ssh/QBSSHConstants.h"

#include "crypto/AlgorithmIds.h"
#include "crypto/MacAlgorithms.h"
#include "crypto/SymmetricAlgorithms.h"
#include "ssh/kex/SSHCurve25519Exchange.h"
#include "ssh/kex/SSHFixedGroupExchange.h"
#include "ssh/kex/SSHGroupExchange.h"
#include "ssh/kex/SSHRsaExchange.h"

namespace pelorin {

// Each row names the factory of its method's unit in ssh/kex/.
const std::array<TSSHKexInfo, kSSHKexCount> kSSHKexAlgorithms = {{
    {"", false, false, false, nullptr},
    {"diffie-hellman-group-exchange-sha1", false, false, false, &NewKexMethod<TSSHGroupExchange>},
    {"diffie-hellman-group1-sha1", false, false, false, &NewFixedGroupExchange<SSHGroup1>},
    {"diffie-hellman-group14-sha1", false, false, false, &NewFixedGroupExchange<SSHGroup14>},
    {"diffie-hellman-group-exchange-sha256", true, false, false, &NewKexMethod<TSSHGroupExchange>},
    {"rsa1024-sha1", false, false, false, &NewKexMethod<TSSHRsaExchange>},
    {"rsa2048-sha256", true, false, false, &NewKexMethod<TSSHRsaExchange>},
    {"gss-gex-sha1-", false, true, false, nullptr},
    {"gss-group1-sha1-", false, true, false, nullptr},
    {"gss-group14-sha1-", false, true, false, nullptr},
    // RFC 8731 (the second is the same method under its first name).
    {"curve25519-sha256", true, false, false, &NewKexMethod<TSSHCurve25519Exchange>},
    {"curve25519-sha256@libssh.org", true, false, false, &NewKexMethod<TSSHCurve25519Exchange>},
    // RFC 8268.
    {"diffie-hellman-group14-sha256", true, false, false, &NewFixedGroupExchange<SSHGroup14>},
    {"diffie-hellman-group16-sha512", false, false, true, &NewFixedGroupExchange<SSHGroup16>},
    {"diffie-hellman-group18-sha512", false, false, true, &NewFixedGroupExchange<SSHGroup18>},
}};

const std::array<TSSHPublicKeyInfo, kSSHPublicKeyCount> kSSHPublicKeyAlgorithms = {{
    {"ssh-dss", kAlgDSA},
    {"ssh-rsa", kAlgRSA},
    {"x509v3-sign-rsa", kAlgRSA},
    {"x509v3-sign-dss", kAlgDSA},
    {"spki-sign-rsa", kAlgRSA},
    {"spki-sign-dss", kAlgDSA},
    {"pgp-sign-rsa", kAlgRSA},
    {"pgp-sign-dss", kAlgDSA},
    {"rsa-sha2-256", kAlgRSA},  // RFC 8332: "ssh-rsa" keys, SHA-2 signatures
    {"rsa-sha2-512", kAlgRSA},
    {"ssh-ed25519", kAlgEd25519},  // RFC 8709
}};

namespace {

// A cipher row from the algorithm's descriptor: `keyLength` 0 takes the descriptor's default
// key length, a name that fixes another one (twofish256-cbc, blowfish-ctr) gives it.
constexpr TSSHCipherInfo Cipher(std::string_view name, int algorithm, int mode, int keyLength = 0,
                                int skip = 0) {
  // Looked up by index, not by pointer: with the sanitizers on, GCC cannot compare an object's
  // address with null in a constant expression, and the table must stay constant-initialised.
  std::size_t i = 0;
  while (i < kSymmetricAlgorithms.size() && kSymmetricAlgorithms[i].id != algorithm) ++i;
  if (i == kSymmetricAlgorithms.size())
    throw "a cipher row names an algorithm without a descriptor";  // stops the compile
  const TKvSymmetricAlgorithm& a = kSymmetricAlgorithms[i];
  if (keyLength == 0) keyLength = static_cast<int>(a.defaultKeySize);
  const int block = a.blockSize != 0 ? static_cast<int>(a.blockSize) : 8;
  return {name, algorithm, mode, keyLength, block, skip};
}

constexpr int kRfc4345Discard = 1536;  // arcfour128/arcfour256: key stream bytes thrown away

// A MAC row from the algorithm's descriptor: keyed with the descriptor's key length (RFC 4253
// section 6.4: an HMAC's key is as long as its digest), sending the full MAC unless the name
// cuts it (`truncatedLength`, the "-96" names).
enum class TMacLayout { kEncryptAndMac, kEncryptThenMac };
constexpr TSSHMacInfo Mac(std::string_view name, int algorithm, int truncatedLength = 0,
                          TMacLayout layout = TMacLayout::kEncryptAndMac) {
  std::size_t i = 0;  // by index, as Cipher does
  while (i < kMacAlgorithms.size() && kMacAlgorithms[i].id != algorithm) ++i;
  if (i == kMacAlgorithms.size())
    throw "a MAC row names an algorithm without a descriptor";  // stops the compile
  const TKvMacAlgorithm& m = kMacAlgorithms[i];
  const int output = static_cast<int>(m.outputSize);
  if (truncatedLength > output) throw "a MAC row cuts its MAC longer than the algorithm makes it";
  return {name,
          algorithm,
          static_cast<int>(m.keySize),
          truncatedLength != 0 ? truncatedLength : output,
          m.construction == TKvMacConstruction::kUMAC,
          layout == TMacLayout::kEncryptThenMac};
}
constexpr TMacLayout kEtm = TMacLayout::kEncryptThenMac;

}  // namespace

constinit const std::array<TSSHCipherInfo, kSSHCipherCount> kSSHCiphers = {{
    Cipher("3des-cbc", kAlg3DES, kSSHModeCBC),
    Cipher("blowfish-cbc", kAlgBlowfish, kSSHModeCBC),  // RFC 4253: a 128-bit key
    Cipher("twofish256-cbc", kAlgTwofish, kSSHModeCBC, 32),
    Cipher("twofish192-cbc", kAlgTwofish, kSSHModeCBC, 24),
    Cipher("twofish128-cbc", kAlgTwofish, kSSHModeCBC, 16),
    Cipher("aes256-cbc", kAlgAES256, kSSHModeCBC),
    Cipher("aes192-cbc", kAlgAES192, kSSHModeCBC),
    Cipher("aes128-cbc", kAlgAES128, kSSHModeCBC),
    Cipher("serpent256-cbc", kAlgSerpent, kSSHModeCBC, 32),
    Cipher("serpent192-cbc", kAlgSerpent, kSSHModeCBC, 24),
    Cipher("serpent128-cbc", kAlgSerpent, kSSHModeCBC, 16),
    Cipher("arcfour", kAlgRC4, kSSHModeStream),
    Cipher("idea-cbc", kAlgIDEA, kSSHModeCBC),
    Cipher("cast128-cbc", kAlgCAST128, kSSHModeCBC),
    {"none", 0, 0, 0, 0, 0},
    Cipher("des-cbc", kAlgDES, kSSHModeCBC),
    Cipher("aes128-ctr", kAlgAES128, kSSHModeCTR),
    Cipher("aes192-ctr", kAlgAES192, kSSHModeCTR),
    Cipher("aes256-ctr", kAlgAES256, kSSHModeCTR),
    Cipher("3des-ctr", kAlg3DES, kSSHModeCTR),
    Cipher("blowfish-ctr", kAlgBlowfish, kSSHModeCTR, 32),  // RFC 4344: a 256-bit key
    Cipher("twofish128-ctr", kAlgTwofish, kSSHModeCTR, 16),
    Cipher("twofish192-ctr", kAlgTwofish, kSSHModeCTR, 24),
    Cipher("twofish256-ctr", kAlgTwofish, kSSHModeCTR, 32),
    Cipher("serpent128-ctr", kAlgSerpent, kSSHModeCTR, 16),
    Cipher("serpent192-ctr", kAlgSerpent, kSSHModeCTR, 24),
    Cipher("serpent256-ctr", kAlgSerpent, kSSHModeCTR, 32),
    Cipher("idea-ctr", kAlgIDEA, kSSHModeCTR),
    Cipher("cast128-ctr", kAlgCAST128, kSSHModeCTR),
    Cipher("arcfour128", kAlgRC4, kSSHModeStream, 16, kRfc4345Discard),
    Cipher("arcfour256", kAlgRC4, kSSHModeStream, 32, kRfc4345Discard),
    // Two 256-bit ChaCha20 keys: one for the length field, one for the rest.
    Cipher("chacha20-poly1305@openssh.com", kAlgChaCha20Poly1305, kSSHModeChaChaPoly, 64),
    Cipher("aes128-gcm@openssh.com", kAlgAES128, kSSHModeGCM),  // RFC 5647 as OpenSSH names it
    Cipher("aes256-gcm@openssh.com", kAlgAES256, kSSHModeGCM),
}};

// Indexes 8 and 9 carry the standard HMAC-SHA256 names so that they can be told apart.
constinit const std::array<TSSHMacInfo, kSSHMacCount> kSSHMacs = {{
    Mac("hmac-sha1", kAlgHMACSHA1),
    Mac("hmac-sha1-96", kAlgHMACSHA1, 12),
    Mac("hmac-md5", kAlgHMACMD5),
    Mac("hmac-md5-96", kAlgHMACMD5, 12),
    {"none", 0, 0, 0, false, false},
    Mac("hmac-ripemd160", kAlgHMACRIPEMD160),
    Mac("hmac-ripemd", kAlgHMACRIPEMD160),
    Mac("hmac-ripemd160@openssh.com", kAlgHMACRIPEMD160),
    Mac("hmac-sha2-256", kAlgHMACSHA256),
    Mac("hmac-sha2-256-96", kAlgHMACSHA256, 12),
    Mac("umac-32@openssh.com", kAlgUMAC32),
    Mac("umac-64@openssh.com", kAlgUMAC64),
    Mac("umac-96@openssh.com", kAlgUMAC96),
    Mac("umac-128@openssh.com", kAlgUMAC128),
    Mac("hmac-sha2-512", kAlgHMACSHA512),  // RFC 6668
    // OpenSSH's encrypt-then-MAC forms: the MAC covers the encrypted packet.
    Mac("hmac-sha2-256-etm@openssh.com", kAlgHMACSHA256, 0, kEtm),
    Mac("hmac-sha2-512-etm@openssh.com", kAlgHMACSHA512, 0, kEtm),
    Mac("umac-64-etm@openssh.com", kAlgUMAC64, 0, kEtm),
    Mac("umac-128-etm@openssh.com", kAlgUMAC128, 0, kEtm),
    Mac("hmac-sha1-etm@openssh.com", kAlgHMACSHA1, 0, kEtm),
}};

const std::array<std::string_view, kSSHCompressionCount> kSSHCompressionAlgorithms = {
    "none", "zlib", "zlib@openssh.com"};

}  // namespace pelorin
