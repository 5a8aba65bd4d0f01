/*
 * Plays the server side of a Diffie-Hellman exchange for tests. Both reply methods funnel into
 * Reply, which reads the client's e and computes K and the server's f. It then builds the exchange
 * hash H over the client's recorded version strings, KEXINITs and K_S, signs H with the host key
 * and applies any requested faults. K and H are kept in the object, so SessionKeys derives from
 * whichever Reply ran last and must follow it. The host key is held by reference and must outlive
 * the object.
 */
#include "tests/ssh/peer/ScriptedKeyExchange.h"

#include <stdexcept>

#include "ssh/keys/SSHKeySignature.h"
#include "ssh/wire/WireEncoding.h"

namespace pelorin::testing {

ByteString TScriptedServerKex::FixedGroupReply(const TKvSSHClient& client,
                                               std::string_view kexdhInit, const TSSHDHGroup& group,
                                               const TScriptedReplyFaults& faults) {
  return Reply(SSH_MSG_KEXDH_REPLY, client, kexdhInit, group, false, faults);
}

// The flag passed here makes Reply use the group-exchange hash, which also covers the minimum,
// preferred and maximum sizes and p and g.
ByteString TScriptedServerKex::GroupExchangeReply(const TKvSSHClient& client,
                                                  std::string_view gexInit,
                                                  const TSSHDHGroup& group,
                                                  const TScriptedReplyFaults& faults) {
  return Reply(SSH_MSG_KEX_DH_GEX_REPLY, client, gexInit, group, true, faults);
}

// SSH_MSG_KEX_DH_GEX_GROUP shares message number 31 with SSH_MSG_KEXDH_REPLY, so the fixed-group
// constant gives the right type byte.
ByteString TScriptedServerKex::GroupMessage(std::string_view p, std::string_view g) {
  return ByteString(1, char(SSH_MSG_KEXDH_REPLY)) + WriteMPInt(p) + WriteMPInt(g);
}

ByteString TScriptedServerKex::Reply(std::uint8_t message, const TKvSSHClient& client,
                                     std::string_view init, const TSSHDHGroup& group,
                                     bool groupExchange, const TScriptedReplyFaults& faults) {
  // substr(1) skips the message type byte; e is the only field read.
  TSSHWireReader reader(init.substr(1));
  const ByteString e = reader.MPInt();
  TSSHDiffieHellman server(group.P, group.G);  // our y and f = g^y mod p
  // An e the DH object rejects throws here rather than producing a reply.
  if (server.ComputeSecret(e, k_) != TSSHKexOutcome::kOk)
    throw std::runtime_error("client e out of range");
  // A faulty f or K_S replaces what is both sent and hashed, while K still comes from the server's
  // own y, so a spoiled f leaves the client with a different K and H.
  const ByteString f = faults.f.value_or(server.E());
  const ByteString hostKey = faults.hostKeyBlob.value_or(hostKey_.EncodePublicKey());
  const TSSHExchangeTexts texts{client.ClientVersionString(), client.ServerVersionString(),
                                client.ClientKexInit(), client.ServerKexInit(), hostKey};
  // The hash follows the client's negotiated method: SHA-256 when it chose a SHA-256 exchange,
  // SHA-1 otherwise.
  const TDigest::Kind hash = client.Negotiated().KexHashSHA256 ? TDigest::kSHA256 : TDigest::kSHA1;
  h_ = groupExchange ? GroupExchangeHash(hash, texts, kGexMinimumBits, kGexPreferredBits,
                                         kGexMaximumBits, group.P, group.G, e, f, k_)
                     : FixedGroupExchangeHash(hash, texts, e, f, k_);
  ByteString signature = MakeSSHSignature(hostKey_, h_);
  // Keeping the last 40 bytes drops the algorithm name and length prefixes of a DSA blob, leaving
  // bare r || s; the signature callback then edits whatever is left.
  if (faults.bareDsaSignature) signature = signature.substr(signature.size() - 40);
  if (faults.signature) faults.signature(signature);
  return ByteString(1, char(message)) + WriteString(hostKey) + WriteMPInt(f) +
         WriteString(signature);
}

void TScriptedServerKex::SessionKeys(const TKvSSHClient& client, std::string_view sessionId,
                                     TSSHDirectionKeys& c2s, TSSHDirectionKeys& s2c) const {
  const TSSHNegotiatedAlgorithms& n = client.Negotiated();
  // Out entries size the client-to-server keys and In entries the server-to-client ones, each
  // looked up in the algorithm tables by the negotiated index.
  const auto& co = kSSHCiphers[std::size_t(n.CipherOut)];
  const auto& ci = kSSHCiphers[std::size_t(n.CipherIn)];
  const TSSHKeyLengths lengths{std::size_t(co.blockLength),
                               std::size_t(ci.blockLength),
                               std::size_t(co.keyLength),
                               std::size_t(ci.keyLength),
                               std::size_t(kSSHMacs[std::size_t(n.MacOut)].keyLength),
                               std::size_t(kSSHMacs[std::size_t(n.MacIn)].keyLength)};
  TSSHSessionKeys keys;
  // Uses the same hash kind as the exchange hash, with the K and H stored by the last Reply.
  DeriveSessionKeys(n.KexHashSHA256 ? TDigest::kSHA256 : TDigest::kSHA1, k_, h_, sessionId, lengths,
                    keys);
  c2s = {keys.KeyClientToServer, keys.IVClientToServer, keys.MacClientToServer};
  s2c = {keys.KeyServerToClient, keys.IVServerToClient, keys.MacServerToClient};
}

}  // namespace pelorin::testing
