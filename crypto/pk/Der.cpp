#include "crypto/pk/Der.h"

namespace pelorin {

std::uint8_t TDerReader::PeekTag() const {
  if (rest_.empty()) throw EDerError();
  return std::uint8_t(rest_[0]);
}

bool TDerReader::TryNext(TDerElement& element) {
  if (rest_.size() < 2) return false;
  const std::uint8_t tag = std::uint8_t(rest_[0]);
  if ((tag & 0x1F) == 0x1F) return false;  // multi-byte tags never occur here
  std::size_t pos = 1;
  std::size_t length = std::uint8_t(rest_[pos++]);
  if (length & 0x80) {
    std::size_t octets = length & 0x7F;
    // 0x80 is the indefinite form (not DER); more than 4 length octets cannot fit anyway.
    if (octets == 0 || octets > 4 || rest_.size() - pos < octets) return false;
    length = 0;
    for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | std::uint8_t(rest_[pos++]);
  }
  if (length > rest_.size() - pos) return false;
  element.Tag = tag;
  element.Content = rest_.substr(pos, length);
  rest_.remove_prefix(pos + length);
  return true;
}

TDerElement TDerReader::Next() {
  TDerElement element;
  if (!TryNext(element)) throw EDerError();
  return element;
}

std::string_view TDerReader::Expect(std::uint8_t tag) {
  TDerElement element = Next();
  if (element.Tag != tag) throw EDerError();
  return element.Content;
}

ByteString TDerReader::Unsigned() {
  std::string_view content = Expect(kDerInteger);
  if (content.empty() || (std::uint8_t(content[0]) & 0x80)) throw EDerError();
  std::size_t first = 0;
  while (first + 1 < content.size() && content[first] == 0) ++first;
  return ByteString(content.substr(first));
}

std::string_view TDerReader::BitStringBytes() {
  std::string_view content = Expect(kDerBitString);
  if (content.empty() || content[0] != 0) throw EDerError();
  return content.substr(1);
}

ByteString DerElement(std::uint8_t tag, std::string_view content) {
  ByteString out(1, char(tag));
  std::size_t length = content.size();
  if (length < 0x80) {
    out.push_back(char(length));
  } else {
    int octets = 0;
    for (std::size_t l = length; l; l >>= 8) ++octets;
    out.push_back(char(0x80 | octets));
    for (int i = octets - 1; i >= 0; --i) out.push_back(char(length >> (8 * i)));
  }
  out.append(content);
  return out;
}

ByteString DerUnsigned(std::string_view magnitude) {
  std::size_t first = 0;
  while (first < magnitude.size() && magnitude[first] == 0) ++first;
  ByteString content;
  if (first == magnitude.size() || (std::uint8_t(magnitude[first]) & 0x80)) content.push_back('\0');
  content.append(magnitude.substr(first));
  return DerElement(kDerInteger, content);
}

bool DerRead(std::string_view& in, std::uint8_t tag, std::string_view& contents) {
  TDerReader reader(in);
  TDerElement element;
  if (!reader.TryNext(element) || element.Tag != tag) return false;
  contents = element.Content;
  in = reader.Rest();
  return true;
}

}  // namespace pelorin
