#pragma once
// The published digest and MAC vectors under tests/data/hash (tests/support/VectorFile.h):
// algorithm, repeat count, message text, expected digest or tag in hex.
#include <string>
#include <vector>

#include "tests/support/VectorFile.h"

namespace pelorin::testing {

struct MessageVector {
  std::string algorithm;
  std::string message;  // already repeated
  std::string expectedHex;
  int line = 0;
};

inline std::vector<MessageVector> ReadMessageVectors(const std::string& fileName) {
  std::vector<MessageVector> vectors;
  for (const auto& record : ReadVectorFile("hash/" + fileName)) {
    MessageVector v;
    v.line = record.Line();
    v.algorithm = record.Text("algorithm");
    v.expectedHex = record.Text(record.Has("digest") ? "digest" : "tag");
    const std::string unit = record.Bytes("message");
    const long long repeat = record.Number("repeat");
    v.message.reserve(unit.size() * static_cast<std::size_t>(repeat));
    for (long long k = 0; k < repeat; ++k) v.message += unit;
    vectors.push_back(std::move(v));
  }
  return vectors;
}

}  // namespace pelorin::testing
