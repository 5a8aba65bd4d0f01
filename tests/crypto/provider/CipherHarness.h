#pragma once
// Drives a cipher through the facades in the SSH engine's calling order, feeding the input
// in the given chunk sizes, each chunk processed in place.
#include <algorithm>
#include <cstddef>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/ByteString.h"
#include "crypto/AlgorithmIds.h"
#include "crypto/SymmetricCrypto.h"
#include "tests/support/VectorFile.h"

namespace pelorin::testing {

struct CipherSetup {
  int algorithm;
  int facadeMode;
  ByteString key;
  ByteString iv;
  bool littleEndian = false;
  int skip = 0;  // RC4 keystream bytes to discard
};

// Runs the whole input as one stream split at `chunks` (the last size repeats; empty = one chunk).
inline ByteString RunCipher(const CipherSetup& setup, bool encrypt, const ByteString& input,
                            std::vector<std::size_t> chunks = {}) {
  TKvSymmetricKeyMaterial material(nullptr, nullptr);
  material.SetKey(setup.key);
  material.SetIV(setup.iv);
  std::unique_ptr<TKvSymmetricCrypto> cipher =
      TKvSymmetricCryptoFactory().CreateInstance(setup.algorithm, setup.facadeMode);
  if (!cipher) return "<no cipher>";
  if (auto* rc4 = dynamic_cast<TKvRC4SymmetricCrypto*>(cipher.get()))
    rc4->SetSkipKeystreamBytes(setup.skip);
  cipher->SetPadding(0);
  cipher->SetCtrLittleEndian(setup.littleEndian);
  cipher->SetKeyMaterial(&material);
  if (encrypt)
    cipher->BeginEncryption();
  else
    cipher->BeginDecryption();
  if (chunks.empty()) chunks.push_back(std::max<std::size_t>(input.size(), 1));
  ByteString output;
  std::size_t pos = 0, index = 0;
  while (pos < input.size()) {
    const std::size_t n =
        std::min(chunks[std::min(index++, chunks.size() - 1)], input.size() - pos);
    ByteString buffer = input.substr(pos, n);
    buffer.resize(n + 16);  // room for bytes held back by a previous chunk
    std::size_t outLength = buffer.size();
    if (encrypt)
      cipher->EncryptChunk(buffer.data(), n, buffer.data(), outLength);
    else
      cipher->DecryptChunk(buffer.data(), n, buffer.data(), outLength);
    output.append(buffer, 0, outLength);
    pos += n;
  }
  return output;
}

inline ByteString RandomBytes(std::mt19937& rng, std::size_t n) {
  ByteString out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

inline std::vector<std::size_t> RandomChunks(std::mt19937& rng, std::size_t total) {
  std::vector<std::size_t> chunks;
  for (std::size_t sum = 0; sum < total;) {
    const std::size_t n = 1 + rng() % 70;
    chunks.push_back(n);
    sum += n;
  }
  return chunks;
}

}  // namespace pelorin::testing
