#pragma once
// A scripted session brought to the point where authentication and channels begin: the
// engine has exchanged identification lines and KEXINITs with a TScriptedSSHPeer, session keys
// (aes128-ctr + hmac-sha1) are in force both ways, and its SERVICE_REQUEST has been read.
// Helpers send the server's side of user authentication and the connection layer.
#include <string>
#include <string_view>

#include "ssh/wire/WireEncoding.h"
#include "tests/ssh/peer/ScriptedSSHPeer.h"

namespace pelorin::testing {

struct TScriptedSession {
  TSSHClientUnderTest client;
  TScriptedSSHPeer peer{client};

  TScriptedSession() {
    client.OnKeyValidate = [](TKvSSHClass&, TKvSSHKey&, bool& validate) { validate = true; };
    client.UserName = "pel120";
    client.Password = "tavik2468";
  }

  // Up to the SERVICE_REQUEST (returned); `serverLine` picks the compatibility flags.
  ByteString Start(std::string_view serverLine = "SSH-2.0-OpenSSH_9.2p1\r\n") {
    client.Open();
    peer.Identify(serverLine);
    peer.Negotiate({});
    while (peer.Unread() > 0) peer.NextPacket();  // the exchange's own first message
    peer.EnterEncryption(client, {ByteString(16, 'a'), ByteString(16, 'b'), ByteString(20, 'c')},
                         {ByteString(16, 'd'), ByteString(16, 'e'), ByteString(20, 'f')});
    return peer.NextPacket();
  }
  // SERVICE_ACCEPT; returns the "none" request.
  ByteString AcceptService() {
    Send(ByteString(1, char(SSH_MSG_SERVICE_ACCEPT)) + WriteString("ssh-userauth"));
    return peer.NextPacket();
  }
  // Start, SERVICE_ACCEPT, "none" refused, then USERAUTH_SUCCESS for whatever comes next.
  void Authenticate() {
    Start();
    AcceptService();
    Send(Failure("password", false));
    peer.NextPacket();
    Send(ByteString(1, char(SSH_MSG_USERAUTH_SUCCESS)));
  }

  void Send(std::string_view payload) {
    peer.SendPacket(payload);
    peer.Pump();
  }
  static ByteString Failure(std::string_view methods, bool partial) {
    return ByteString(1, char(SSH_MSG_USERAUTH_FAILURE)) + WriteString(methods) +
           WriteBoolean(partial);
  }
  // The next packet's message number and the fields after it.
  std::pair<int, ByteString> Next() {
    const ByteString p = peer.NextPacket();
    return {static_cast<std::uint8_t>(p[0]), p.substr(1)};
  }
};

}  // namespace pelorin::testing
