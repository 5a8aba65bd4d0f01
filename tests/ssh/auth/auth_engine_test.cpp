// The client's side of user authentication against a scripted server: the method choice for
// each order, failure counting, keyboard-interactive answers, the public key walks, password
// change requests and malformed replies.
#include <gtest/gtest.h>

#include "ssh/SSHError.h"
#include "ssh/keys/QBSSHKeyStorage.h"
#include "ssh/keys/SSHKeyFiles.h"
#include "tests/ssh/peer/ScriptedSession.h"
#include "tests/support/PeerKeys.h"

using namespace pelorin;
using namespace pelorin::testing;

namespace {

// A USERAUTH_REQUEST split into its method name and the fields after it.
struct Request {
  // Method name taken from the request, such as "password" or "publickey"; the tests compare it
  // against the method the client should have picked.
  std::string method;
  // Everything after the method name, still in wire encoding, so tests compare it byte for byte
  // against concatenations of WriteBoolean, WriteString and WriteUINT32.
  ByteString fields;
};

// Takes the next packet from the client and expects a USERAUTH_REQUEST whose user name and
// "ssh-connection" service come ahead of the method, as the wire layout orders them. It uses
// EXPECT rather than ASSERT, so a wrong packet still yields a Request, and the caller's own checks
// on method and fields then fail too.
Request ReadRequest(TScriptedSession& s) {
  const auto [number, body] = s.Next();
  EXPECT_EQ(number, SSH_MSG_USERAUTH_REQUEST);
  TSSHWireReader r(body);
  EXPECT_EQ(r.String(), "pel120");
  EXPECT_EQ(r.String(), "ssh-connection");
  Request request{r.String(), ByteString(r.Rest())};
  return request;
}

// Routes the failure, error and start events into plain fields for later checks. The handlers
// capture this, so a Recorder must stay where it was built for as long as the client can fire
// events; a copy would not see them.
struct Recorder {
  explicit Recorder(TKvSSHClient& client) {
    client.OnAuthenticationFailed = [this](TKvSSHClass&, int type) { failed.push_back(type); };
    client.OnError = [this](TKvSSHClass&, int code) { errors.push_back(code); };
    client.OnAuthenticationStart = [this](TKvSSHClass&, int supported) { start = supported; };
  }
  std::vector<int> failed, errors;
  // Stays 0 until OnAuthenticationStart fires with a non-zero mask, which is what
  // EXPECT_NE(record.start, 0) relies on.
  int start = 0;
};

// Each case answers the "none" probe with a failure listing methods and checks which method the
// client tries first. In these cases, under aoCustom the third priority slot decides password: 5
// there beats 3 in the fifth slot, so password wins, and -1 there removes password, so
// keyboard-interactive is chosen even though the server lists password first.
TEST(AuthEngine, NoneRequestThenServerListDecidesTheFirstMethod) {
  struct Case {
    TQBSSHAuthOrder order;
    std::array<int, 5> priorities;
    const char* list;
    const char* expected;
  };
  const Case cases[] = {
      {aoDefault, {}, "publickey,password,keyboard-interactive", "keyboard-interactive"},
      {aoKbdIntLast, {}, "keyboard-interactive,password", "password"},
      {aoCustom, {0, 0, 5, 0, 3}, "keyboard-interactive,password", "password"},
      {aoCustom, {0, 0, -1, 0, 0}, "password,keyboard-interactive", "keyboard-interactive"},
      {aoCustom,
       {0, 0, 0, 0, 0},
       "keyboard-interactive,password",
       "keyboard-interactive"},                                     // table order
      {aoDefault, {}, "gssapi-with-mic,x-password-y", "password"},  // substring match, no GSS-API
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    TScriptedSession s;
    Recorder record(s.client);
    // GSS-API stays enabled for every case, so the last case shows that it is not tried even when
    // the server names it.
    s.client.AuthenticationTypes = SSH_AUTH_PASSWORD | SSH_AUTH_KEYBOARD | SSH_AUTH_GSSAPI_WITH_MIC;
    s.client.SSHAuthOrder = c.order;
    s.client.AuthPriorities = c.priorities;
    s.Start();
    // AcceptService hands back the client's first authentication packet with its message number
    // byte still in front. substr(1) drops that byte, and the two discarded strings are the user
    // and the service.
    const ByteString noneRequest = s.AcceptService();
    TSSHWireReader none(std::string_view(noneRequest).substr(1));
    none.String();
    none.String();
    EXPECT_EQ(none.String(), "none");
    // The false is the partial-success flag of the failure message.
    s.Send(TScriptedSession::Failure(c.list, false));
    EXPECT_EQ(ReadRequest(s).method, c.expected);
    EXPECT_NE(record.start, 0);
  }
}

// With AuthAttempts 3, the client makes three password tries. The failure after the second carries
// partial success and so fires no event, which leaves two OnAuthenticationFailed entries. The
// third failure uses up the attempts and raises SSH_ERROR_NO_MORE_AUTH_METHODS, a DISCONNECT and a
// closed session.
TEST(AuthEngine, FailuresCountUpToAuthAttemptsThenError114) {
  TScriptedSession s;
  Recorder record(s.client);
  s.client.AuthenticationTypes = SSH_AUTH_PASSWORD;
  s.client.AuthAttempts = 3;
  s.Start();
  s.AcceptService();
  s.Send(TScriptedSession::Failure("publickey,password", false));
  for (int i = 0; i < 3; ++i) {
    const Request r = ReadRequest(s);
    EXPECT_EQ(r.method, "password");
    // The false flag marks a plain login rather than a password change, and the string after it is
    // the client's password.
    EXPECT_EQ(r.fields, WriteBoolean(false) + WriteString("tavik2468"));
    s.Send(TScriptedSession::Failure("publickey,password", i == 1));  // partial success: no event
  }
  EXPECT_EQ(record.failed, (std::vector<int>{SSH_AUTH_PASSWORD, SSH_AUTH_PASSWORD}));
  EXPECT_EQ(record.errors, std::vector<int>{SSH_ERROR_NO_MORE_AUTH_METHODS});
  const auto [number, body] = s.Next();
  ASSERT_EQ(number, SSH_MSG_DISCONNECT);
  TSSHWireReader r(body);
  // The DISCONNECT's reason code and its text are checked exactly as the client wrote them.
  EXPECT_EQ(r.UINT32(), 11u);
  EXPECT_EQ(r.String(), "No more authentication methods available");
  EXPECT_EQ(s.client.SessionState(), TSSHSessionState::Closed);
}

// One prompt with no handler is answered with the password. Three prompts with a handler that
// fills only one response produce "first" plus two empty strings. Zero prompts produce a zero
// count and no strings.
TEST(AuthEngine, KeyboardInteractiveAnswers) {
  struct Case {
    std::vector<std::string> prompts;
    bool handler;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{"Password: "}, false, {"tavik2468"}},
      {{"One", "Two", "Three"}, true, {"first", "", ""}},
      {{}, false, {}},
  };
  for (const Case& c : cases) {
    TScriptedSession s;
    s.client.AuthenticationTypes = SSH_AUTH_KEYBOARD;
    std::vector<std::string> seen;
    if (c.handler)
      s.client.OnAuthenticationKeyboard =
          [&seen](TKvSSHClass&, const std::vector<std::string>& prompts,
                  const std::vector<bool>& echo, std::vector<std::string>& responses) {
            seen = prompts;
            EXPECT_EQ(echo.size(), prompts.size());
            responses = {"first"};
          };
    s.Start();
    s.AcceptService();
    s.Send(TScriptedSession::Failure("keyboard-interactive", false));
    // The keyboard-interactive request carries an empty language string and an empty submethods
    // string.
    EXPECT_EQ(ReadRequest(s).fields, WriteString("") + WriteString(""));
    // INFO_REQUEST layout: name, instruction, language tag, prompt count, then each prompt
    // followed by its echo flag.
    ByteString request = ByteString(1, char(SSH_MSG_USERAUTH_INFO_REQUEST)) + WriteString("name") +
                         WriteString("instruction") + WriteString("") +
                         WriteUINT32(std::uint32_t(c.prompts.size()));
    for (const std::string& p : c.prompts) request += WriteString(p) + WriteBoolean(false);
    s.Send(request);
    const auto [number, body] = s.Next();
    ASSERT_EQ(number, SSH_MSG_USERAUTH_INFO_RESPONSE);
    ByteString expected = WriteUINT32(std::uint32_t(c.expected.size()));
    for (const std::string& e : c.expected) expected += WriteString(e);
    EXPECT_EQ(body, expected);
    EXPECT_EQ(s.client.KeyboardInteractiveName(), "name");
    if (c.handler) {
      EXPECT_EQ(seen, c.prompts);
    }
  }
}

// Each payload arrives right after the keyboard-interactive request. Reading past its end must
// report exactly one SSH_ERROR_INVALID_PACKET and close the session. For example, the second
// payload announces a 100-byte name-list but carries only four bytes.
TEST(AuthEngine, MalformedRepliesAreInvalidPackets) {
  const ByteString info = ByteString(1, char(SSH_MSG_USERAUTH_INFO_REQUEST));
  const ByteString cases[] = {
      // A prompt count far beyond what the message holds.
      info + WriteString("") + WriteString("") + WriteString("") + WriteUINT32(0x40000000),
      // A failure without its partial-success flag... and with a name-list cut short.
      ByteString(1, char(SSH_MSG_USERAUTH_FAILURE)) + WriteUINT32(100) + "pass",
  };
  for (const ByteString& payload : cases) {
    TScriptedSession s;
    Recorder record(s.client);
    s.client.AuthenticationTypes = SSH_AUTH_KEYBOARD;
    s.Start();
    s.AcceptService();
    s.Send(TScriptedSession::Failure("keyboard-interactive", false));
    ReadRequest(s);
    s.Send(payload);
    EXPECT_EQ(record.errors, std::vector<int>{SSH_ERROR_INVALID_PACKET});
    EXPECT_EQ(s.client.SessionState(), TSSHSessionState::Closed);
  }
}

// With two stored keys, the client sends RSA, DSA, RSA, DSA as queries (boolean false, no
// signature) and then drops publickey. The failed event fires once, for the method, not once per
// refused key, and it is followed by the no-more-methods error.
TEST(AuthEngine, PublicKeysAreWalkedTwiceThenTheMethodIsDropped) {
  TKvSSHMemoryKeyStorage storage;
  for (const PeerKey* k : {&TestClientKey(PeerKeyType::Rsa), &TestClientKey(PeerKeyType::Dsa)}) {
    TKvSSHKey key;
    ASSERT_EQ(LoadKeyFile(k->privateKeyPath, "", key), SSH_KEY_SUCCESS);
    storage.Add(key);
  }
  TScriptedSession s;
  Recorder record(s.client);
  s.client.AuthenticationTypes = SSH_AUTH_PUBLICKEY;
  s.client.SetKeyStorage(&storage);
  s.Start("SSH-2.0-OtherServer_1.0\r\n");  // no certificate pass for this server
  s.AcceptService();
  s.Send(TScriptedSession::Failure("publickey", false));
  std::vector<std::string> offered;
  for (int i = 0; i < 4; ++i) {
    const Request r = ReadRequest(s);
    ASSERT_EQ(r.method, "publickey");
    TSSHWireReader fields(r.fields);
    EXPECT_FALSE(fields.Boolean());
    offered.push_back(fields.String());
    // Keys(i % 2) maps the four requests onto the two stored keys in the order they were added.
    EXPECT_EQ(fields.String(), storage.Keys(i % 2)->EncodePublicKey());
    s.Send(TScriptedSession::Failure("publickey", false));
  }
  EXPECT_EQ(offered, (std::vector<std::string>{"ssh-rsa", "ssh-dss", "ssh-rsa", "ssh-dss"}));
  EXPECT_EQ(record.failed, std::vector<int>{SSH_AUTH_PUBLICKEY});
  EXPECT_EQ(record.errors, std::vector<int>{SSH_ERROR_NO_MORE_AUTH_METHODS});
}

// In the SSH authentication protocol, message number 60 is shared by PK_OK, PASSWD_CHANGEREQ and
// INFO_REQUEST. Sent after a publickey query, it acts as PK_OK carrying the algorithm and the key
// blob. The client must then repeat the request with boolean true and a signature over the
// session.
TEST(AuthEngine, PkOkLeadsToASignedRequestForTheOfferedKey) {
  TKvSSHMemoryKeyStorage storage;
  TKvSSHKey key;
  ASSERT_EQ(LoadKeyFile(TestClientKey(PeerKeyType::Dsa).privateKeyPath, "", key), SSH_KEY_SUCCESS);
  storage.Add(key);
  TScriptedSession s;
  s.client.AuthenticationTypes = SSH_AUTH_PUBLICKEY;
  s.client.SetKeyStorage(&storage);
  s.Start();
  s.AcceptService();
  s.Send(TScriptedSession::Failure("publickey", false));
  ReadRequest(s);
  s.Send(ByteString(1, char(SSH_MSG_USERAUTH_INFO_REQUEST)) + WriteString("ssh-dss") +
         WriteString(key.EncodePublicKey()));
  const Request r = ReadRequest(s);
  TSSHWireReader fields(r.fields);
  EXPECT_TRUE(fields.Boolean());
  EXPECT_EQ(fields.String(), "ssh-dss");
  EXPECT_EQ(fields.String(), key.EncodePublicKey());
  const ByteString signatureBlob = fields.String();
  TSSHWireReader signature(signatureBlob);
  EXPECT_EQ(signature.String(), "ssh-dss");
  EXPECT_EQ(signature.String().size(), 40u);  // r || s, 20 bytes each
  EXPECT_EQ(fields.Remaining(), 0u);
}

// RequestPasswordChange makes the client call OnPasswordChangeRequest before any other method,
// even though the server lists only keyboard-interactive. If stop is set, the change is cancelled
// and the client falls back to the listed method. Otherwise it sends a password request with flag
// true, then the old password, then the new one.
TEST(AuthEngine, RequestedPasswordChangeComesFirstAndCancelFallsBack) {
  for (const bool cancel : {false, true}) {
    TScriptedSession s;
    s.client.AuthenticationTypes = SSH_AUTH_PASSWORD | SSH_AUTH_KEYBOARD;
    s.client.RequestPasswordChange = true;
    std::string prompt;
    s.client.OnPasswordChangeRequest = [&](TKvSSHClass&, const std::string& text,
                                           std::string& fresh, bool& stop) {
      prompt = text;
      fresh = "newer";
      stop = cancel;
    };
    s.Start();
    s.AcceptService();
    s.Send(TScriptedSession::Failure("keyboard-interactive", false));  // "password" not listed
    const Request r = ReadRequest(s);
    EXPECT_EQ(prompt, "New password needed");
    if (cancel) {
      EXPECT_EQ(r.method, "keyboard-interactive");
    } else {
      EXPECT_EQ(r.method, "password");
      EXPECT_EQ(r.fields, WriteBoolean(true) + WriteString("tavik2468") + WriteString("newer"));
    }
  }
}

// Here message 60 follows a password request, so it is read as PASSWD_CHANGEREQ with prompt
// "Expired" and an empty language. The handler's new password goes out with flag true. A banner
// after that is accepted, and SUCCESS fires OnOpenConnection.
TEST(AuthEngine, ServerChangeRequestAndSuccessOpenTheConnection) {
  TScriptedSession s;
  s.client.AuthenticationTypes = SSH_AUTH_PASSWORD;
  bool opened = false;
  s.client.OnOpenConnection = [&opened](TKvSSHClass&) { opened = true; };
  s.client.OnPasswordChangeRequest = [](TKvSSHClass&, const std::string& text, std::string& fresh,
                                        bool&) {
    EXPECT_EQ(text, "Expired");
    fresh = "newer";
  };
  s.Start();
  s.AcceptService();
  s.Send(TScriptedSession::Failure("password", false));
  ReadRequest(s);
  s.Send(ByteString(1, char(SSH_MSG_USERAUTH_INFO_REQUEST)) + WriteString("Expired") +
         WriteString(""));
  EXPECT_EQ(ReadRequest(s).fields,
            WriteBoolean(true) + WriteString("tavik2468") + WriteString("newer"));
  s.Send(ByteString(1, char(SSH_MSG_USERAUTH_BANNER)) + WriteString("late banner") +
         WriteString(""));
  s.Send(ByteString(1, char(SSH_MSG_USERAUTH_SUCCESS)));
  EXPECT_TRUE(opened);
  EXPECT_TRUE(s.client.Active());
  // Authentication messages after success are ignored.
  s.Send(TScriptedSession::Failure("password", false));
  // Nothing is waiting from the client, so the late failure drew no reply.
  EXPECT_EQ(s.peer.Unread(), 0u);
  EXPECT_TRUE(s.client.Active());
}

}  // namespace
