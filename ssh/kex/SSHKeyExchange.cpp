/*
 * Provides the arithmetic behind the methods. It holds the four fixed Diffie-Hellman groups, the
 * check of a server-chosen group, and TSSHDiffieHellman (a random x, e = g^x mod p and K = f^x mod
 * p). It also holds the exchange-hash builders, the secret of the RSA exchange and the derivation
 * of the six session keys from K, H and the session identifier. Each hash builder starts from V_C,
 * V_S, I_C, I_S and K_S, appends the method's fields in its standard's order and ends with K,
 * which is why K arrives already encoded as an mpint.
 */
#include "ssh/kex/SSHKeyExchange.h"

#include <exception>

#include "crypto/random/Random.h"
#include "ssh/keys/SSHPublicKeyMath.h"
#include "ssh/wire/WireEncoding.h"

namespace pelorin {

namespace {

// RFC 2409 section 6.2 and RFC 3526 section 3.
constexpr std::string_view kOakleyGroup2Hex =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF";
constexpr std::string_view kModpGroup14Hex =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
    "15728E5A8AACAA68FFFFFFFFFFFFFFFF";

// RFC 3526 sections 5 and 7 (4096 and 8192 bits), for RFC 8268.
constexpr std::string_view kModpGroup16Hex =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
    "15728E5A8AAAC42DAD33170D04507A33A85521ABDF1CBA64ECFB850458DBEF0A8AEA71575D060C7DB3970F85A6E1E4C7"
    "ABF5AE8CDB0933D71E8C94E04A25619DCEE3D2261AD2EE6BF12FFA06D98A0864D87602733EC86A64521F2B18177B200C"
    "BBE117577A615D6C770988C0BAD946E208E24FA074E5AB3143DB5BFCE0FD108E4B82D120A92108011A723C12A787E6D7"
    "88719A10BDBA5B2699C327186AF4E23C1A946834B6150BDA2583E9CA2AD44CE8DBBBC2DB04DE8EF92E8EFC141FBECAA6"
    "287C59474E6BC05D99B2964FA090C3A2233BA186515BE7ED1F612970CEE2D7AFB81BDD762170481CD0069127D5B05AA9"
    "93B4EA988D8FDDC186FFB7DC90A6C08F4DF435C934063199FFFFFFFFFFFFFFFF";
constexpr std::string_view kModpGroup18Hex =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
    "15728E5A8AAAC42DAD33170D04507A33A85521ABDF1CBA64ECFB850458DBEF0A8AEA71575D060C7DB3970F85A6E1E4C7"
    "ABF5AE8CDB0933D71E8C94E04A25619DCEE3D2261AD2EE6BF12FFA06D98A0864D87602733EC86A64521F2B18177B200C"
    "BBE117577A615D6C770988C0BAD946E208E24FA074E5AB3143DB5BFCE0FD108E4B82D120A92108011A723C12A787E6D7"
    "88719A10BDBA5B2699C327186AF4E23C1A946834B6150BDA2583E9CA2AD44CE8DBBBC2DB04DE8EF92E8EFC141FBECAA6"
    "287C59474E6BC05D99B2964FA090C3A2233BA186515BE7ED1F612970CEE2D7AFB81BDD762170481CD0069127D5B05AA9"
    "93B4EA988D8FDDC186FFB7DC90A6C08F4DF435C93402849236C3FAB4D27C7026C1D4DCB2602646DEC9751E763DBA37BD"
    "F8FF9406AD9E530EE5DB382F413001AEB06A53ED9027D831179727B0865A8918DA3EDBEBCF9B14ED44CE6CBACED4BB1B"
    "DB7F1447E6CC254B332051512BD7AF426FB8F401378CD2BF5983CA01C64B92ECF032EA15D1721D03F482D7CE6E74FEF6"
    "D55E702F46980C82B5A84031900B1C9E59E7C97FBEC7E8F323A97A7E36CC88BE0F1D45B7FF585AC54BD407B22B4154AA"
    "CC8F6D7EBF48E1D814CC5ED20F8037E0A79715EEF29BE32806A1D58BB7C5DA76F550AA3D8A1FBFF0EB19CCB1A313D55C"
    "DA56C9EC2EF29632387FE8D76E3C0468043E8F663F4860EE12BF2D5B0B7474D6E694F91E6DBE115974A3926F12FEE5E4"
    "38777CB6A932DF8CD8BEC4D073B931BA3BC832B68D9DD300741FA7BF8AFC47ED2576F6936BA424663AAB639C5AE4F568"
    "3423B4742BF1C978238F16CBE39D652DE3FDB8BEFC848AD922222E04A4037C0713EB57A81A23F0C73473FC646CEA306B"
    "4BCBC8862F8385DDFA9D4B7FA2C087E879683303ED5BDD3A062B3CF5B3A278A66D2A13F83F44F82DDF310EE074AB6A36"
    "4597E899A0255DC164F31CC50846851DF9AB48195DED7EA1B1D510BD7EE74D73FAF36BC31ECFA268359046F4EB879F92"
    "4009438B481C6CD7889A002ED5EE382BC9190DA6FC026E479558E4475677E9AA9E3050E2765694DFC81F56E880B96E71"
    "60C980DD98EDD3DFFFFFFFFFFFFFFFFF";

// Every fixed group has generator 2, a one-byte magnitude; p comes from the hex text.
TSSHDHGroup MakeGroup(std::string_view hex) { return {FromHex(hex), ByteString(1, '\x02')}; }

// 2 <= v <= p - 2.
bool InOpenRange(const TBigInt& v, const TBigInt& p) {
  PBigInt two = BigNew();
  BigAddWord(*two, 1, *two);
  PBigInt top = BigNew();
  // top is p - 2, the upper bound; v passes when the lower bound does not exceed it and it does
  // not exceed top.
  BigSubWord(p, 2, *top);
  return !BigGreater(*two, v) && !BigGreater(v, *top);
}

}  // namespace

// Built once on the first call and kept for the program's life, so TSSHFixedGroupExchange can hold
// the returned reference in group_ for as long as it runs.
const TSSHDHGroup& SSHGroup1() {
  static const TSSHDHGroup group = MakeGroup(kOakleyGroup2Hex);
  return group;
}

const TSSHDHGroup& SSHGroup14() {
  static const TSSHDHGroup group = MakeGroup(kModpGroup14Hex);
  return group;
}

const TSSHDHGroup& SSHGroup16() {
  static const TSSHDHGroup group = MakeGroup(kModpGroup16Hex);
  return group;
}

const TSSHDHGroup& SSHGroup18() {
  static const TSSHDHGroup group = MakeGroup(kModpGroup18Hex);
  return group;
}

TSSHKexOutcome CheckExchangeGroup(std::string_view p, std::string_view g) {
  // Size check first, with kGexMinimumBits and kGexMaximumBits as bounds, so p must fit the range
  // the client asked for. A p with fewer bits than the minimum fails before any big-number work.
  int bits = MagnitudeBits(p);
  if (bits < int(kGexMinimumBits) || bits > int(kGexMaximumBits))
    return TSSHKexOutcome::kKeyExchangeFailed;
  PBigInt pp = BigFromMagnitude(p), gg = BigFromMagnitude(g);
  // An even p is refused outright, since a prime modulus above 2 is odd; g must then lie within
  // the open range of p.
  if (BigIsEven(*pp) || !InOpenRange(*gg, *pp)) return TSSHKexOutcome::kKeyExchangeFailed;
  return TSSHKexOutcome::kOk;
}

// ---- Diffie-Hellman -------------------------------------------------------------------------

void TSSHDiffieHellman::Init(std::string_view p, std::string_view g) {
  p_ = BigFromMagnitude(p);
  g_ = BigFromMagnitude(g);
  x_ = BigNew();
  // x's byte count is p's bit count over 32, rounded up: a 2048-bit p gives (2048 + 31) / 32 = 64
  // random bytes, and a 1024-bit p gives 32.
  xBytes_ = std::size_t((MagnitudeBits(p) + 31) / 32);
}

// Draws x, then computes e = g^x mod p; e_ is kept as an unsigned magnitude, which each method
// sends as an mpint.
TSSHDiffieHellman::TSSHDiffieHellman(std::string_view p, std::string_view g) {
  Init(p, g);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // Fuzzing builds only: a fixed short exponent, so that g^x and f^x cost a few dozen
  // multiplications instead of a thousand and the fuzzer spends its time on parsing. With x
  // fixed, e depends on p and g alone: the last group's e is kept, so that the fixed groups
  // (every run's first exchange) skip the power altogether. The same e results either way.
  x_ = BigFromMagnitude(std::string_view("\x5A\xC3\x96\x1E\x2D\x4B\x87\x69", 8));
  struct TLastGroup {
    ByteString p, g, e;
  };
  static thread_local TLastGroup last;
  if (!last.e.empty() && last.p == p && last.g == g) {
    e_ = last.e;
    return;
  }
#else
  PBigInt one = BigNew();
  // x of as many random bytes as p has 32-bit words; x < 2 would make e predictable.
  do {
    BigRandomBytes(*x_, xBytes_);
    BigTrim(*x_);
  } while (!BigGreater(*x_, *one));
#endif
  PBigInt e = BigNew();
  BigModPow(*g_, *x_, *p_, *e);
  e_ = BigToMagnitude(*e);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  last = {ByteString(p), ByteString(g), e_};
#endif
}

// Takes x as given, with no range check, so the same p, g and x always give the same e.
TSSHDiffieHellman::TSSHDiffieHellman(std::string_view p, std::string_view g, std::string_view x) {
  Init(p, g);
  x_ = BigFromMagnitude(x);
  PBigInt e = BigNew();
  BigModPow(*g_, *x_, *p_, *e);
  e_ = BigToMagnitude(*e);
}

// Only x is secret; its limbs are zeroed in place before the big number goes.
TSSHDiffieHellman::~TSSHDiffieHellman() {
  if (x_) {
    for (auto& limb : x_->Limbs) limb = 0;
  }
}

TSSHKexOutcome TSSHDiffieHellman::ComputeSecret(std::string_view f, ByteString& kMpint) const {
  try {
    PBigInt ff = BigFromMagnitude(f);
    // f is checked against p before the power, so a refused f never meets x and leaves kMpint
    // unchanged.
    if (!InOpenRange(*ff, *p_)) return TSSHKexOutcome::kKeyExchangeFailed;
    PBigInt k = BigNew();
    BigModPow(*ff, *x_, *p_, *k);
    ByteString magnitude = BigToMagnitude(*k);
    // K leaves only as an mpint field; the plain magnitude is wiped right after.
    kMpint = WriteMPInt(magnitude);
    SecureWipe(magnitude);
    return TSSHKexOutcome::kOk;
  } catch (const std::exception&) {
    return TSSHKexOutcome::kKeyExchangeFailed;  // an f far beyond any group size
  }
}

// ---- exchange hashes ------------------------------------------------------------------------

TSSHExchangeHash::TSSHExchangeHash(TDigest::Kind hash, const TSSHExchangeTexts& t)
    : hash_(hash),
      data_(WriteString(t.ClientVersion) + WriteString(t.ServerVersion) +
            WriteString(t.ClientKexInit) + WriteString(t.ServerKexInit) + WriteString(t.HostKey)) {}

// Each appender returns the object so the calls chain. H covers the fields in call order, so the
// order of a chain is part of the protocol.
TSSHExchangeHash& TSSHExchangeHash::String(std::string_view bytes) {
  data_ += WriteString(bytes);
  return *this;
}

TSSHExchangeHash& TSSHExchangeHash::MPInt(std::string_view magnitude) {
  data_ += WriteMPInt(magnitude);
  return *this;
}

TSSHExchangeHash& TSSHExchangeHash::UINT32(std::uint32_t value) {
  data_ += WriteUINT32(value);
  return *this;
}

// K is appended as given, since every caller passes it already encoded as an mpint field.
ByteString TSSHExchangeHash::Final(std::string_view kMpint) {
  data_ += kMpint;
  ByteString h = TDigest::Hash(hash_, data_);
  SecureWipe(data_);  // it holds K
  return h;
}

// Fixed group: e, then f, both as mpints, then K.
ByteString FixedGroupExchangeHash(TDigest::Kind hash, const TSSHExchangeTexts& texts,
                                  std::string_view e, std::string_view f, std::string_view kMpint) {
  return TSSHExchangeHash(hash, texts).MPInt(e).MPInt(f).Final(kMpint);
}

// The request's three sizes as uint32, then p, g, e and f as mpints, then K. The sizes must be the
// ones actually sent.
ByteString GroupExchangeHash(TDigest::Kind hash, const TSSHExchangeTexts& texts,
                             std::uint32_t minBits, std::uint32_t preferredBits,
                             std::uint32_t maxBits, std::string_view p, std::string_view g,
                             std::string_view e, std::string_view f, std::string_view kMpint) {
  return TSSHExchangeHash(hash, texts)
      .UINT32(minBits)
      .UINT32(preferredBits)
      .UINT32(maxBits)
      .MPInt(p)
      .MPInt(g)
      .MPInt(e)
      .MPInt(f)
      .Final(kMpint);
}

// Q_C and Q_S go in as strings, not as mpints, then K.
ByteString Curve25519ExchangeHash(TDigest::Kind hash, const TSSHExchangeTexts& texts,
                                  std::string_view clientPublic, std::string_view serverPublic,
                                  std::string_view kMpint) {
  return TSSHExchangeHash(hash, texts).String(clientPublic).String(serverPublic).Final(kMpint);
}

// The transient RSA key blob and the encrypted secret, both as strings, then K.
ByteString RsaExchangeHash(TDigest::Kind hash, const TSSHExchangeTexts& texts,
                           std::string_view transientKey, std::string_view encryptedSecret,
                           std::string_view kMpint) {
  return TSSHExchangeHash(hash, texts).String(transientKey).String(encryptedSecret).Final(kMpint);
}

// ---- RSA key exchange -----------------------------------------------------------------------

std::size_t RsaExchangeSecretBytes(int transientKeyBits, TDigest::Kind hash) {
  // The secret's length leaves room for the OAEP padding. With a 2048-bit key and SHA-256 (256
  // hash bits) it is (2048 - 512 - 49) / 8 - 1 = 184 bytes; with a 1024-bit key and SHA-1 (160
  // bits) it is (1024 - 320 - 49) / 8 - 1 = 80 bytes.
  int hashBits = int(TDigest(hash).DigestSize()) * 8;
  return std::size_t((transientKeyBits - 2 * hashBits - 49) / 8 - 1);
}

TSSHKexOutcome MakeRsaExchangeSecret(std::string_view transientKey, TDigest::Kind hash,
                                     TSSHRsaExchangeSecret& out) {
  TKvSSHKey key;
  // The transient key must parse as a public key and be RSA; anything else counts as a malformed
  // packet, not as a failed exchange.
  if (key.ImportPublicKey("", transientKey) != SSH_KEY_SUCCESS || key.Algorithm != SSH_KEY_RSA)
    return TSSHKexOutcome::kInvalidPacket;
  int bits = MagnitudeBits(key.RSAModulus);
  // SHA-256 demands a modulus of at least 2048 bits and any other hash 1024;
  // ServerKeySizeAcceptable applies its own limit as well.
  int minimum = hash == TDigest::kSHA256 ? 2048 : 1024;
  if (bits < minimum || !ServerKeySizeAcceptable(key)) return TSSHKexOutcome::kInvalidPacket;
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // Fuzzing builds only: the secret and its encryption made for the last transient key are
  // used again for the same key (as a fixed secret and OAEP seed would give), so that the
  // encryption runs once per key and a fuzz target's server decrypts each ciphertext once.
  struct TLastSecret {
    ByteString transientKey;
    TDigest::Kind hash{};
    TSSHRsaExchangeSecret secret;
  };
  static thread_local TLastSecret last;
  if (!last.secret.EncryptedSecret.empty() && last.hash == hash &&
      last.transientKey == transientKey) {
    out = last.secret;
    return TSSHKexOutcome::kOk;
  }
#endif
  // A random secret of the computed length becomes K as an mpint. That mpint form, not the raw
  // bytes, is what gets encrypted, so the server recovers K in exactly the form both sides hash.
  ByteString secret(RsaExchangeSecretBytes(bits, hash), '\0');
  RandomBuffer(secret.data(), secret.size());
  out.KMpint = WriteMPInt(secret);
  SecureWipe(secret);
  try {
    out.EncryptedSecret = EncryptRsaOaep(key.RSAModulus, key.RSAExponent, out.KMpint, hash);
  } catch (const std::exception&) {
    return TSSHKexOutcome::kInvalidPacket;  // a key the arithmetic refuses (even or oversized
                                            // modulus)
  }
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  last = {ByteString(transientKey), hash, out};
#endif
  return TSSHKexOutcome::kOk;
}

// ---- key derivation -------------------------------------------------------------------------

ByteString DeriveSessionKey(TDigest::Kind hash, std::string_view kMpint, std::string_view h,
                            char letter, std::string_view sessionId, std::size_t length) {
  // A zero length returns an empty key without hashing. Lengths of zero come, for example, for the
  // MAC keys of an authenticated cipher.
  ByteString key;
  if (length == 0) return key;
  TDigest digest(hash);
  digest.Update(kMpint);
  digest.Update(h);
  digest.Update(&letter, 1);
  digest.Update(sessionId);
  // The first block hashes K, H, the letter and the session identifier; each further block hashes
  // K, H and every key byte produced so far, and the key is then cut to length. With SHA-1 (20
  // bytes) and a 32-byte key: 20 bytes, then 40, cut to 32.
  key = digest.Final();
  while (key.size() < length) {
    digest.Update(kMpint);
    digest.Update(h);
    digest.Update(key);
    key += digest.Final();
  }
  key.resize(length);
  return key;
}

// Wipes all six keys, so a TSSHSessionKeys on the stack leaves no key material behind when it
// goes.
TSSHSessionKeys::~TSSHSessionKeys() {
  for (ByteString* k : {&IVClientToServer, &IVServerToClient, &KeyClientToServer,
                        &KeyServerToClient, &MacClientToServer, &MacServerToClient})
    SecureWipe(*k);
}

void DeriveSessionKeys(TDigest::Kind hash, std::string_view kMpint, std::string_view h,
                       std::string_view sessionId, const TSSHKeyLengths& lengths,
                       TSSHSessionKeys& keys) {
  // Letters A to F select the IV, the key and the MAC key, client to server then server to client,
  // each with its own length from lengths.
  keys.IVClientToServer =
      DeriveSessionKey(hash, kMpint, h, 'A', sessionId, lengths.IVClientToServer);
  keys.IVServerToClient =
      DeriveSessionKey(hash, kMpint, h, 'B', sessionId, lengths.IVServerToClient);
  keys.KeyClientToServer =
      DeriveSessionKey(hash, kMpint, h, 'C', sessionId, lengths.KeyClientToServer);
  keys.KeyServerToClient =
      DeriveSessionKey(hash, kMpint, h, 'D', sessionId, lengths.KeyServerToClient);
  keys.MacClientToServer =
      DeriveSessionKey(hash, kMpint, h, 'E', sessionId, lengths.MacClientToServer);
  keys.MacServerToClient =
      DeriveSessionKey(hash, kMpint, h, 'F', sessionId, lengths.MacServerToClient);
}

}  // namespace pelorin
