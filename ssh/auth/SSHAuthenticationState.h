#pragma once
// What the client keeps while user authentication runs (RFC 4252): the method whose request
// is outstanding, the methods not yet given up, the failure count shared by "password" and
// "keyboard-interactive", the position in the key storage walks, and the last failure message.
// Reset for every connection.
#include <string>

#include "core/ByteString.h"
#include "ssh/QBSSHCommon.h"

namespace pelorin {

inline constexpr int kSSHAllAuthMethods = SSH_AUTH_PUBLICKEY | SSH_AUTH_PASSWORD |
                                          SSH_AUTH_HOSTBASED | SSH_AUTH_KEYBOARD |
                                          SSH_AUTH_GSSAPI_WITH_MIC | SSH_AUTH_GSSAPI_KEYEX;

// The USERAUTH_REQUEST awaiting the server's answer; a reply is accepted only for it.
enum class TSSHAuthRequest {
  None,
  NoneMethod,
  PublicKeyQuery,
  PublicKeySigned,
  Password,
  KeyboardInteractive,
  Hostbased
};

struct TSSHAuthenticationState {
  TSSHAuthRequest Outstanding = TSSHAuthRequest::None;
  int CurrentMethod = -1;  // bit of the outstanding method; -1 for the "none" request
  int RemainingMethods = kSSHAllAuthMethods;
  int FailureCount = 0;
  int KeyIndex = 0;  // one more than the index of the key last offered
  bool SecondKeyPass = false;
  bool CertificatePass = false;
  bool PasswordChangeDone = false;
  ByteString LastFailure;     // payload of the last USERAUTH_FAILURE
  ByteString LastMethodList;  // its name-list
  // The algorithm name and key blob of the public key last offered (signed on PK_OK).
  ByteString OfferedAlgorithm;
  ByteString OfferedBlob;
  std::string KeyboardInteractiveName;
  std::string KeyboardInteractiveInstruction;
};

}  // namespace pelorin
