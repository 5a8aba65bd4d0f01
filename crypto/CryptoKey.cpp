#include "crypto/CryptoKey.h"

#include "crypto/CryptoErrors.h"

namespace pelorin {

void TKvCustomCryptoKey::ImportPublic(std::string_view) {
  throw EKvCryptoKeyError(msg::kUnsupportedOperation);
}
ByteString TKvCustomCryptoKey::ExportPublic() const {
  throw EKvCryptoKeyError(msg::kUnsupportedOperation);
}
void TKvCustomCryptoKey::ImportSecret(std::string_view) {
  throw EKvCryptoKeyError(msg::kUnsupportedOperation);
}
ByteString TKvCustomCryptoKey::ExportSecret() const {
  throw EKvCryptoKeyError(msg::kUnsupportedOperation);
}

ByteString TKvCustomCryptoKey::GetProperty(std::string_view name) const {
  throw EKvCryptoKeyError(Format(msg::kUnsupportedProperty, ByteString(name).c_str()));
}
void TKvCustomCryptoKey::SetProperty(std::string_view name, std::string_view) {
  throw EKvCryptoKeyError(Format(msg::kUnsupportedProperty, ByteString(name).c_str()));
}
void TKvCustomCryptoKey::ChangeAlgorithm(int) {
  throw EKvCryptoKeyError(msg::kAlgorithmCannotChange);
}

}  // namespace pelorin
