#include "crypto/provider/BuiltInBlockCiphers.h"

#include "core/Error.h"
#include "crypto/AlgorithmIds.h"
#include "crypto/CryptoErrors.h"
#include "crypto/provider/BuiltInAeadCiphers.h"

namespace pelorin {
namespace {

bool Key16_24_32(std::size_t n) { return n == 16 || n == 24 || n == 32; }
bool KeyBlowfish(std::size_t n) { return n >= 4 && n <= 56; }
bool Key16(std::size_t n) { return n == 16; }
bool Key8(std::size_t n) { return n == 8; }
bool Key24(std::size_t n) { return n == 24; }

void RequireOwned(const TKvSymmetricCipherClass& cls, int algorithm) {
  if (!cls.owns(algorithm)) throw EKvSymmetricCryptoError(Format(msg::kUnsupportedAlgorithmNum, algorithm));
}

template <class Engine>
std::unique_ptr<TKvBuiltInSymmetricCrypto> Create(int algorithm, int mode) {
  RequireOwned(Engine::kClass, algorithm);
  return std::make_unique<Engine>(algorithm, mode);
}

int AesKeySize(int algorithm) { return algorithm == kAlgAES192 ? 24 : algorithm == kAlgAES256 ? 32 : 16; }
int TwofishKeySize(int algorithm) {
  return algorithm == kAlgTwofish192 ? 24 : algorithm == kAlgTwofish256 ? 32 : 16;
}
int SerpentKeySize(int algorithm) {
  return algorithm == kAlgSerpent192 ? 24 : algorithm == kAlgSerpent256 ? 32 : 16;
}
bool IsTwofishFixed(int a) { return a >= kAlgTwofish128 && a <= kAlgTwofish256; }
bool IsSerpentFixed(int a) { return a >= kAlgSerpent128 && a <= kAlgSerpent256; }

}  // namespace

const TKvSymmetricCipherClass TKvBuiltInAESSymmetricCrypto::kClass = {
    "AES", [](int a) { return a >= kAlgAES128 && a <= kAlgAES256; }, AesKeySize, [](int) { return 16; },
    [](int algorithm, int mode) -> std::unique_ptr<TKvBuiltInSymmetricCrypto> {
      if (mode == kEngineModeGCM) {  // the AEAD engine; the other modes are the block engine's
        RequireOwned(TKvBuiltInAESSymmetricCrypto::kClass, algorithm);
        return std::make_unique<TKvBuiltInAeadSymmetricCrypto>(algorithm, mode);
      }
      return Create<TKvBuiltInAESSymmetricCrypto>(algorithm, mode);
    }};
TKvBuiltInAESSymmetricCrypto::TKvBuiltInAESSymmetricCrypto(int algorithm, int mode)
    : TKvBuiltInBlockSymmetricCrypto(algorithm, mode, 16, static_cast<std::size_t>(AesKeySize(algorithm)),
                                     Key16_24_32, cipher::NewAes) {}

const TKvSymmetricCipherClass TKvBuiltInBlowfishSymmetricCrypto::kClass = {
    "Blowfish", [](int a) { return a == kAlgBlowfish; }, [](int) { return 16; }, [](int) { return 8; },
    Create<TKvBuiltInBlowfishSymmetricCrypto>};
TKvBuiltInBlowfishSymmetricCrypto::TKvBuiltInBlowfishSymmetricCrypto(int algorithm, int mode)
    : TKvBuiltInBlockSymmetricCrypto(algorithm, mode, 8, 0, KeyBlowfish, cipher::NewBlowfish) {}

const TKvSymmetricCipherClass TKvBuiltInTwofishSymmetricCrypto::kClass = {
    "Twofish", [](int a) { return a == kAlgTwofish || IsTwofishFixed(a); }, TwofishKeySize, [](int) { return 16; },
    Create<TKvBuiltInTwofishSymmetricCrypto>};
TKvBuiltInTwofishSymmetricCrypto::TKvBuiltInTwofishSymmetricCrypto(int algorithm, int mode)
    : TKvBuiltInBlockSymmetricCrypto(algorithm, mode, 16,
                                     IsTwofishFixed(algorithm) ? static_cast<std::size_t>(TwofishKeySize(algorithm)) : 0,
                                     Key16_24_32, cipher::NewTwofish) {}

const TKvSymmetricCipherClass TKvBuiltInCAST128SymmetricCrypto::kClass = {
    "CAST-128", [](int a) { return a == kAlgCAST128; }, [](int) { return 16; }, [](int) { return 8; },
    Create<TKvBuiltInCAST128SymmetricCrypto>};
TKvBuiltInCAST128SymmetricCrypto::TKvBuiltInCAST128SymmetricCrypto(int algorithm, int mode)
    : TKvBuiltInBlockSymmetricCrypto(algorithm, mode, 8, 0, Key16, cipher::NewCast128) {}

const TKvSymmetricCipherClass TKvBuiltInDESSymmetricCrypto::kClass = {
    "DES", [](int a) { return a == kAlgDES; }, [](int) { return 8; }, [](int) { return 8; },
    Create<TKvBuiltInDESSymmetricCrypto>};
TKvBuiltInDESSymmetricCrypto::TKvBuiltInDESSymmetricCrypto(int algorithm, int mode)
    : TKvBuiltInBlockSymmetricCrypto(algorithm, mode, 8, 0, Key8, cipher::NewDes) {}

const TKvSymmetricCipherClass TKvBuiltIn3DESSymmetricCrypto::kClass = {
    "Triple DES", [](int a) { return a == kAlg3DES; }, [](int) { return 24; }, [](int) { return 8; },
    Create<TKvBuiltIn3DESSymmetricCrypto>};
TKvBuiltIn3DESSymmetricCrypto::TKvBuiltIn3DESSymmetricCrypto(int algorithm, int mode)
    : TKvBuiltInBlockSymmetricCrypto(algorithm, mode, 8, 0, Key24, cipher::NewTripleDes) {}

const TKvSymmetricCipherClass TKvBuiltInSerpentSymmetricCrypto::kClass = {
    "Serpent", [](int a) { return a == kAlgSerpent || IsSerpentFixed(a); }, SerpentKeySize, [](int) { return 16; },
    Create<TKvBuiltInSerpentSymmetricCrypto>};
TKvBuiltInSerpentSymmetricCrypto::TKvBuiltInSerpentSymmetricCrypto(int algorithm, int mode)
    : TKvBuiltInBlockSymmetricCrypto(algorithm, mode, 16,
                                     IsSerpentFixed(algorithm) ? static_cast<std::size_t>(SerpentKeySize(algorithm)) : 0,
                                     Key16_24_32, cipher::NewSerpent) {}

}  // namespace pelorin
