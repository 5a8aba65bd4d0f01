#pragma once
// Standard Base64 (RFC 4648 section 4). Encoding writes padding and no line breaks (the HTTP
// proxy's Basic credentials, key files and fingerprints); decoding reads key files' text.
#include <string_view>

#include "core/ByteString.h"

namespace pelorin {

ByteString Base64Encode(std::string_view bytes);
// Decoding that skips white space; throws EHalvorkitError "Invalid base64 text" for anything
// else out of place.
ByteString Base64DecodeText(std::string_view text);

}  // namespace pelorin
