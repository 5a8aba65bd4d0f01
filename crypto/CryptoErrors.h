#pragma once
// Exceptions of the crypto framework and the fixed message texts they carry.
#include <string>

#include "core/Error.h"

namespace pelorin {

class EKvCryptoProviderError : public EHalvorkitError {
 public:
  using EHalvorkitError::EHalvorkitError;
};
class EKvCryptoKeyError : public EKvCryptoProviderError {
 public:
  using EKvCryptoProviderError::EKvCryptoProviderError;
};
class EKvCryptoProviderManagerError : public EKvCryptoProviderError {
 public:
  using EKvCryptoProviderError::EKvCryptoProviderError;
};
class EKvBuiltInCryptoProviderError : public EKvCryptoProviderError {
 public:
  using EKvCryptoProviderError::EKvCryptoProviderError;
};
class EKvHashFunctionError : public EKvCryptoProviderError {
 public:
  using EKvCryptoProviderError::EKvCryptoProviderError;
};
class EKvHashFunctionUnsupportedError : public EKvHashFunctionError {
 public:
  using EKvHashFunctionError::EKvHashFunctionError;
};
class EKvSymmetricCryptoError : public EHalvorkitError {
 public:
  using EHalvorkitError::EHalvorkitError;
};
class EKvPublicKeyCryptoError : public EHalvorkitError {
 public:
  using EHalvorkitError::EHalvorkitError;
};

// The framework's message table (formats take the arguments Format() is given).
namespace msg {
inline constexpr const char* kUnsupportedAlgorithmNum = "Unsupported algorithm (%d)";
inline constexpr const char* kUnsupportedAlgorithmName = "Unsupported algorithm (%s)";
inline constexpr const char* kUnsupportedAlgorithmPlain = "Unsupported algorithm %d";
inline constexpr const char* kUnsupportedProperty = "Unsupported property (%s)";
inline constexpr const char* kUnknownAlgorithmProperty = "Unknown algorithm property (%s)";
inline constexpr const char* kUnsupportedHashAlgorithm = "Unsupported hash algorithm (%d)";
inline constexpr const char* kUnsupportedOperationFull =
    "Unsupported cryptographic operation. Operation: %d, Algorithm: %d, Mode: %d.";
inline constexpr const char* kInvalidKeyMaterial = "Invalid key material";
inline constexpr const char* kInvalidContext = "Invalid context";
inline constexpr const char* kInvalidAlgorithm = "Invalid algorithm";
inline constexpr const char* kInvalidProvider = "Invalid cryptographic provider";
inline constexpr const char* kBufferTooSmall = "Buffer too small";
inline constexpr const char* kOutputBufferTooSmall = "Output buffer too small";
inline constexpr const char* kKeyMaterialNotSet = "Key material is not set";
inline constexpr const char* kInterruptedByUser = "Interrupted by user";
inline constexpr const char* kInternalException = "Internal exception";
inline constexpr const char* kInvalidInputBlockSize = "Invalid input block size";
inline constexpr const char* kAlgorithmCannotChange = "The algorithm cannot be changed";
inline constexpr const char* kReadOnlyProperty = "Cannot change read-only property";
inline constexpr const char* kNotSymmetricContext = "Not a symmetric cipher context";
inline constexpr const char* kNotHashContext = "Not a hash context";
inline constexpr const char* kCannotCloneContext = "Cannot clone a context";
inline constexpr const char* kUnsupportedOperation = "Unsupported operation";
inline constexpr const char* kNotImplemented = "Method not implemented";
inline constexpr const char* kCannotInstantiate = "Failed to instantiate the type";
inline constexpr const char* kPureVirtualConstructor =
    "This constructor is pure virtual, please use another one";
inline constexpr const char* kDecryptionFailed = "Decryption failed";
inline constexpr const char* kPublicKeyTooLong = "Public key is too long";
inline constexpr const char* kInvalidCipherMode = "Invalid cipher mode of operation";
inline constexpr const char* kInvalidPropertyValue = "Invalid property value";
inline constexpr const char* kInvalidPadding = "Invalid symmetric cipher padding";
inline constexpr const char* kAuthenticationFailed = "Authentication tag mismatch";
}  // namespace msg

}  // namespace pelorin
