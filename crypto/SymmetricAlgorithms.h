#pragma once
// One descriptor per symmetric algorithm: its name, identifier, the key lengths its engine
// accepts, its block length, the modes it runs in and how the built-in provider makes its
// engine. The provider's cipher registry, the SSH cipher table, kvcrypt and the tests all
// read these rows; nothing else repeats an algorithm's key or block sizes.
//
// The table is constexpr so that tables built from it (the SSH cipher table) are constant
// too. Adding a cipher: its primitive in crypto/cipher/, one row here, one vector file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "crypto/AlgorithmIds.h"
#include "crypto/CipherMode.h"
#include "crypto/cipher/BlockCipher.h"

namespace pelorin {

class TKvBuiltInSymmetricCrypto;
struct TKvSymmetricAlgorithm;

// Key lengths in bytes: min, min + step, ..., max.
struct TKvKeySizes {
  std::size_t min, max, step = 1;
  constexpr bool Allows(std::size_t n) const {
    return n >= min && n <= max && (n - min) % step == 0;
  }
};

// Makes the engine of the built-in provider for one algorithm and one of its modes.
using TKvSymmetricEngineFactory =
    std::unique_ptr<TKvBuiltInSymmetricCrypto> (*)(const TKvSymmetricAlgorithm&, TKvCipherMode);
// Keys a block-cipher primitive (std::invalid_argument for a length it cannot take).
using TKvBlockPrimitive =
    std::unique_ptr<cipher::BlockCipher> (*)(std::span<const std::uint8_t> key);

struct TKvSymmetricAlgorithm {
  std::string_view name;
  int id;                      // crypto algorithm identifier
  TKvKeySizes keySizes;        // what the engine accepts
  std::size_t defaultKeySize;  // bytes ("default-key-size")
  std::size_t blockSize;       // bytes; 0 for stream ciphers
  TKvCipherModeSet modes;
  TKvSymmetricEngineFactory engine;  // null: described, but the built-in provider has no engine
  TKvBlockPrimitive primitive = nullptr;  // block ciphers
};

// The engine factories of the built-in provider (crypto/provider).
std::unique_ptr<TKvBuiltInSymmetricCrypto> NewBuiltInBlockEngine(const TKvSymmetricAlgorithm&,
                                                                 TKvCipherMode);
std::unique_ptr<TKvBuiltInSymmetricCrypto> NewBuiltInAeadEngine(const TKvSymmetricAlgorithm&,
                                                                TKvCipherMode);
std::unique_ptr<TKvBuiltInSymmetricCrypto> NewBuiltInRC4Engine(const TKvSymmetricAlgorithm&,
                                                               TKvCipherMode);
std::unique_ptr<TKvBuiltInSymmetricCrypto> NewBuiltInIdentityEngine(const TKvSymmetricAlgorithm&,
                                                                    TKvCipherMode);

namespace symmetric_algorithm_detail {
using M = TKvCipherMode;
inline constexpr TKvCipherModeSet kBlockModes = {M::kECB, M::kCBC, M::kCTR, M::kCFB};
inline constexpr TKvCipherModeSet kAesModes = {M::kECB, M::kCBC, M::kCTR, M::kCFB, M::kGCM};
inline constexpr TKvCipherModeSet kStreamModes = {M::kDefault};
inline constexpr TKvCipherModeSet kAeadModes = {M::kDefault, M::kGCM};
inline constexpr TKvKeySizes k128_192_256 = {16, 32, 8};
}  // namespace symmetric_algorithm_detail

// In the built-in provider's registration order. AES in GCM mode and ChaCha20-Poly1305 get
// the AEAD engine (ChaCha20-Poly1305 also takes GCM as "the AEAD mode").
// One row per algorithm, unwrapped:
// clang-format off
inline constexpr auto kSymmetricAlgorithms = [] {
  using namespace symmetric_algorithm_detail;
  constexpr auto kBlock = NewBuiltInBlockEngine;
  return std::array<TKvSymmetricAlgorithm, 19>{{
      // name, id, key lengths, default key, block, modes, engine, primitive
      {"AES-128", kAlgAES128, {16, 16}, 16, 16, kAesModes, kBlock, cipher::NewAes},
      {"AES-192", kAlgAES192, {24, 24}, 24, 16, kAesModes, kBlock, cipher::NewAes},
      {"AES-256", kAlgAES256, {32, 32}, 32, 16, kAesModes, kBlock, cipher::NewAes},
      {"Identity", kAlgIdentity, {0, SIZE_MAX}, 0, 0, kStreamModes, NewBuiltInIdentityEngine},
      {"Blowfish", kAlgBlowfish, {4, 56}, 16, 8, kBlockModes, kBlock, cipher::NewBlowfish},
      {"Twofish", kAlgTwofish, k128_192_256, 16, 16, kBlockModes, kBlock, cipher::NewTwofish},
      {"Twofish-128", kAlgTwofish128, {16, 16}, 16, 16, kBlockModes, kBlock, cipher::NewTwofish},
      {"Twofish-192", kAlgTwofish192, {24, 24}, 24, 16, kBlockModes, kBlock, cipher::NewTwofish},
      {"Twofish-256", kAlgTwofish256, {32, 32}, 32, 16, kBlockModes, kBlock, cipher::NewTwofish},
      {"CAST-128", kAlgCAST128, {16, 16}, 16, 8, kBlockModes, kBlock, cipher::NewCast128},
      {"RC4", kAlgRC4, {1, 32}, 16, 0, kStreamModes, NewBuiltInRC4Engine},
      {"DES", kAlgDES, {8, 8}, 8, 8, kBlockModes, kBlock, cipher::NewDes},
      {"Triple DES", kAlg3DES, {24, 24}, 24, 8, kBlockModes, kBlock, cipher::NewTripleDes},
      {"Serpent", kAlgSerpent, k128_192_256, 16, 16, kBlockModes, kBlock, cipher::NewSerpent},
      {"Serpent-128", kAlgSerpent128, {16, 16}, 16, 16, kBlockModes, kBlock, cipher::NewSerpent},
      {"Serpent-192", kAlgSerpent192, {24, 24}, 24, 16, kBlockModes, kBlock, cipher::NewSerpent},
      {"Serpent-256", kAlgSerpent256, {32, 32}, 32, 16, kBlockModes, kBlock, cipher::NewSerpent},
      {"ChaCha20-Poly1305", kAlgChaCha20Poly1305, {32, 32}, 32, 0, kAeadModes, NewBuiltInAeadEngine},
      // Named by SSH ("idea-cbc", "idea-ctr") but without an engine: never offered.
      {"IDEA", kAlgIDEA, {16, 16}, 16, 8, kBlockModes, nullptr},
  }};
}();
// clang-format on

// The descriptor of `id`, or null.
constexpr const TKvSymmetricAlgorithm* FindSymmetricAlgorithm(int id) {
  for (const TKvSymmetricAlgorithm& a : kSymmetricAlgorithms)
    if (a.id == id) return &a;
  return nullptr;
}

}  // namespace pelorin
