// The strict key exchange against a scripted server: when both sides name it, anything but the
// exchange's own messages before the first NEWKEYS ends the session (an IGNORE slipped in there
// is how the 2023 prefix-truncation attack shifts the sequence numbers), and the server's
// KEXINIT must be its first packet. Without the server's marker the same messages pass as before.
#include <gtest/gtest.h>

#include <string>

#include "ssh/QBSSHConstants.h"
#include "ssh/wire/WireEncoding.h"
#include "tests/ssh/engine/EngineSession.h"

using namespace pelorin;
using namespace pelorin::testing;

namespace {

ByteString Ignore() { return ByteString(1, char(SSH_MSG_IGNORE)) + WriteString("x"); }
ByteString Debug() {
  return ByteString(1, char(SSH_MSG_DEBUG)) + WriteBoolean(false) + WriteString("injected") +
         WriteString("");
}

TEST(StrictKeyExchange, ForeignMessagesDuringTheFirstExchange) {
  struct Case {
    const char* what;
    bool serverStrict;
    bool before;  // sent before the server's KEXINIT (else after it)
    ByteString injected;
    bool refused;
  };
  const Case cases[] = {
      {"IGNORE after KEXINIT, strict", true, false, Ignore(), true},
      {"DEBUG after KEXINIT, strict", true, false, Debug(), true},
      {"IGNORE before KEXINIT, strict", true, true, Ignore(), true},
      {"IGNORE after KEXINIT, not strict", false, false, Ignore(), false},
      {"IGNORE before KEXINIT, not strict", false, true, Ignore(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineSession s;
    s.client.AutoAdjustCiphers = false;
    s.client.Open();
    s.peer.Identify();
    TKexInitLists lists;
    if (c.serverStrict) lists.Kex += ",kex-strict-s-v00@openssh.com";
    if (c.before) s.peer.SendPacket(c.injected);
    s.peer.SendPacket(TScriptedSSHPeer::KexInitPayload(lists));
    if (!c.before) s.peer.SendPacket(c.injected);
    s.peer.Pump();
    EXPECT_EQ(s.client.StrictKeyExchange(), c.serverStrict);
    if (c.refused) {
      EXPECT_EQ(s.errors, std::vector<int>{SSH_ERROR_INVALID_MESSAGE_CODE});
      EXPECT_EQ(s.closed, 1);
    } else {
      EXPECT_TRUE(s.errors.empty());
      EXPECT_EQ(s.closed, 0);
    }
  }
}

// Our first KEXINIT names the client marker (and "ext-info-c") after the real exchanges;
// neither is ever chosen as a method.
TEST(StrictKeyExchange, FirstKexInitAsksForIt) {
  EngineSession s;
  s.client.AutoAdjustCiphers = false;
  s.client.Open();
  s.peer.Identify();
  const auto lists = TScriptedSSHPeer::ParseKexInit(s.peer.Negotiate({}));
  const std::string kex = lists[0];
  EXPECT_NE(kex.find(",ext-info-c,kex-strict-c-v00@openssh.com"), std::string::npos) << kex;
  EXPECT_EQ(kex.substr(kex.size() - 28), "kex-strict-c-v00@openssh.com");
  EXPECT_EQ(kSSHKexAlgorithms[std::size_t(s.client.Negotiated().Kex)].name,
            "diffie-hellman-group14-sha1");
}

}  // namespace
