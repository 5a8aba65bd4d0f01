// Messages the server may send depend on the stage of the session: before the server's first
// NEWKEYS only transport and key-exchange messages; authentication replies only after our
// service was accepted and only for the request outstanding; connection messages only once
// authenticated. Anything else ends the session with error 3 and DISCONNECT, and nothing
// secret leaves in clear on the way.
#include <gtest/gtest.h>

#include <string>

#include "ssh/keys/QBSSHKeyStorage.h"
#include "ssh/keys/SSHKeyFiles.h"
#include "ssh/wire/WireEncoding.h"
#include "tests/ssh/peer/ScriptedSession.h"
#include "tests/support/PeerKeys.h"

using namespace pelorin;
using namespace pelorin::testing;

namespace {

ByteString Message(std::uint8_t number, std::string_view fields = {}) {
  return ByteString(1, char(number)) + ByteString(fields);
}

ByteString Failure(std::string_view methods) {
  return Message(SSH_MSG_USERAUTH_FAILURE, WriteString(methods) + WriteBoolean(false));
}

ByteString InfoRequest(std::uint32_t prompts) {
  ByteString fields = WriteString("") + WriteString("") + WriteString("") + WriteUINT32(prompts);
  for (std::uint32_t i = 0; i < prompts; ++i)
    fields += WriteString("Password: ") + WriteBoolean(false);
  return Message(SSH_MSG_USERAUTH_INFO_REQUEST, fields);
}

ByteString GlobalRequest() {
  return Message(SSH_MSG_GLOBAL_REQUEST, WriteString("keepalive@openssh.com") + WriteBoolean(true));
}

struct Watch {
  std::vector<int> errors;
  int opened = 0, closed = 0;
  explicit Watch(TKvSSHClient& client) {
    client.OnError = [this](TKvSSHClass&, int code) { errors.push_back(code); };
    client.OnOpenConnection = [this](TKvSSHClass&) { ++opened; };
    client.OnCloseConnection = [this](TKvSSHClass&) { ++closed; };
  }
};

// Every byte the client sent, as one string (the password must never be in it in clear).
ByteString AllSent(const TScriptedSSHPeer& peer) {
  ByteString all;
  for (const ByteString& s : peer.Sends()) all += s;
  return all;
}

// The server answers our identification line (and optionally the KEXINITs) with messages a
// man in the middle could send before any key exchange: each ends the session at once, no
// credentials leave, and the engine never becomes Active.
TEST(MessageStage, CleartextAuthenticationAndConnectionMessagesEndTheSession) {
  struct Case {
    const char* name;
    std::vector<ByteString> script;
  };
  const Case cases[] = {
      {"USERAUTH_FAILURE listing password", {Failure("password")}},
      {"keyboard-interactive with one prompt", {Failure("keyboard-interactive"), InfoRequest(1)}},
      {"USERAUTH_SUCCESS", {Message(SSH_MSG_USERAUTH_SUCCESS)}},
      {"USERAUTH_BANNER",
       {Message(SSH_MSG_USERAUTH_BANNER, WriteString("hello") + WriteString(""))}},
      {"SERVICE_ACCEPT", {Message(SSH_MSG_SERVICE_ACCEPT, WriteString("ssh-userauth"))}},
      {"GLOBAL_REQUEST", {GlobalRequest()}},
      {"CHANNEL_OPEN_CONFIRMATION",
       {Message(SSH_MSG_CHANNEL_OPEN_CONFIRMATION,
                WriteUINT32(1) + WriteUINT32(1) + WriteUINT32(100) + WriteUINT32(100))}},
  };
  for (const bool afterKexInit : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) +
                   (afterKexInit ? ", during the first exchange" : ", before KEXINIT"));
      TScriptedSession s;
      Watch watch(s.client);
      s.client.Open();
      s.peer.Identify();
      if (afterKexInit) s.peer.Negotiate({});
      const std::size_t sentBefore = s.peer.Sends().size();
      for (const ByteString& payload : c.script) s.Send(payload);
      EXPECT_EQ(watch.errors, std::vector<int>{SSH_ERROR_INVALID_MESSAGE_CODE});
      EXPECT_EQ(watch.closed, 1);
      EXPECT_EQ(watch.opened, 0);
      EXPECT_FALSE(s.client.Active());
      EXPECT_EQ(AllSent(s.peer).find("tavik2468"), ByteString::npos);
      // The only reply is the DISCONNECT.
      ASSERT_EQ(s.peer.Sends().size(), sentBefore + 1);
      while (s.peer.Unread() > 1) s.peer.NextPacket();
      EXPECT_EQ(s.peer.NextPacket(),
                TScriptedSSHPeer::Disconnect(SSH_DISCONNECT_BY_APPLICATION, "Invalid packet"));
    }
  }
}

// Under encryption but before SERVICE_ACCEPT, or with no request of ours outstanding, or with
// a method-specific number the method in flight does not use: error 3 as well.
TEST(MessageStage, AuthenticationRepliesOnlyForTheRequestOutstanding) {
  TKvSSHMemoryKeyStorage storage;
  TKvSSHKey key;
  ASSERT_EQ(LoadKeyFile(TestClientKey(PeerKeyType::Dsa).privateKeyPath, "", key), SSH_KEY_SUCCESS);
  storage.Add(key);
  const ByteString pkOk = Message(SSH_MSG_USERAUTH_INFO_REQUEST,
                                  WriteString("ssh-dss") + WriteString(key.EncodePublicKey()));

  enum class Step {
    Encrypted,
    ServiceAccepted,
    NoneOutstanding,
    PasswordOutstanding,
    KeyboardOutstanding,
    PublicKeySigned
  };
  struct Case {
    const char* name;
    Step step;
    ByteString message;
  };
  const Case cases[] = {
      {"USERAUTH_FAILURE before SERVICE_ACCEPT", Step::Encrypted, Failure("password")},
      {"USERAUTH_SUCCESS before SERVICE_ACCEPT", Step::Encrypted,
       Message(SSH_MSG_USERAUTH_SUCCESS)},
      {"banner before SERVICE_ACCEPT", Step::Encrypted,
       Message(SSH_MSG_USERAUTH_BANNER, WriteString("b") + WriteString(""))},
      {"INFO_REQUEST while \"none\" is outstanding", Step::NoneOutstanding, InfoRequest(1)},
      {"INFO_RESPONSE from the server while keyboard-interactive is outstanding",
       Step::KeyboardOutstanding, Message(SSH_MSG_USERAUTH_INFO_RESPONSE, WriteUINT32(0))},
      {"PK_OK after the signed request", Step::PublicKeySigned, pkOk},
      {"PK_OK with no key offered (\"none\" outstanding)", Step::NoneOutstanding, pkOk},
      {"GSS-API error with no GSS-API method in flight", Step::PasswordOutstanding,
       Message(64, WriteUINT32(1) + WriteUINT32(2) + WriteString("gss") + WriteString(""))},
      {"GSS-API token with no GSS-API method in flight", Step::PasswordOutstanding,
       Message(61, WriteString("token"))},
      {"USERAUTH_REQUEST from the server", Step::PasswordOutstanding,
       Message(SSH_MSG_USERAUTH_REQUEST)},
      {"GLOBAL_REQUEST before authentication", Step::PasswordOutstanding, GlobalRequest()},
      {"CHANNEL_OPEN before authentication", Step::PasswordOutstanding,
       Message(SSH_MSG_CHANNEL_OPEN, WriteString("forwarded-tcpip") + WriteUINT32(5) +
                                         WriteUINT32(100) + WriteUINT32(100))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedSession s;
    Watch watch(s.client);
    s.client.AuthenticationTypes = c.step == Step::KeyboardOutstanding ? SSH_AUTH_KEYBOARD
                                   : c.step == Step::PublicKeySigned   ? SSH_AUTH_PUBLICKEY
                                                                       : SSH_AUTH_PASSWORD;
    s.client.SetKeyStorage(&storage);
    s.Start();
    if (c.step != Step::Encrypted) s.AcceptService();
    if (c.step == Step::PasswordOutstanding || c.step == Step::KeyboardOutstanding ||
        c.step == Step::PublicKeySigned) {
      s.Send(Failure("password,keyboard-interactive,publickey"));
      ASSERT_EQ(s.Next().first, SSH_MSG_USERAUTH_REQUEST);
    }
    if (c.step == Step::PublicKeySigned) {
      s.Send(pkOk);
      ASSERT_EQ(s.Next().first, SSH_MSG_USERAUTH_REQUEST);  // the signed request
    }
    s.Send(c.message);
    EXPECT_EQ(watch.errors, std::vector<int>{SSH_ERROR_INVALID_MESSAGE_CODE});
    EXPECT_EQ(watch.closed, 1);
    EXPECT_FALSE(s.client.Active());
    ByteString last;
    while (s.peer.Unread() > 0) last = s.peer.NextPacket();
    EXPECT_EQ(last, TScriptedSSHPeer::Disconnect(SSH_DISCONNECT_BY_APPLICATION, "Invalid packet"));
  }
}

// The replies each request does take still work: a banner and the change request while the
// password is outstanding, then success; late authentication messages are ignored.
TEST(MessageStage, RepliesToTheOutstandingRequestAreTaken) {
  TScriptedSession s;
  Watch watch(s.client);
  s.client.AuthenticationTypes = SSH_AUTH_PASSWORD;
  s.Start();
  s.AcceptService();
  s.Send(Message(SSH_MSG_USERAUTH_BANNER, WriteString("welcome") + WriteString("")));
  s.Send(Failure("password"));
  ASSERT_EQ(s.Next().first, SSH_MSG_USERAUTH_REQUEST);
  s.Send(Message(SSH_MSG_USERAUTH_INFO_REQUEST, WriteString("Expired") + WriteString("")));
  ASSERT_EQ(s.Next().first, SSH_MSG_USERAUTH_REQUEST);  // the change request
  s.Send(Message(SSH_MSG_USERAUTH_SUCCESS));
  EXPECT_TRUE(s.client.Active());
  s.Send(Message(SSH_MSG_USERAUTH_SUCCESS));  // after success: ignored
  s.Send(GlobalRequest());
  EXPECT_EQ(s.Next().first, SSH_MSG_REQUEST_FAILURE);
  EXPECT_TRUE(watch.errors.empty());
  EXPECT_EQ(watch.opened, 1);
}

// Once the server has sent its KEXINIT it may send only transport and key-exchange messages
// until its NEWKEYS; a second KEXINIT within the exchange is refused too.
TEST(MessageStage, ServerKexInitOpensATransportOnlyWindow) {
  const ByteString cases[] = {GlobalRequest(), Message(SSH_MSG_CHANNEL_EOF, WriteUINT32(1)),
                              Message(SSH_MSG_USERAUTH_BANNER, WriteString("b") + WriteString("")),
                              TScriptedSSHPeer::KexInitPayload({})};
  for (const ByteString& payload : cases) {
    SCOPED_TRACE(int(std::uint8_t(payload[0])));
    TScriptedSession s;
    Watch watch(s.client);
    s.Start();
    s.AcceptService();
    s.Send(Failure("password"));
    s.Next();
    s.Send(Message(SSH_MSG_USERAUTH_SUCCESS));
    ASSERT_TRUE(s.client.Active());
    s.Send(TScriptedSSHPeer::KexInitPayload({}));  // a re-exchange from the server
    EXPECT_TRUE(watch.errors.empty());
    s.Send(payload);
    EXPECT_EQ(watch.errors, std::vector<int>{SSH_ERROR_INVALID_MESSAGE_CODE});
    EXPECT_EQ(watch.closed, 1);
  }
}

// In a re-exchange the server's NEWKEYS is taken only after our side of the exchange was
// verified: one that comes right after the KEXINITs (before the server's reply was checked)
// would switch to keys nobody derived, so it ends the session as an invalid packet, under the
// old keys and without a key change.
TEST(MessageStage, ReexchangeNewKeysBeforeTheExchangeWasVerifiedEndsTheSession) {
  TScriptedSession s;
  Watch watch(s.client);
  s.Start();
  s.AcceptService();
  s.Send(Failure("password"));
  s.Next();
  s.Send(Message(SSH_MSG_USERAUTH_SUCCESS));
  ASSERT_TRUE(s.client.Active());
  s.Send(TScriptedSSHPeer::KexInitPayload({}));  // a re-exchange from the server
  std::vector<int> numbers;
  while (s.peer.Unread() > 0) numbers.push_back(std::uint8_t(s.peer.NextPacket()[0]));
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.front(), SSH_MSG_KEXINIT);
  EXPECT_TRUE(watch.errors.empty());
  s.Send(Message(SSH_MSG_NEWKEYS));
  EXPECT_EQ(watch.errors, std::vector<int>{SSH_ERROR_INVALID_PACKET});
  EXPECT_EQ(watch.closed, 1);
  EXPECT_FALSE(s.client.Active());
  // The DISCONNECT still parses under the old keys: nothing was switched.
  ByteString last;
  while (s.peer.Unread() > 0) last = s.peer.NextPacket();
  EXPECT_EQ(last, TScriptedSSHPeer::Disconnect(SSH_DISCONNECT_BY_APPLICATION, "Invalid packet"));
}

}  // namespace
