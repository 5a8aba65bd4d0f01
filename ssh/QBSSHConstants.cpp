#include "ssh/QBSSHConstants.h"

#include "crypto/AlgorithmIds.h"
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

const std::array<TSSHCipherInfo, kSSHCipherCount> kSSHCiphers = {{
    {"3des-cbc", kAlg3DES, kSSHModeCBC, 24, 8, 0},
    {"blowfish-cbc", kAlgBlowfish, kSSHModeCBC, 16, 8, 0},
    {"twofish256-cbc", kAlgTwofish, kSSHModeCBC, 32, 16, 0},
    {"twofish192-cbc", kAlgTwofish, kSSHModeCBC, 24, 16, 0},
    {"twofish128-cbc", kAlgTwofish, kSSHModeCBC, 16, 16, 0},
    {"aes256-cbc", kAlgAES256, kSSHModeCBC, 32, 16, 0},
    {"aes192-cbc", kAlgAES192, kSSHModeCBC, 24, 16, 0},
    {"aes128-cbc", kAlgAES128, kSSHModeCBC, 16, 16, 0},
    {"serpent256-cbc", kAlgSerpent, kSSHModeCBC, 32, 16, 0},
    {"serpent192-cbc", kAlgSerpent, kSSHModeCBC, 24, 16, 0},
    {"serpent128-cbc", kAlgSerpent, kSSHModeCBC, 16, 16, 0},
    {"arcfour", kAlgRC4, kSSHModeStream, 16, 8, 0},
    {"idea-cbc", kAlgIDEA, kSSHModeCBC, 16, 8, 0},
    {"cast128-cbc", kAlgCAST128, kSSHModeCBC, 16, 8, 0},
    {"none", 0, 0, 0, 0, 0},
    {"des-cbc", kAlgDES, kSSHModeCBC, 8, 8, 0},
    {"aes128-ctr", kAlgAES128, kSSHModeCTR, 16, 16, 0},
    {"aes192-ctr", kAlgAES192, kSSHModeCTR, 24, 16, 0},
    {"aes256-ctr", kAlgAES256, kSSHModeCTR, 32, 16, 0},
    {"3des-ctr", kAlg3DES, kSSHModeCTR, 24, 8, 0},
    {"blowfish-ctr", kAlgBlowfish, kSSHModeCTR, 32, 8, 0},  // RFC 4344: a 256-bit key
    {"twofish128-ctr", kAlgTwofish, kSSHModeCTR, 16, 16, 0},
    {"twofish192-ctr", kAlgTwofish, kSSHModeCTR, 24, 16, 0},
    {"twofish256-ctr", kAlgTwofish, kSSHModeCTR, 32, 16, 0},
    {"serpent128-ctr", kAlgSerpent, kSSHModeCTR, 16, 16, 0},
    {"serpent192-ctr", kAlgSerpent, kSSHModeCTR, 24, 16, 0},
    {"serpent256-ctr", kAlgSerpent, kSSHModeCTR, 32, 16, 0},
    {"idea-ctr", kAlgIDEA, kSSHModeCTR, 16, 8, 0},
    {"cast128-ctr", kAlgCAST128, kSSHModeCTR, 16, 8, 0},
    {"arcfour128", kAlgRC4, kSSHModeStream, 16, 8, 1536},
    {"arcfour256", kAlgRC4, kSSHModeStream, 32, 8, 1536},
    {"chacha20-poly1305@openssh.com", kAlgChaCha20Poly1305, kSSHModeChaChaPoly, 64, 8, 0},
    {"aes128-gcm@openssh.com", kAlgAES128, kSSHModeGCM, 16, 16, 0},  // RFC 5647 as OpenSSH names it
    {"aes256-gcm@openssh.com", kAlgAES256, kSSHModeGCM, 32, 16, 0},
}};

// Indexes 8 and 9 carry the standard HMAC-SHA256 names so that they can be told apart.
const std::array<TSSHMacInfo, kSSHMacCount> kSSHMacs = {{
    {"hmac-sha1", kAlgHMACSHA1, 20, 20, false, false},
    {"hmac-sha1-96", kAlgHMACSHA1, 20, 12, false, false},
    {"hmac-md5", kAlgHMACMD5, 16, 16, false, false},
    {"hmac-md5-96", kAlgHMACMD5, 16, 12, false, false},
    {"none", 0, 0, 0, false, false},
    {"hmac-ripemd160", kAlgHMACRIPEMD160, 20, 20, false, false},
    {"hmac-ripemd", kAlgHMACRIPEMD160, 20, 20, false, false},
    {"hmac-ripemd160@openssh.com", kAlgHMACRIPEMD160, 20, 20, false, false},
    {"hmac-sha2-256", kAlgHMACSHA256, 32, 32, false, false},
    {"hmac-sha2-256-96", kAlgHMACSHA256, 32, 12, false, false},
    {"umac-32@openssh.com", kAlgUMAC32, 16, 4, true, false},
    {"umac-64@openssh.com", kAlgUMAC64, 16, 8, true, false},
    {"umac-96@openssh.com", kAlgUMAC96, 16, 12, true, false},
    {"umac-128@openssh.com", kAlgUMAC128, 16, 16, true, false},
    {"hmac-sha2-512", kAlgHMACSHA512, 64, 64, false, false},  // RFC 6668
    {"hmac-sha2-256-etm@openssh.com", kAlgHMACSHA256, 32, 32, false, true},
    {"hmac-sha2-512-etm@openssh.com", kAlgHMACSHA512, 64, 64, false, true},
    {"umac-64-etm@openssh.com", kAlgUMAC64, 16, 8, true, true},
    {"umac-128-etm@openssh.com", kAlgUMAC128, 16, 16, true, true},
    {"hmac-sha1-etm@openssh.com", kAlgHMACSHA1, 20, 20, false, true},
}};

const std::array<std::string_view, kSSHCompressionCount> kSSHCompressionAlgorithms = {
    "none", "zlib", "zlib@openssh.com"};

}  // namespace pelorin
