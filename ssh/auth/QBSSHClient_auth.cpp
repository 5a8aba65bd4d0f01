// Service request and user authentication (RFC 4252, RFC 4256): the "none" request, the
// method choice, "password" with change requests, "keyboard-interactive", "publickey" over
// the key storage and "hostbased". Texts travel as they are: the local code page is UTF-8.
#include <algorithm>
#include <array>

#include "ssh/QBSSHClient.h"
#include "ssh/SSHError.h"
#include "ssh/keys/QBSSHKeyStorage.h"
#include "ssh/keys/SSHKeySignature.h"
#include "ssh/wire/WireEncoding.h"

namespace pelorin {

namespace {

// The client's method table, in its fixed order.
struct TMethod {
  int bit;
  std::string_view name;
};
constexpr std::array<TMethod, 6> kMethods{{{SSH_AUTH_GSSAPI_KEYEX, "gssapi-keyex"},
                                           {SSH_AUTH_GSSAPI_WITH_MIC, "gssapi-with-mic"},
                                           {SSH_AUTH_KEYBOARD, "keyboard-interactive"},
                                           {SSH_AUTH_PUBLICKEY, "publickey"},
                                           {SSH_AUTH_PASSWORD, "password"},
                                           {SSH_AUTH_HOSTBASED, "hostbased"}}};

std::string_view MethodName(int bit) {
  for (const TMethod& m : kMethods)
    if (m.bit == bit) return m.name;
  return {};
}

// AuthPriorities entry of a method bit (bit position); 0 for bits outside the table.
std::size_t PriorityIndex(int bit) {
  switch (bit) {
    case SSH_AUTH_PUBLICKEY:
      return 1;
    case SSH_AUTH_PASSWORD:
      return 2;
    case SSH_AUTH_HOSTBASED:
      return 3;
    case SSH_AUTH_KEYBOARD:
      return 4;
    default:
      return 0;
  }
}

// Algorithm name and public key blob under which `key` is offered, or false when the key
// cannot be offered in this walk.
// The RSA signature algorithm for a plain RSA key: the strongest the server's
// "server-sig-algs" names (RFC 8332 section 3.3), "ssh-rsa" when it names none.
std::string_view RsaSignatureAlgorithm(std::string_view serverSigAlgs) {
  const auto listed = [serverSigAlgs](std::string_view name) {
    for (std::size_t pos = 0; pos <= serverSigAlgs.size();) {
      const std::size_t comma = std::min(serverSigAlgs.find(',', pos), serverSigAlgs.size());
      if (serverSigAlgs.substr(pos, comma - pos) == name) return true;
      pos = comma + 1;
    }
    return false;
  };
  if (listed("rsa-sha2-512")) return "rsa-sha2-512";
  if (listed("rsa-sha2-256")) return "rsa-sha2-256";
  return "ssh-rsa";
}

bool OfferOf(const TKvSSHKey& key, bool certificatePass, bool allowCertificates, ByteString& name,
             ByteString& blob, std::string_view serverSigAlgs = {}) {
  if (allowCertificates && (key.Certificate || certificatePass)) {
    if (!key.Certificate) return false;
    const int algorithm = key.Certificate->PublicKey().Algorithm;
    if (algorithm != SSH_KEY_RSA && algorithm != SSH_KEY_DSA) return false;
    name = algorithm == SSH_KEY_RSA ? "x509v3-sign-rsa" : "x509v3-sign-dss";
    blob = certificatePass ? key.Certificate->DER() : WriteString(name) + key.Certificate->DER();
    return true;
  }
  if (key.Algorithm != SSH_KEY_RSA && key.Algorithm != SSH_KEY_DSA &&
      key.Algorithm != SSH_KEY_ED25519)
    return false;
  name = key.Algorithm == SSH_KEY_RSA ? RsaSignatureAlgorithm(serverSigAlgs) : key.AlgorithmName();
  blob = key.EncodePublicKey();
  return !blob.empty();
}

}  // namespace

// ---- Start ------------------------------------------------------------------------------

// Under encryption: the service accept, and until authentication succeeds the replies to
// our requests (which HandleUserAuthMessage narrows to the request outstanding); late
// authentication messages change nothing once authenticated.
std::span<const TKvSSHClient::TMessageRoute> TKvSSHClient::AuthenticationRoutes() {
  using C = TKvSSHClient;
  static constexpr TMessageRoute kRoutes[] = {
      {SSH_MSG_SERVICE_ACCEPT, SSH_MSG_SERVICE_ACCEPT, TRouteOpen::Encrypted,
       &C::HandleServiceAccept},
      {SSH_MSG_USERAUTH_REQUEST, 79, TRouteOpen::Authenticating, &C::HandleUserAuthMessage},
      {SSH_MSG_USERAUTH_REQUEST, 79, TRouteOpen::Authenticated, &C::IgnoreMessage},
  };
  return kRoutes;
}

void TKvSSHClient::HandleServiceAccept(std::uint8_t, std::string_view payload) {
  ByteString service = "ssh-userauth";  // taken when the name cannot be read
  try {
    service = ReadString(payload.substr(1));
  } catch (const EKvSSHError&) {
  }
  if (service != "ssh-userauth" || lastMessageSent_ != SSH_MSG_SERVICE_REQUEST || serviceAccepted_)
    return;
  serviceAccepted_ = true;
  auth_.KeyIndex = 0;
  auth_.RemainingMethods = kSSHAllAuthMethods;
  auth_.FailureCount = 0;
  auth_.CurrentMethod = -1;
  TSSHWireWriter w = BeginUserAuthRequest("none");
  SendUserAuthRequest(w, TSSHAuthRequest::NoneMethod);
}

void TKvSSHClient::SendUserAuthRequest(const TSSHWireWriter& request, TSSHAuthRequest kind) {
  auth_.Outstanding = kind;
  SendPayload(request);
}

TSSHWireWriter TKvSSHClient::BeginUserAuthRequest(std::string_view method) {
  TSSHWireWriter w = BeginPayload(SSH_MSG_USERAUTH_REQUEST);
  w.String(UserName).String("ssh-connection").String(method);
  return w;
}

// ---- Replies ----------------------------------------------------------------------------

void TKvSSHClient::HandleUserAuthMessage(std::uint8_t message, std::string_view payload) {
  // Replies are taken only after the server accepted the service, and only for the request
  // of ours that is outstanding; everything else is a protocol error.
  const TSSHAuthRequest outstanding = auth_.Outstanding;
  const bool answersRequest = serviceAccepted_ && outstanding != TSSHAuthRequest::None;
  try {
    switch (message) {
      case SSH_MSG_USERAUTH_FAILURE:
        if (!answersRequest) break;
        auth_.Outstanding = TSSHAuthRequest::None;
        HandleUserAuthFailure(payload);
        return;
      case SSH_MSG_USERAUTH_SUCCESS:
        if (!answersRequest) break;
        auth_.Outstanding = TSSHAuthRequest::None;
        HandleUserAuthSuccess();
        return;
      case SSH_MSG_USERAUTH_BANNER: {
        if (!serviceAccepted_) break;
        TSSHWireReader r(payload.substr(1));
        const ByteString text = r.String();
        const ByteString language = r.String();
        if (OnBanner) OnBanner(*this, text, language);
        return;
      }
      case SSH_MSG_USERAUTH_INFO_REQUEST:
        // One number, three meanings: only the method in flight gives it one.
        if (!answersRequest) break;
        if (outstanding == TSSHAuthRequest::PublicKeyQuery)
          HandlePublicKeyOk();
        else if (outstanding == TSSHAuthRequest::Password)
          HandlePasswordChangeRequest(payload);
        else if (outstanding == TSSHAuthRequest::KeyboardInteractive)
          HandleInfoRequest(payload);
        else
          break;
        return;
      default:
        break;  // GSS-API messages: no GSS-API method is ever in flight
    }
  } catch (const EKvSSHError&) {
    FatalError(SSH_ERROR_INVALID_PACKET, SInvalidPacket);
    return;
  }
  FatalError(SSH_ERROR_INVALID_MESSAGE_CODE, SInvalidPacket);
}

void TKvSSHClient::HandleUserAuthFailure(std::string_view payload) {
  // Reading first: the payload may be our own copy of the last failure.
  TSSHWireReader r(payload.substr(1));
  ByteString list = r.String();
  const bool partial = r.Boolean();
  auth_.LastFailure.assign(payload);

  const int method = auth_.CurrentMethod;
  TKvSSHCustomKeyStorage* storage = KeyStorage();
  switch (method) {
    case SSH_AUTH_PASSWORD:
    case SSH_AUTH_KEYBOARD:
      if (++auth_.FailureCount >= AuthAttempts) {
        auth_.RemainingMethods &= ~method;
        auth_.FailureCount = 0;
      }
      if (!partial) DoAuthenticationFailed(method);
      break;
    case SSH_AUTH_PUBLICKEY:
    case SSH_AUTH_HOSTBASED:
      if (storage == nullptr || storage->Count() < auth_.KeyIndex)
        auth_.RemainingMethods &= ~method;
      break;
    case SSH_AUTH_GSSAPI_KEYEX:
    case SSH_AUTH_GSSAPI_WITH_MIC:
      auth_.RemainingMethods &= ~method;
      DoAuthenticationFailed(method);
      break;
    default: {
      int supported = 0;
      for (const TMethod& m : kMethods)
        if (list.find(m.name) != ByteString::npos) supported |= m.bit;
      DoAuthenticationStart(supported);
      break;
    }
  }
  if (state_ == TSSHSessionState::Closed) return;
  auth_.LastMethodList = std::move(list);
  ChooseNextMethod();
}

void TKvSSHClient::HandleUserAuthSuccess() {
  authenticationDone_ = true;
  state_ = TSSHSessionState::Established;
  StartDelayedCompression();
  if (OnAuthenticationSuccess) OnAuthenticationSuccess(*this);
  DoOpenConnection();
  // Tunnels that open channels by themselves would start here; local forwards never do.
}

// ---- Method choice ----------------------------------------------------------------------

void TKvSSHClient::ChooseNextMethod() {
  if (RequestPasswordChange && !auth_.PasswordChangeDone) {
    auth_.PasswordChangeDone = true;
    std::string newPassword;
    bool cancel = false;
    if (OnPasswordChangeRequest)
      OnPasswordChangeRequest(*this, "New password needed", newPassword, cancel);
    if (!cancel) {
      SendPasswordChange(newPassword);
      return;
    }
  }
  const std::string_view list = auth_.LastMethodList;
  const auto eligible = [&](int bit) {
    return (auth_.RemainingMethods & bit) != 0 && (AuthenticationTypes & bit) != 0 &&
           list.find(MethodName(bit)) != std::string_view::npos;
  };
  int chosen = 0;
  if (SSHAuthOrder == aoCustom) {
    int best = -1;
    for (const TMethod& m : kMethods) {
      // No GSS-API mechanism: those methods never take part.
      if (m.bit == SSH_AUTH_GSSAPI_KEYEX || m.bit == SSH_AUTH_GSSAPI_WITH_MIC || !eligible(m.bit))
        continue;
      const int priority = AuthPriorities[PriorityIndex(m.bit)];
      if (priority >= 0 && priority > best) {
        best = priority;
        chosen = m.bit;
      }
    }
  } else {
    const bool kbdFirst = SSHAuthOrder == aoDefault;
    const std::array<int, 4> order =
        kbdFirst ? std::array<int, 4>{SSH_AUTH_KEYBOARD, SSH_AUTH_PUBLICKEY, SSH_AUTH_PASSWORD,
                                      SSH_AUTH_HOSTBASED}
                 : std::array<int, 4>{SSH_AUTH_PUBLICKEY, SSH_AUTH_PASSWORD, SSH_AUTH_HOSTBASED,
                                      SSH_AUTH_KEYBOARD};
    for (int bit : order)
      if (eligible(bit)) {
        chosen = bit;
        break;
      }
  }
  switch (chosen) {
    case SSH_AUTH_PUBLICKEY:
      if (auth_.CurrentMethod != SSH_AUTH_PUBLICKEY) {
        auth_.KeyIndex = 0;
        auth_.SecondKeyPass = false;
        auth_.CertificatePass = false;
      }
      OfferPublicKey(auth_.KeyIndex);
      return;
    case SSH_AUTH_HOSTBASED:
      OfferHostbasedKey(auth_.CurrentMethod == SSH_AUTH_HOSTBASED ? auth_.KeyIndex : 0);
      return;
    case SSH_AUTH_PASSWORD:
      DoAuthenticationAttempt(SSH_AUTH_PASSWORD, nullptr);
      auth_.CurrentMethod = SSH_AUTH_PASSWORD;
      {
        TSSHWireWriter w = BeginUserAuthRequest("password");
        w.Boolean(false).String(Password);
        SendUserAuthRequest(w, TSSHAuthRequest::Password);
      }
      return;
    case SSH_AUTH_KEYBOARD:
      DoAuthenticationAttempt(SSH_AUTH_KEYBOARD, nullptr);
      auth_.CurrentMethod = SSH_AUTH_KEYBOARD;
      {
        TSSHWireWriter w = BeginUserAuthRequest("keyboard-interactive");
        w.String("").String("");
        SendUserAuthRequest(w, TSSHAuthRequest::KeyboardInteractive);
      }
      return;
    default:
      FatalError(SSH_ERROR_NO_MORE_AUTH_METHODS, SNoMoreAuthMethods);
  }
}

// ---- "password" -------------------------------------------------------------------------

void TKvSSHClient::SendPasswordChange(std::string_view newPassword) {
  DoAuthenticationAttempt(SSH_AUTH_PASSWORD, nullptr);
  auth_.CurrentMethod = SSH_AUTH_PASSWORD;
  TSSHWireWriter w = BeginUserAuthRequest("password");
  w.Boolean(true).String(Password).String(newPassword);
  SendUserAuthRequest(w, TSSHAuthRequest::Password);
}

void TKvSSHClient::HandlePasswordChangeRequest(std::string_view payload) {
  TSSHWireReader r(payload.substr(1));
  const ByteString prompt = r.String();
  std::string newPassword;
  bool cancel = false;
  if (OnPasswordChangeRequest) OnPasswordChangeRequest(*this, prompt, newPassword, cancel);
  if (!cancel) {
    SendPasswordChange(newPassword);
    return;
  }
  auth_.RemainingMethods &= ~SSH_AUTH_PASSWORD;
  ChooseNextMethod();
}

// ---- "keyboard-interactive" -------------------------------------------------------------

void TKvSSHClient::HandleInfoRequest(std::string_view payload) {
  TSSHWireReader r(payload.substr(1));
  auth_.KeyboardInteractiveName = r.String();
  auth_.KeyboardInteractiveInstruction = r.String();
  r.String();  // language tag
  const std::uint32_t count = r.UINT32();
  // Each prompt takes at least five bytes: a count beyond that is malformed, not a huge list.
  if (count > r.Remaining() / 5) throw EKvSSHError("Invalid size");
  std::vector<std::string> prompts;
  std::vector<bool> echo;
  prompts.reserve(count);
  echo.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    prompts.push_back(r.String());
    echo.push_back(r.Boolean());
  }
  std::vector<std::string> responses;
  if (OnAuthenticationKeyboard) OnAuthenticationKeyboard(*this, prompts, echo, responses);
  if (count == 1 && responses.empty()) responses.push_back(Password);

  TSSHWireWriter w = BeginPayload(SSH_MSG_USERAUTH_INFO_RESPONSE);
  w.UINT32(count);
  for (std::uint32_t i = 0; i < count; ++i)
    w.String(i < responses.size() ? responses[i] : std::string_view());
  SendPayload(w);
}

// ---- "publickey" ------------------------------------------------------------------------

void TKvSSHClient::OfferPublicKey(int index) {
  for (int i = index;; ++i) {
    if (i < 0) {
      FatalError(SSH_ERROR_INTERNAL, SInternalError);
      return;
    }
    auth_.CurrentMethod = SSH_AUTH_PUBLICKEY;
    auth_.KeyIndex = i + 1;
    TKvSSHCustomKeyStorage* storage = KeyStorage();
    const int count = storage != nullptr ? storage->Count() : 0;
    if (storage != nullptr && i == count && !auth_.SecondKeyPass) {
      auth_.SecondKeyPass = true;
      i = 0;
      auth_.KeyIndex = 1;
    }
    const bool certificateServer = CertAuthMode == camTectia ||
                                   (CertAuthMode == camAuto && (Compatibility().SecureShellServer ||
                                                                Compatibility().OpenSSHServer));
    if (storage != nullptr && i == count && !auth_.CertificatePass && certificateServer) {
      auth_.CertificatePass = true;
      i = 0;
      auth_.KeyIndex = 1;
    }
    if (storage == nullptr || i >= count) {
      DoAuthenticationFailed(SSH_AUTH_PUBLICKEY);
      if (state_ == TSSHSessionState::Closed) return;
      const ByteString failure = auth_.LastFailure;
      HandleUserAuthFailure(failure);
      return;
    }
    TKvSSHKey* key = storage->Keys(i);
    ByteString name, blob;
    if (key == nullptr || !OfferOf(*key, auth_.CertificatePass, true, name, blob, serverSigAlgs_))
      continue;
    auth_.OfferedAlgorithm = name;
    auth_.OfferedBlob = blob;
    DoAuthenticationAttempt(SSH_AUTH_PUBLICKEY, key);
    if (state_ == TSSHSessionState::Closed) return;
    TSSHWireWriter w = BeginUserAuthRequest("publickey");
    w.Boolean(false).String(name).String(blob);
    SendUserAuthRequest(w, TSSHAuthRequest::PublicKeyQuery);
    return;
  }
}

void TKvSSHClient::HandlePublicKeyOk() {
  if (auth_.KeyIndex < 1) throw EKvSSHError("PK_OK without an offered key");
  TKvSSHCustomKeyStorage* storage = KeyStorage();
  TKvSSHKey* key = storage != nullptr ? storage->Keys(auth_.KeyIndex - 1) : nullptr;
  if (key == nullptr) {
    FatalError(SSH_ERROR_INTERNAL, SInternalError);
    return;
  }
  if (!key->IsPrivate && OnPrivateKeyNeeded) {
    bool skip = false;
    OnPrivateKeyNeeded(*this, *key, skip);
    if (skip) key = nullptr;
  }
  if (key == nullptr || !key->IsPrivate) {
    OfferPublicKey(auth_.KeyIndex);
    return;
  }
  // Signed data: string session identifier, the request up to and including the key blob.
  TSSHWireWriter data = BeginUserAuthRequest("publickey");  // built in the packet buffer...
  data.Boolean(true).String(auth_.OfferedAlgorithm).String(auth_.OfferedBlob);
  const ByteString toSign = WriteString(SessionIdentifier()) + ByteString(data.View());
  const ByteString signature =
      ClientSignature(*key, toSign, auth_.SecondKeyPass, auth_.OfferedAlgorithm);
  // ...and rebuilt there for sending, now with the signature.
  TSSHWireWriter w = BeginUserAuthRequest("publickey");
  w.Boolean(true).String(auth_.OfferedAlgorithm).String(auth_.OfferedBlob).String(signature);
  SendUserAuthRequest(w, TSSHAuthRequest::PublicKeySigned);
}

ByteString TKvSSHClient::ClientSignature(const TKvSSHKey& key, std::string_view data,
                                         bool secondPass, std::string_view algorithm) {
  ByteString blob;
  try {
    blob = MakeSSHSignature(key, data, algorithm);
  } catch (const std::exception&) {
    return {};  // signing failed: the server's answer decides
  }
  if (key.Algorithm == SSH_KEY_ED25519) return blob;  // string "ssh-ed25519", string 64 bytes
  TSSHWireReader r(blob);
  r.String();
  ByteString signature = r.String();
  const bool certificate = key.Certificate != nullptr;
  if (key.Algorithm == SSH_KEY_DSA)  // r || s, 20 bytes each, as it comes
    return WriteString(certificate ? "x509v3-sign-dss" : "ssh-dss") + WriteString(signature);

  const auto first = [&signature](std::size_t i) {
    return static_cast<std::uint8_t>(signature[i]);
  };
  const std::size_t zeros = std::min(signature.find_first_not_of('\0'), signature.size());
  signature.erase(0, zeros);
  if (secondPass && !signature.empty() && first(0) > 0x80) signature.insert(0, 1, '\0');
  if (Compatibility().SecureShellServer && !signature.empty() && first(0) >= 0x80)
    signature.insert(0, 1, '\0');
  if (Compatibility().OpenSSHServer && signature.size() >= 2 && first(0) == 0 && first(1) >= 0x80)
    signature.erase(0, 1);
  const bool sha2 = algorithm == "rsa-sha2-256" || algorithm == "rsa-sha2-512";
  return WriteString(certificate ? std::string_view("x509v3-sign-rsa")
                     : sha2      ? algorithm
                                 : std::string_view("ssh-rsa")) +
         WriteString(signature);
}

// ---- "hostbased" ------------------------------------------------------------------------

void TKvSSHClient::OfferHostbasedKey(int index) {
  TKvSSHCustomKeyStorage* storage = KeyStorage();
  const int count = storage != nullptr ? storage->Count() : 0;
  for (int i = index; i < count; ++i) {
    TKvSSHKey* key = storage->Keys(i);
    ByteString name, blob;
    if (key == nullptr || !OfferOf(*key, false, false, name, blob)) continue;
    auth_.CurrentMethod = SSH_AUTH_HOSTBASED;
    auth_.KeyIndex = i + 1;
    DoAuthenticationAttempt(SSH_AUTH_HOSTBASED, key);
    if (state_ == TSSHSessionState::Closed) return;
    TSSHWireWriter data = BeginUserAuthRequest("hostbased");
    data.String(name).String(blob).String(ClientHostName).String(ClientUserName);
    const ByteString toSign = WriteString(SessionIdentifier()) + ByteString(data.View());
    const ByteString signature = ClientSignature(*key, toSign, false, name);
    TSSHWireWriter w = BeginUserAuthRequest("hostbased");
    w.String(name).String(blob).String(ClientHostName).String(ClientUserName).String(signature);
    SendUserAuthRequest(w, TSSHAuthRequest::Hostbased);
    return;
  }
  auth_.CurrentMethod = SSH_AUTH_HOSTBASED;
  auth_.KeyIndex = count + 1;  // the failure processed next drops the method
  DoAuthenticationFailed(SSH_AUTH_HOSTBASED);
  if (state_ == TSSHSessionState::Closed) return;
  const ByteString failure = auth_.LastFailure;
  HandleUserAuthFailure(failure);
}

}  // namespace pelorin
