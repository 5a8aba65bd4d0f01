#pragma once
// Cipher engine of the built-in provider: key-setup rules, the modes of operation (ECB, CBC,
// CTR with either counter byte order, full-block CFB), block padding, and the state that
// carries one stream across chunks. Subclasses supply the keyed primitive (block ciphers) or
// the keystream (stream ciphers).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/ByteString.h"
#include "crypto/SymmetricAlgorithms.h"
#include "crypto/cipher/BlockCipher.h"

namespace pelorin {

class TKvCustomCryptoKey;

class TKvBuiltInSymmetricCrypto {
 public:
  TKvBuiltInSymmetricCrypto(const TKvBuiltInSymmetricCrypto&) = delete;
  TKvBuiltInSymmetricCrypto& operator=(const TKvBuiltInSymmetricCrypto&) = delete;
  virtual ~TKvBuiltInSymmetricCrypto();

  int Algorithm() const { return algorithm_.id; }
  const TKvSymmetricAlgorithm& Descriptor() const { return algorithm_; }
  TKvCipherMode Mode() const { return mode_; }
  std::size_t BlockSize() const { return blockSize_; }  // 0 for stream ciphers
  std::size_t KeySize() const { return keyLength_; }    // bytes of the key given
  int Padding() const { return padding_; }
  void SetPadding(int padding) { padding_ = padding == 1 ? 1 : 0; }
  bool CtrLittleEndian() const { return littleEndian_; }

  // Checks the key object's value and IV against the class and mode rules (EKvSymmetricCryptoError
  // "Invalid key material") and keeps private copies of both.
  void SetKey(const TKvCustomCryptoKey& key);
  void InitializeEncryption() { Start(true); }
  void InitializeDecryption() { Start(false); }
  // `outLength` in: room; out: bytes written. `in == out` is allowed. The AEAD engines
  // override these four (they work on the whole message at the finish).
  virtual void EncryptUpdate(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out,
                             std::size_t& outLength);
  virtual void DecryptUpdate(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out,
                             std::size_t& outLength);
  virtual void FinalizeEncryption(std::uint8_t* out, std::size_t& outLength);
  virtual void FinalizeDecryption(std::uint8_t* out, std::size_t& outLength);

  virtual ByteString GetProperty(std::string_view name) const;
  virtual void SetProperty(std::string_view name, std::string_view value);

  virtual std::uint64_t EstimateOutputSize(std::uint64_t inLength, bool encrypting) const;

 protected:
  // `blockSize` 0 makes a stream cipher (the AEAD engines key themselves like one, through
  // StartStream). The factory has checked that the algorithm supports `mode`.
  TKvBuiltInSymmetricCrypto(const TKvSymmetricAlgorithm& algorithm, TKvCipherMode mode,
                            std::size_t blockSize);

  // Block ciphers: the keyed permutation.
  virtual std::unique_ptr<cipher::BlockCipher> ExpandKey(std::span<const std::uint8_t> key) const;
  // Stream ciphers: keying and keystream.
  virtual void StartStream(std::span<const std::uint8_t> key);
  virtual void ProcessStream(const std::uint8_t* in, std::uint8_t* out, std::size_t length);

  bool Started() const { return started_; }
  bool Encrypting() const { return encrypting_; }
  const ByteString& KeyValue() const { return key_; }
  const ByteString& IVValue() const { return iv_; }

 private:
  void Start(bool encrypting);
  void Update(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out,
              std::size_t& outLength);
  void UpdateWholeBlockMode(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out,
                            std::size_t& outLength);
  void ProcessBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks);  // ECB/CBC
  void UpdateCtr(const std::uint8_t* in, std::size_t length, std::uint8_t* out);
  void CtrBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks);
  void UpdateCfb(const std::uint8_t* in, std::size_t length, std::uint8_t* out);
  void IncrementCounter(std::uint8_t* counter) const;
  void Finalize(std::uint8_t* out, std::size_t& outLength);

  const TKvSymmetricAlgorithm& algorithm_;
  TKvCipherMode mode_;
  std::size_t blockSize_;
  std::size_t keyLength_ = 0;
  int padding_ = 0;
  bool littleEndian_ = false;
  bool encrypting_ = true;
  bool started_ = false;
  bool keySet_ = false;
  ByteString key_;
  ByteString iv_;
  std::unique_ptr<cipher::BlockCipher> cipher_;
  // CBC chaining value, CTR counter or CFB register.
  alignas(16) std::uint8_t chain_[16] = {};
  // ECB/CBC: held-back input bytes; CTR: the current keystream block.
  alignas(16) std::uint8_t held_[16] = {};
  // ECB/CBC: bytes held back; CTR: keystream bytes of held_ already used; CFB: position in
  // the register.
  std::size_t heldLength_ = 0;
};

}  // namespace pelorin
