#pragma once
// Signing with a client key, as public-key and host-based authentication need it: the key
// material built from a TKvSSHKey's components, and the SSH signature blob ("ssh-rsa":
// RSASSA-PKCS1-v1_5 with SHA-1; "ssh-dss": DSA with SHA-1 as 40 bytes r || s).
#include <memory>
#include <string_view>

#include "core/ByteString.h"
#include "ssh/keys/QBSSHKeyStorage.h"

namespace pelorin {

// RSA or DSA key material holding the key's numbers (the private ones when IsPrivate; for RSA
// also the primes from PrivateKeyDER). Raises EKvSSHError "Unsupported key algorithm" for a
// key without an algorithm.
std::unique_ptr<TKvPublicKeyMaterial> BuildKeyMaterial(
    const TKvSSHKey& key, TKvCustomCryptoProviderManager* manager = nullptr);

// string algorithm name, string signature over `data`. Uses the key's KeyMaterial when set,
// otherwise material built from its components. Raises EKvSSHError "Key has no private part"
// for a public key.
// `rsaAlgorithm` picks the RSA hash: "ssh-rsa" SHA-1, "rsa-sha2-256" / "rsa-sha2-512" (RFC 8332).
// Ed25519 keys sign as "ssh-ed25519" (RFC 8709).
ByteString MakeSSHSignature(const TKvSSHKey& key, std::string_view data,
                            std::string_view rsaAlgorithm = "ssh-rsa");

}  // namespace pelorin
