// Lifetime, predicates and the byte and hexadecimal conversions of TBigInt.
#include <cstring>

#include "core/ByteString.h"
#include "crypto/bigint/BigInt.h"
#include "crypto/bigint/BigIntDetail.h"

namespace pelorin {

using namespace bigint_detail;

void BigNew(PBigInt& n) {
  if (!n) n = std::make_unique_for_overwrite<TBigInt>();
  SetWord(*n, 1);
}

PBigInt BigNew() {
  PBigInt n;
  BigNew(n);
  return n;
}

void BigFree(PBigInt& n) { n.reset(); }

void BigZero(TBigInt& n) { SetWord(n, 0); }

void BigCopy(TBigInt& dst, const TBigInt& src) {
  if (&dst == &src) return;
  int count = Used(src);
  std::memcpy(dst.Limbs, src.Limbs, sizeof(std::uint32_t) * count);
  dst.Count = count;
  dst.Sign = src.Sign;
}

void BigTrim(TBigInt& n) { n.Count = Significant(n); }

void BigSwap(PBigInt& a, PBigInt& b) { a.swap(b); }

bool BigIsZero(const TBigInt& n) { return IsZero(n); }

bool BigIsEven(const TBigInt& n) { return Used(n) == 0 || (n.Limbs[0] & 1) == 0; }

bool BigGreater(const TBigInt& a, const TBigInt& b) { return CompareMagnitude(a, b) > 0; }

bool BigEqual(const TBigInt& a, const TBigInt& b) {
  if (a.Sign != b.Sign && (!IsZero(a) || !IsZero(b))) return false;
  return CompareMagnitude(a, b) == 0;
}

int BigBitCount(const TBigInt& n) {
  int count = Significant(n);
  if (count == 0) return 0;
  return (count - 1) * 32 + (32 - __builtin_clz(n.Limbs[count - 1]));
}

bool BigTestBit(const TBigInt& n, int bit) {
  if (bit < 0 || bit / 32 >= Used(n)) return false;
  return (n.Limbs[bit / 32] >> (bit % 32)) & 1;
}

void BigSetBit(TBigInt& n, int bit, bool on) {
  if (bit < 0 || bit >= kBigIntBits) Raise(kMathNumberTooLarge);
  int limb = bit / 32;
  int count = Used(n);
  if (limb >= count) {
    if (!on) return;
    std::memset(n.Limbs + count, 0, sizeof(std::uint32_t) * (limb + 1 - count));
    n.Count = limb + 1;
  }
  std::uint32_t mask = std::uint32_t{1} << (bit % 32);
  n.Limbs[limb] = on ? (n.Limbs[limb] | mask) : (n.Limbs[limb] & ~mask);
  if (!on) Normalize(n);
}

// --- conversions

void BigFromBytes(TBigInt& n, std::span<const std::uint8_t> bytes) {
  std::size_t padded = (bytes.size() + 3) / 4 * 4;
  if (padded > kBigIntMaxBytes) Raise(kMathNumberTooLarge);
  int count = static_cast<int>(padded / 4);
  std::size_t pad = padded - bytes.size();
  for (int limb = 0; limb < count; ++limb) {
    // Limb `limb` holds padded bytes [padded - 4(limb+1), padded - 4 limb).
    std::uint32_t value = 0;
    for (std::size_t k = padded - 4 * (limb + 1); k < padded - 4 * limb; ++k)
      value = (value << 8) | (k < pad ? 0 : bytes[k - pad]);
    n.Limbs[limb] = value;
  }
  n.Count = count;
  Normalize(n);
}

void BigFromBytes(TBigInt& n, std::string_view bytes) { BigFromBytes(n, AsBytes(bytes)); }

std::size_t BigToBytes(const TBigInt& n, std::span<std::uint8_t> out) {
  int count = Used(n);
  std::size_t length = 4 * static_cast<std::size_t>(count);
  if (out.size() < length) Raise(kMathOutputBufferTooSmall);
  for (int limb = 0; limb < count; ++limb) {
    std::uint32_t value = n.Limbs[count - 1 - limb];
    out[4 * limb] = static_cast<std::uint8_t>(value >> 24);
    out[4 * limb + 1] = static_cast<std::uint8_t>(value >> 16);
    out[4 * limb + 2] = static_cast<std::uint8_t>(value >> 8);
    out[4 * limb + 3] = static_cast<std::uint8_t>(value);
  }
  return length;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void BigFromHex(TBigInt& n, std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty()) {
    SetWord(n, 0);
    return;
  }
  std::size_t groups = (text.size() + 7) / 8;
  if (groups > static_cast<std::size_t>(kBigIntLimbs)) Raise(kMathNumberTooLarge);
  for (char c : text)
    if (HexValue(c) < 0) Raise(kMathInvalidHex);
  // Digits from the end, eight per limb; the count is the number of groups (not trimmed).
  for (std::size_t group = 0; group < groups; ++group) {
    std::uint32_t value = 0;
    std::size_t end = text.size() - 8 * group;
    std::size_t begin = end >= 8 ? end - 8 : 0;
    for (std::size_t k = begin; k < end; ++k) value = (value << 4) | HexValue(text[k]);
    n.Limbs[group] = value;
  }
  n.Count = static_cast<std::int32_t>(groups);
  n.Sign = negative ? 0 : 1;
}

std::string BigToHex(const TBigInt& n) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  int count = Used(n);
  std::string text;
  text.reserve(1 + 8 * count);
  if (n.Sign == 0) text.push_back('-');
  for (int limb = count - 1; limb >= 0; --limb)
    for (int shift = 28; shift >= 0; shift -= 4)
      text.push_back(kDigits[(n.Limbs[limb] >> shift) & 15]);
  return text;
}

}  // namespace pelorin
