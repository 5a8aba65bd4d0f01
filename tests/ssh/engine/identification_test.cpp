// Identification lines: finding and parsing the server's, the client's answer, and the
// compatibility flags, all driven through the engine's OnSend/OnReceive in memory.
#include <gtest/gtest.h>

#include "ssh/QBSSHClient.h"
#include "tests/ssh/engine/EngineSession.h"
#include "tests/ssh/peer/ScriptedSSHPeer.h"

using namespace pelorin;
using namespace pelorin::testing;

namespace {

// Each test starts from a client that is open but has read nothing, so its first DataAvailable is
// the read that looks for the server's identification line.
struct Session : EngineSession {
  Session() { client.Open(); }
};

TEST(Identification, SilentServerIsAskedFor255BytesAndNothingIsSent) {
  Session s;
  s.client.DataAvailable();
  // The first read asks for 255 bytes, the most an identification line may take, and the client
  // sends nothing until it has found the server's line.
  ASSERT_EQ(s.peer.ReceiveRequests, std::vector<int>{255});
  EXPECT_TRUE(s.peer.Sends().empty());
  EXPECT_EQ(s.client.SessionState(), TSSHSessionState::AwaitingServerVersion);
}

TEST(Identification, AcceptedLines) {
  struct Case {
    std::string serverLine, software, clientLine;
    bool openssh, secureShell, toolkit;
  } cases[] = {
      {"SSH-2.0-OpenSSH_3.6.1p2\r\n", "OpenSSH_3.6.1p2", "SSH-2.0-Halvorkit.7\r\n", true, false,
       false},
      {"SSH-2.0-dropbear_2022.83\n", "dropbear_2022.83", "SSH-2.0-Halvorkit.7\n", false, false,
       false},
      {"SSH-1.99-Foo with comment\r\n", "Foo with comment", "SSH-2.0-Halvorkit.7\r\n", false, false,
       false},
      {"welcome\r\nSSH-2.0-x\r\n", "x", "SSH-2.0-Halvorkit.7\r\n", false, false, false},
      {"SSH-2.0-3.2.9 SSH Secure Shell Toolkit\r\n", "3.2.9 SSH Secure Shell Toolkit",
       "SSH-2.0-Halvorkit.7\r\n", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serverLine);
    Session s;
    // Only protocol 2 is offered, so "SSH-1.99" is taken as 2.0 and the answer is always
    // "SSH-2.0-".
    s.client.Versions = {qbSSH2};
    // The answer copies the server's line ending: the dropbear line ends in "\n", so the reply is
    // "SSH-2.0-Halvorkit.7\n".
    EXPECT_EQ(s.peer.Identify(c.serverLine), c.clientLine);
    EXPECT_TRUE(s.errors.empty());
    EXPECT_EQ(s.client.SessionState(), TSSHSessionState::KeyExchange);
    EXPECT_EQ(s.client.ServerSoftwareName(), c.software);
    // The stored server string runs from "SSH-" to the first CR or LF, so
    // "welcome\r\nSSH-2.0-x\r\n" gives "SSH-2.0-x" and the banner line before it is dropped.
    EXPECT_EQ(s.client.ServerVersionString(),
              c.serverLine.substr(c.serverLine.find("SSH-"))
                  .substr(0, c.serverLine.find_first_of("\r\n", c.serverLine.find("SSH-")) -
                                 c.serverLine.find("SSH-")));
    EXPECT_EQ(s.client.ClientVersionString(), "SSH-2.0-Halvorkit.7");
    EXPECT_EQ(s.client.Compatibility().OpenSSHServer, c.openssh);
    EXPECT_EQ(s.client.Compatibility().SecureShellServer, c.secureShell);
    EXPECT_EQ(s.client.Compatibility().SecureShellToolkitServer, c.toolkit);
    // The announced packet limit and the default window follow the compatibility flags set from
    // the software name.
    EXPECT_EQ(s.client.AnnouncedChannelPacketLimit(), c.secureShell ? 32768 : 262144);
    EXPECT_EQ(s.client.DefaultWindowSize, c.toolkit ? 65536 : 2048000);
  }
}

TEST(Identification, RejectedLinesReportAndSendNothing) {
  struct Case {
    std::string line;
    int error;
  } cases[] = {
      {"SSH-2.0\r\n", 1},            // 7 bytes
      {"SSH-2.0_nodash\r\n", 1},     // no "-" after the version
      {"SSH-1.5-OldServer\r\n", 2},  // protocol 1 only
      {"SSH-3.0-Future\r\n", 2},    {"SSH-2.0x-Odd\r\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Session s;
    s.client.Versions = {qbSSH2};
    s.peer.SendRaw(c.line);
    s.peer.Pump();
    // Error 1 marks a line that cannot be parsed; error 2 marks a protocol version the client will
    // not speak.
    EXPECT_EQ(s.errors, std::vector<int>{c.error});
    EXPECT_TRUE(s.peer.Sends().empty());
    EXPECT_EQ(s.client.SessionState(), TSSHSessionState::AwaitingServerVersion);
    // A rejected line is reported but does not close the session; the client keeps waiting for the
    // server's version.
    EXPECT_EQ(s.closed, 0);
  }
}

TEST(Identification, NoAcceptableLineWithin255BytesEndsTheSession) {
  Session s;
  s.peer.SendRaw(std::string(300, 'x'));
  s.peer.Pump();
  // With no line found in 255 bytes the session closes with error 1, so 300 - 255 = 45 bytes stay
  // unread by the peer.
  EXPECT_EQ(s.errors, std::vector<int>{1});
  EXPECT_EQ(s.closed, 1);
  EXPECT_EQ(s.client.SessionState(), TSSHSessionState::Closed);
  EXPECT_TRUE(s.peer.Sends().empty());  // no binary packet before our own line
  EXPECT_EQ(s.peer.Queued(), 300u - 255u);
}

// The line and the start of the first packet in one read: the packet bytes are processed
// before OnReceive is asked again, and a "\r\n" inside them never ends the line.
TEST(Identification, PacketBytesInTheSameReadAreKept) {
  Session s;
  ByteString ignore(1, char(SSH_MSG_IGNORE));
  ignore += "ab\r\ncd";  // a line end inside packet data
  const ByteString packet = s.peer.FramePacket(ignore);
  s.peer.SendRaw("SSH-2.0-OpenSSH_9.2\n" + packet);
  // One call consumes both the line and the framed packet behind it, so the "\r\n" inside the
  // IGNORE body is never read as a line end.
  s.client.DataAvailable();  // one call: the whole read is consumed
  EXPECT_EQ(s.peer.ReceiveRequests.size(), 1u);
  EXPECT_EQ(s.peer.Queued(), 0u);
  EXPECT_EQ(s.peer.NextRaw(), "SSH-2.0-Halvorkit.7\n");
  // A sequence number of 1 shows that one packet, the IGNORE, was dispatched from the same read.
  EXPECT_EQ(s.client.IncomingSequence(), 1u);  // the IGNORE was dispatched
  EXPECT_TRUE(s.errors.empty());
}

TEST(Identification, SplitAcrossReadsByteByByte) {
  Session s;
  s.peer.ReadChunk = 1;
  s.peer.SendRaw("SSH-2.0-OpenSSH_9.2\r\n");
  s.peer.SendPacket(ByteString(1, char(SSH_MSG_IGNORE)));
  s.peer.Pump();
  EXPECT_EQ(s.peer.NextRaw(), "SSH-2.0-Halvorkit.7\r\n");
  EXPECT_EQ(s.client.IncomingSequence(), 1u);
  // The 21-byte server line plus the 16 bytes of the framed IGNORE packet, even though both
  // arrived one byte per read.
  EXPECT_EQ(s.client.TotalBytesReceived(), 21u + 16u);
  // The client's "SSH-2.0-Halvorkit.7\r\n" is 21 bytes, and it is the only thing counted as sent
  // here.
  EXPECT_EQ(s.client.TotalBytesSent(), 21u);
}

TEST(Identification, SoftwareNameIsCut) {
  struct Case {
    std::string name, sent;
  } cases[] = {
      {"Tarvex.SSHHalvor.7", "SSH-2.0-Tarvex.SSHHalvor.7\r\n"},
      {"Tool 1-2", "SSH-2.0-Tool\r\n"},       // space before the dash
      {"Tool-1.0 beta", "SSH-2.0-Tool\r\n"},  // word, dash, version
      {std::string(300, 'n'), "SSH-2.0-" + std::string(245, 'n') + "\r\n"},  // 253 characters
  };
  for (const Case& c : cases) {
    Session s;
    s.client.SoftwareName = c.name;
    EXPECT_EQ(s.peer.Identify("SSH-2.0-x\r\n"), c.sent);
  }
}

TEST(Identification, CompatibilityFlagsAndTheirEffects) {
  struct Case {
    std::string software;
    // A pointer to a member lets each case name the one flag it expects to find set.
    bool TSSHCompatibility::*flag;
    int counterStart;
  } cases[] = {
      {"WeOnlyDo 2.1", &TSSHCompatibility::WeOnlyDoServer, 1},
      {"FreSSH.0.8", &TSSHCompatibility::FreSSHServer, -1},
      {"GlobalScape", &TSSHCompatibility::GlobalScapeServer, -1},
      {"Mikrotik_v2.9", &TSSHCompatibility::MikrotikServer, 0},
      {"WS_FTP-SSH", &TSSHCompatibility::WSFTPServer, 0},
      {"mod_sftp/0.9", &TSSHCompatibility::ModSftpServer, 0},
      {"SSH Tectia Server", &TSSHCompatibility::SecureShellServer, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.software);
    Session s;
    s.peer.Identify("SSH-2.0-" + c.software + "\r\n");
    EXPECT_TRUE(s.client.Compatibility().*c.flag);
    // Depending on the server, the first channel number starts at -1, 0 or 1.
    EXPECT_EQ(s.client.ChannelCounter(), c.counterStart);
    // Only mod_sftp raises the minimum window from 2048 to 16384.
    EXPECT_EQ(s.client.MinWindowSize, c.flag == &TSSHCompatibility::ModSftpServer ? 16384 : 2048);
  }
}

}  // namespace
