#pragma once
// Known-answer records of tests/data/cipher as byte fields, and helpers the cipher tests share.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/VectorFile.h"

namespace pelorin::cipher::test {

using Bytes = std::vector<std::uint8_t>;

struct VectorRecord {
  int line = 0;  // where the record starts, for failure messages
  std::map<std::string, Bytes> fields;

  const Bytes& operator[](const std::string& name) const {
    auto it = fields.find(name);
    if (it == fields.end())
      throw std::runtime_error("record at line " + std::to_string(line) + " lacks " + name);
    return it->second;
  }
  bool Has(const std::string& name) const { return fields.count(name) != 0; }
};

// Hex literals in the tests (spaces allowed).
inline Bytes ParseHex(const std::string& hex) {
  pelorin::testing::VectorRecord literal;
  literal.Set("hex", hex);
  const std::string bytes = literal.Bytes("hex");
  return Bytes(bytes.begin(), bytes.end());
}

// Hex for failure messages.
inline std::string ToHex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (auto x : b) s += digits[x >> 4], s += digits[x & 15];
  return s;
}

// The records of tests/data/cipher/<file> (tests/support/VectorFile.h), every field as bytes.
inline std::vector<VectorRecord> LoadVectors(const std::string& file) {
  std::vector<VectorRecord> records;
  for (const auto& read : pelorin::testing::ReadVectorFile("cipher/" + file)) {
    VectorRecord& record = records.emplace_back();
    record.line = read.Line();
    for (const auto& [name, value] : read.Fields()) {
      const std::string bytes = read.Bytes(name);
      record.fields[name] = Bytes(bytes.begin(), bytes.end());
    }
  }
  return records;
}

inline Bytes RandomBytes(std::mt19937_64& rng, std::size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

}  // namespace pelorin::cipher::test
