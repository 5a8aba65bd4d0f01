#pragma once
// TMontgomery: the fast kernel behind BigModPow and the prime test. The 32-bit limbs of a
// number are read pairwise as 64-bit words (the product of two words fits the compiler's
// 128-bit integer), so one Montgomery product costs a quarter of the 32-bit multiplications.
// R = 2^(64·words); values in Montgomery form are x·R mod m, always below m.
#include <array>
#include <cstdint>
#include <vector>

#include "crypto/bigint/BigInt.h"

namespace pelorin::bigint_detail {

__extension__ using UInt128 = unsigned __int128;

inline constexpr int kMaxWords = kBigIntLimbs / 2;

// Asks the caller's cancel callback; no callback never cancels.
struct TCancelCheck {
  TBigCancelCallback callback = nullptr;
  void* context1 = nullptr;
  void* context2 = nullptr;
  bool Canceled() const { return callback != nullptr && callback(context1, context2); }
};

class TMontgomery {
 public:
  using Words = std::array<std::uint64_t, kMaxWords>;

  // modulus: odd and greater than one.
  explicit TMontgomery(const TBigInt& modulus);

  int Size() const { return n_; }
  const Words& Modulus() const { return m_; }
  const Words& One() const { return one_; }  // 1 in Montgomery form (R mod m)

  // out = a·b/R mod m; out may alias a or b.
  void Mul(const std::uint64_t* a, const std::uint64_t* b, std::uint64_t* out) const;
  void Sqr(const std::uint64_t* a, std::uint64_t* out) const;
  void ToMont(const std::uint64_t* a, std::uint64_t* out) const { Mul(a, rr_.data(), out); }
  void FromMont(const std::uint64_t* a, std::uint64_t* out) const;

  // Reads n (which must be below m) as Size() words, and writes words back as a trimmed number.
  void Load(const TBigInt& n, std::uint64_t* out) const;
  void Store(const std::uint64_t* a, TBigInt& out) const;

  // out = base^exponent in Montgomery form (base in Montgomery form). Sliding windows; the
  // cancel check runs once per exponent bit below the top one. False when canceled.
  bool Pow(const std::uint64_t* base, const TBigInt& exponent, std::uint64_t* out,
           const TCancelCheck& cancel) const;

  bool Equal(const std::uint64_t* a, const std::uint64_t* b) const;

 private:
  // Subtracts m once when the (n+1)-word value `top:t` is not below m, writing n words.
  void FinalSubtract(const std::uint64_t* t, std::uint64_t top, std::uint64_t* out) const;

  int n_ = 0;
  std::uint64_t m0inv_ = 0;   // −m⁻¹ mod 2^64
  Words m_{}, one_{}, rr_{};  // modulus, R mod m, R² mod m
};

}  // namespace pelorin::bigint_detail
