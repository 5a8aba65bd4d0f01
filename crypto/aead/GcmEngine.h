#pragma once
// The two halves of GCM that differ between the processor's instructions and portable code:
// the AES counter stream with a 32-bit increment, and GHASH. AesGcm.cpp builds the mode
// (J0, lengths block, tag) on top of one engine.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace pelorin::aead::detail {

class GcmEngine {
 public:
  virtual ~GcmEngine() = default;
  // E(K, block).
  virtual void EncryptBlock(const std::uint8_t* in, std::uint8_t* out) const = 0;
  // XORs the keystream of counter, inc32(counter), ... into in -> out (in place allowed,
  // any length; the last block may be partial).
  virtual void CtrXor(const std::uint8_t* counter, const std::uint8_t* in, std::uint8_t* out,
                      std::size_t length) const = 0;
  // y = GHASH_H over the data, a partial last block padded with zeros.
  virtual void Ghash(std::uint8_t* y, const std::uint8_t* data, std::size_t length) const = 0;
};

// AES (portable table code) with constant-time GHASH on integer multiplications.
std::unique_ptr<GcmEngine> NewGcmEnginePortable(std::span<const std::uint8_t> key);
// AES-NI with PCLMULQDQ GHASH, eight blocks per step; only when GcmClmulAvailable().
std::unique_ptr<GcmEngine> NewGcmEngineClmul(std::span<const std::uint8_t> key);
bool GcmClmulAvailable();
// VAES and VPCLMULQDQ on 512-bit registers, sixteen blocks per step; only when GcmVaesAvailable().
std::unique_ptr<GcmEngine> NewGcmEngineVaes(std::span<const std::uint8_t> key);
bool GcmVaesAvailable();

// Portable carry-less arithmetic, shared with the tests of the hardware path.
// The product of two field elements in GCM's bit order (x, y and the result as 16 bytes).
void GfMultiplyPortable(const std::uint8_t* x, const std::uint8_t* y, std::uint8_t* out);

}  // namespace pelorin::aead::detail
