// Proves every test peer works with real clients (OpenSSH, PuTTY, curl, paramiko), so a
// failing interop test elsewhere points at our code, not at the harness.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/Peers.h"

namespace pelorin::testing {
namespace {

std::string Port(int port) { return std::to_string(port); }

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// OpenSSH client options for a throw-away test connection with the test user's key.
std::string SshCommand(int port, const std::string& extra = "") {
  return "ssh -F /dev/null -p " + Port(port) + " -i " +
         TestClientKey(PeerKeyType::Rsa).privateKeyPath +
         " -o IdentitiesOnly=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null"
         " -o BatchMode=yes -o ConnectTimeout=10 " +
         extra + " " + kTestUser + "@127.0.0.1";
}

// PuTTY's plink with password authentication, pinned to the expected host key.
std::string PlinkCommand(int port, const PeerKey& hostKey,
                         const std::string& password = kTestPassword) {
  return "plink -ssh -batch -P " + Port(port) + " -l " + kTestUser + " -pw " +
         ShellQuote(password) + " -hostkey " + hostKey.sha256Fingerprint + " 127.0.0.1";
}

// The host keys a server presents, as ssh-keyscan sees them ("ssh-rsa AAAA..." lines).
std::string KeyScan(int port, const std::string& type) {
  std::string output;
  RunCommand("ssh-keyscan -T 10 -p " + Port(port) + " -t " + type + " 127.0.0.1", &output);
  return output;
}

// The key blob of the "host algorithm base64" line in ssh-keyscan's output.
std::string KeyBlob(const std::string& keyscanOutput) {
  std::istringstream lines(keyscanOutput);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string host, algorithm, base64;
    fields >> host >> algorithm >> base64;
    return Base64Decode(base64);
  }
  return "";
}

// A raw client socket to 127.0.0.1:port.
class Connection {
 public:
  explicit Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      ADD_FAILURE() << "connect " << port;
  }
  ~Connection() { ::close(fd_); }
  void ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }
  void Send(const std::string& data) {
    ASSERT_EQ(::send(fd_, data.data(), data.size(), MSG_NOSIGNAL), (ssize_t)data.size());
  }
  // Reads until `marker` has arrived (or the peer closes / 10 s pass); returns all bytes.
  std::string ReadUntil(const std::string& marker) {
    std::string data;
    char buffer[4096];
    while (data.find(marker) == std::string::npos) {
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      data.append(buffer, static_cast<size_t>(n));
    }
    return data;
  }

 private:
  int fd_;
};

// The status code of an HTTP reply ("HTTP/1.x 200 ...").
int Status(const std::string& reply) {
  if (reply.rfind("HTTP/1.", 0) != 0 || reply.size() < 12) return -1;
  return std::stoi(reply.substr(9, 3));
}

std::string Connect(int proxyPort, int targetPort, const std::string& credentials = "") {
  Connection c(proxyPort);
  std::string request = "CONNECT 127.0.0.1:" + Port(targetPort) +
                        " HTTP/1.1\r\nHost: 127.0.0.1:" + Port(targetPort) + "\r\n";
  if (!credentials.empty()) {
    std::string encoded;
    RunCommand("printf %s " + ShellQuote(credentials) + " | base64 -w0", &encoded);
    request += "Proxy-Authorization: Basic " + encoded + "\r\n";
  }
  c.Send(request + "\r\n");
  // An SSH target sends its identification line right after the proxy's reply.
  return c.ReadUntil("\r\n\r\n");
}

TEST(SshdPeerTest, OpenSshClientWithKeyAndPuttyWithPasswordLogIn) {
  SshdPeer sshd;
  sshd.AuthorizeKey(TestClientKey(PeerKeyType::Rsa).publicKeyLine);
  std::string output;
  EXPECT_EQ(RunCommand(SshCommand(sshd.Port()) + " true", &output), 0) << output << sshd.Log();
  output.clear();
  EXPECT_EQ(RunCommand(PlinkCommand(sshd.Port(), sshd.HostKey(PeerKeyType::Rsa)) + " echo via-pam",
                       &output),
            0)
      << output << sshd.Log();
  EXPECT_NE(output.find("via-pam"), std::string::npos) << output;
  output.clear();
  EXPECT_NE(RunCommand(PlinkCommand(sshd.Port(), sshd.HostKey(PeerKeyType::Rsa), "wrong") + " true",
                       &output),
            0);
}

TEST(SshdPeerTest, PresentsTheAdvertisedHostKeysAndLegacyAlgorithms) {
  SshdPeer sshd;
  sshd.AuthorizeKey(TestClientKey(PeerKeyType::Dsa).publicKeyLine);
  for (auto [type, name] :
       {std::pair{PeerKeyType::Rsa, "rsa"}, std::pair{PeerKeyType::Dsa, "dsa"}}) {
    const PeerKey& key = sshd.HostKey(type);
    EXPECT_EQ(KeyBlob(KeyScan(sshd.Port(), name)), key.publicKeyBlob) << name;
    EXPECT_EQ(key.sha256.size(), 32u);
  }
  // A DSA user key with an old cipher, MAC and key exchange the stock server lacks.
  std::string output;
  EXPECT_EQ(RunCommand(
                SshCommand(
                    sshd.Port(),
                    "-i " + TestClientKey(PeerKeyType::Dsa).privateKeyPath +
                        " -o PubkeyAcceptedAlgorithms=+ssh-dss -o HostKeyAlgorithms=ssh-dss"
                        " -o KexAlgorithms=diffie-hellman-group1-sha1 -c 3des-cbc -m hmac-md5-96") +
                    " true",
                &output),
            0)
      << output << sshd.Log();
  std::string log = sshd.Log();
  EXPECT_TRUE(Contains(log, "kex: algorithm: diffie-hellman-group1-sha1")) << log;
  EXPECT_TRUE(Contains(log, "client->server cipher: 3des-cbc MAC: hmac-md5-96 ")) << log;
  EXPECT_TRUE(Contains(log, "Accepted publickey for pel120 from 127.0.0.1 port")) << log;
  EXPECT_TRUE(Contains(log, "ssh2: DSA " + TestClientKey(PeerKeyType::Dsa).sha256Fingerprint))
      << log;
}

TEST(SshdPeerTest, ExtraConfigRestrictsTheOffer) {
  SshdPeer sshd({.extraConfig = {"Ciphers aes192-cbc"}});
  sshd.AuthorizeKey(TestClientKey(PeerKeyType::Rsa).publicKeyLine);
  EXPECT_NE(sshd.EffectiveConfig().find("ciphers aes192-cbc\n"), std::string::npos)
      << sshd.EffectiveConfig();
  std::string output;
  EXPECT_EQ(RunCommand(SshCommand(sshd.Port(), "-c aes192-cbc") + " true", &output), 0) << output;
  output.clear();
  EXPECT_NE(RunCommand(SshCommand(sshd.Port(), "-c aes128-ctr") + " true", &output), 0) << output;
  EXPECT_NE(output.find("no matching cipher"), std::string::npos) << output;
}

TEST(PeerProcessTest, StartFailuresCarryThePeersLog) {
  TempDir dir;
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[] { SshdPeer sshd({.extraConfig = {"NoSuchKeyword yes"}}); }, "NoSuchKeyword"},
      {[&] {
         StartOnFreePort("missing", [&](int) {
           return std::make_unique<PeerProcess>(std::vector<std::string>{"/nonexistent/peer"},
                                                dir.File("log"));
         });
       },
       "exec failed: /nonexistent/peer"},
  };
  for (const auto& [start, expected] : cases) {
    try {
      start();
      ADD_FAILURE() << "started: " << expected;
    } catch (const PeerStartError& e) {
      EXPECT_TRUE(Contains(e.what(), expected)) << e.what();
    }
  }
}

// Pushes one million 'a' through a forward to a sink target and checks the SHA-256 it saw
// (the FIPS 180-2 "million a" vector).
void ExpectMillionAThrough(int port) {
  Connection c(port);
  c.Send(std::string(1000000, 'a'));
  c.ShutdownWrite();
  EXPECT_EQ(c.ReadUntil("\n"),
            "1000000 cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0\n");
}

TEST(SshForwardPeersTest, OpenSshAndPuttyForwardWithTheCipherTheServerAllows) {
  SshdPeer sshd({.extraConfig = {"Ciphers aes128-ctr", "MACs hmac-sha2-256"}});
  TcpTargetPeer sink({.mode = TcpTargetMode::Sink});
  OpenSshForwardPeer openssh(sshd, {.targetPort = sink.Port()});
  PlinkForwardPeer plink(sshd, {.targetPort = sink.Port()});
  ExpectMillionAThrough(openssh.Port());
  ExpectMillionAThrough(plink.Port());
  std::string log = sshd.Log();
  size_t uses = 0;
  for (size_t at = 0; (at = log.find("client->server cipher: aes128-ctr MAC: hmac-sha2-256 ",
                                     at)) != std::string::npos;
       ++at)
    ++uses;
  EXPECT_EQ(uses, 2u) << log;
}

TEST(DropbearPeerTest, PasswordLoginAndHostKeys) {
  DropbearPeer dropbear;
  std::string output;
  EXPECT_EQ(RunCommand(PlinkCommand(dropbear.Port(), dropbear.HostKey(PeerKeyType::Rsa)) +
                           " echo hi-dropbear",
                       &output),
            0)
      << output << dropbear.Log();
  EXPECT_NE(output.find("hi-dropbear"), std::string::npos);
  for (auto [type, name] :
       {std::pair{PeerKeyType::Rsa, "rsa"}, std::pair{PeerKeyType::Dsa, "dsa"}}) {
    EXPECT_EQ(KeyBlob(KeyScan(dropbear.Port(), name)), dropbear.HostKey(type).publicKeyBlob)
        << name;
  }
}

TEST(TinyproxyPeerTest, ConnectAnswers200ThenTheTargetsFirstBytes) {
  SshdPeer sshd;
  HttpServerPeer http;
  TinyproxyPeer proxy({.connectPorts = {sshd.Port()}});
  std::string reply = Connect(proxy.Port(), sshd.Port());
  EXPECT_EQ(Status(reply), 200) << reply;
  Connection c(proxy.Port());
  c.Send("CONNECT 127.0.0.1:" + Port(sshd.Port()) + " HTTP/1.1\r\n\r\n");
  EXPECT_NE(c.ReadUntil("SSH-2.0-OpenSSH").find("\r\n\r\nSSH-2.0-OpenSSH"), std::string::npos);
  // A port missing from the ConnectPort list is refused.
  reply = Connect(proxy.Port(), http.Port());
  EXPECT_EQ(Status(reply), 403) << reply;
}

TEST(TinyproxyPeerTest, BasicAuthAnswers407WithoutCredentials) {
  HttpServerPeer http;
  http.Put("hello.txt", "hello through the proxy");
  TinyproxyPeer proxy({.basicAuthUser = "proxyuser", .basicAuthPassword = "proxypass"});
  EXPECT_EQ(Status(Connect(proxy.Port(), http.Port())), 407);
  // tinyproxy 1.11 answers wrong credentials with 401, not 407.
  EXPECT_EQ(Status(Connect(proxy.Port(), http.Port(), "proxyuser:wrong")), 401);
  EXPECT_EQ(Status(Connect(proxy.Port(), http.Port(), "proxyuser:proxypass")), 200);
  std::string output;
  EXPECT_EQ(RunCommand("curl -sS --max-time 10 -p -x http://proxyuser:proxypass@127.0.0.1:" +
                           Port(proxy.Port()) + " " + http.Url("hello.txt"),
                       &output),
            0);
  EXPECT_EQ(output, "hello through the proxy");
}

struct SocksCase {
  const char* server;
  const char* curlOption;
  const char* credentials;
  bool works;
};

std::string SocksFetch(int proxyPort, const SocksCase& c, const std::string& url) {
  std::string command =
      std::string("curl -sS --max-time 10 ") + c.curlOption + " 127.0.0.1:" + Port(proxyPort);
  if (*c.credentials) command += std::string(" -U ") + c.credentials;
  std::string output;
  return RunCommand(command + " " + url, &output) == 0 ? output : "failed: " + output;
}

TEST(SocksPeersTest, CurlThroughEachServer) {
  HttpServerPeer http;
  http.Put("socks.txt", "socks-ok");
  SshdPeer sshd;
  MicrosocksPeer microsocks;
  MicrosocksPeer microsocksAuth({.user = "socksuser", .password = "sockspass"});
  DantePeer dante;
  DantePeer danteAuth({.auth = DanteAuth::Username});
  SshDynamicSocksPeer sshSocks(sshd);
  const std::map<std::string, int> ports{{"microsocks", microsocks.Port()},
                                         {"microsocks-auth", microsocksAuth.Port()},
                                         {"dante", dante.Port()},
                                         {"dante-auth", danteAuth.Port()},
                                         {"ssh-D", sshSocks.Port()}};
  const SocksCase cases[] = {
      {"microsocks", "--socks5", "", true},
      {"microsocks", "--socks5-hostname", "", true},
      {"microsocks", "--socks4", "", false},
      {"microsocks-auth", "--socks5", "socksuser:sockspass", true},
      {"microsocks-auth", "--socks5-hostname", "socksuser:sockspass", true},
      {"microsocks-auth", "--socks5", "socksuser:wrong", false},
      {"microsocks-auth", "--socks5", "", false},
      {"dante", "--socks4", "", true},
      {"dante", "--socks5", "", true},
      {"dante", "--socks5-hostname", "", true},
      {"dante", "--socks4a", "", false},
      {"dante-auth", "--socks5", "pel120:tavik2468", true},
      {"dante-auth", "--socks5", "pel120:wrong", false},
      {"dante-auth", "--socks5", "", false},
      {"dante-auth", "--socks4", "", false},
      {"ssh-D", "--socks4", "", true},
      {"ssh-D", "--socks4a", "", true},
      {"ssh-D", "--socks5", "", true},
      {"ssh-D", "--socks5-hostname", "", true},
  };
  for (const auto& c : cases) {
    // A host name makes the 4a and 5-hostname forms resolve at the proxy.
    std::string url = "http://localhost:" + Port(http.Port()) + "/socks.txt";
    std::string result = SocksFetch(ports.at(c.server), c, url);
    EXPECT_EQ(result == "socks-ok", c.works)
        << c.server << " " << c.curlOption << " " << c.credentials << ": " << result;
  }
}

TEST(TcpTargetPeerTest, EchoGreetsSinkHashesSourceSends) {
  EchoServerPeer echo("SSH-2.0-Target");
  Connection c(echo.Port());
  EXPECT_EQ(c.ReadUntil("\r\n"), "SSH-2.0-Target\r\n");
  c.Send("ping");
  EXPECT_EQ(c.ReadUntil("ping"), "ping");

  // "abc" has the published SHA-256 ba7816bf...
  TcpTargetPeer sink({.mode = TcpTargetMode::Sink});
  Connection up(sink.Port());
  up.Send("abc");
  up.ShutdownWrite();
  EXPECT_EQ(up.ReadUntil("\n"),
            "3 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n");

  TcpTargetPeer source({.mode = TcpTargetMode::Source, .sourceBytes = 100000});
  Connection down(source.Port());
  std::string data = down.ReadUntil("\x01never\x02");  // everything up to EOF
  EXPECT_EQ(data.size(), 100000u);
  TempDir dir;
  dir.Write("received", data);
  std::string received;
  ASSERT_EQ(RunCommand("sha256sum " + dir.File("received"), &received), 0);
  ASSERT_TRUE(source.WaitForLog("SENT 100000 "));
  EXPECT_TRUE(Contains(source.Log(), "SENT 100000 " + received.substr(0, 64)))
      << received << source.Log();
}

std::string ParamikoClient(int port, const std::string& options) {
  return "/usr/bin/python3 " + PeerScriptDir() + "/paramiko_client.py --port " + Port(port) + " " +
         options;
}

TEST(ParamikoPeerTest, OpenSshWithKeyAndPuttyWithPasswordLogInAndSeeTheBanner) {
  ParamikoPeer server({.banner = "Pelorin test banner",
                       .authorizedKeys = {TestClientKey(PeerKeyType::Rsa).publicKeyLine}});
  std::string output;
  // paramiko 2.12 announces no server-sig-algs, so OpenSSH must be allowed to sign with ssh-rsa.
  EXPECT_EQ(RunCommand(SshCommand(server.Port(), "-o PubkeyAcceptedAlgorithms=+ssh-rsa") +
                           " echo via-paramiko",
                       &output),
            0)
      << output << server.Log();
  EXPECT_TRUE(Contains(output, "via-paramiko")) << output;
  EXPECT_TRUE(Contains(output, "Pelorin test banner")) << output;
  output.clear();
  EXPECT_EQ(
      RunCommand(PlinkCommand(server.Port(), server.HostKey(PeerKeyType::Dsa)) + " -hostkey " +
                     server.HostKey(PeerKeyType::Rsa).sha256Fingerprint + " echo plink-ok",
                 &output),
      0)
      << output << server.Log();
  EXPECT_TRUE(Contains(output, "plink-ok")) << output;
  EXPECT_TRUE(server.WaitForLog("AUTH publickey ssh-rsa ok user=pel120")) << server.Log();
  EXPECT_TRUE(server.WaitForLog("AUTH password ok user=pel120")) << server.Log();
}

TEST(ParamikoPeerTest, OlderCiphersMeetPuttyOrTheScriptClient) {
  const std::vector<std::string> older = ParamikoPeer::OlderCiphers();
  for (const char* expected : {"blowfish-cbc", "blowfish-ctr", "cast128-cbc", "cast128-ctr",
                               "des-cbc", "3des-ctr", "arcfour", "arcfour128", "arcfour256"})
    EXPECT_NE(std::find(older.begin(), older.end(), expected), older.end()) << expected;
  // PuTTY takes the first member of its preferred cipher group that the server offers, so the
  // two servers split each group's members. PuTTY lacks cast128 and plain arcfour: those meet
  // the script client.
  ParamikoPeer first(
      {.ciphers = "blowfish-cbc,3des-ctr,arcfour128,des-cbc,cast128-cbc,cast128-ctr,arcfour"});
  ParamikoPeer second({.ciphers = "blowfish-ctr,arcfour256"});
  struct Case {
    const char* cipher;
    ParamikoPeer* server;
    const char* puttyGroup;  // nullptr: the script client
  };
  const Case cases[] = {{"blowfish-cbc", &first, "blowfish"},  {"3des-ctr", &first, "3des"},
                        {"arcfour128", &first, "arcfour"},     {"des-cbc", &first, "des"},
                        {"blowfish-ctr", &second, "blowfish"}, {"arcfour256", &second, "arcfour"},
                        {"cast128-cbc", &first, nullptr},      {"cast128-ctr", &first, nullptr},
                        {"arcfour", &first, nullptr}};
  TempDir home;
  RunCommand("mkdir -p " + home.File(".putty/sessions"));
  for (const Case& c : cases) {
    std::string cipher = c.cipher, output;
    int status;
    if (c.puttyGroup) {
      home.Write(".putty/sessions/older",
                 std::string("Cipher=") + c.puttyGroup + ",aes,chacha20,aesgcm,WARN\nSSH2DES=1\n");
      status = RunCommand("HOME=" + home.Path() + " " +
                              PlinkCommand(c.server->Port(), c.server->HostKey(PeerKeyType::Rsa))
                                  .replace(0, 5, "plink -load older") +
                              " echo ok-" + cipher,
                          &output);
    } else {
      status =
          RunCommand(ParamikoClient(c.server->Port(),
                                    "--ciphers " + cipher + " --command 'echo ok-" + cipher + "'"),
                     &output);
    }
    EXPECT_EQ(status, 0) << cipher << ": " << output;
    EXPECT_TRUE(Contains(output, "ok-" + cipher)) << cipher << ": " << output;
    EXPECT_TRUE(c.server->WaitForLog("cipher=" + cipher + " ")) << c.server->Log();
  }
}

TEST(ParamikoPeerTest, PlainZlibKeyboardInteractiveAndPasswordChange) {
  ParamikoPeer server({.compression = "zlib",
                       .keyboardInteractive = true,
                       .keyboardEmptyRound = true,
                       .passwordChange = true});
  std::string output;
  // PuTTY prefers keyboard-interactive and answers the "Password: " prompt with -pw.
  EXPECT_EQ(
      RunCommand(PlinkCommand(server.Port(), server.HostKey(PeerKeyType::Rsa)) + " -C echo zlib-ok",
                 &output),
      0)
      << output << server.Log();
  EXPECT_TRUE(Contains(output, "zlib-ok")) << output;
  EXPECT_TRUE(server.WaitForLog("compression=zlib\n")) << server.Log();
  EXPECT_TRUE(server.WaitForLog("AUTH keyboard-interactive ok")) << server.Log();
  output.clear();
  EXPECT_EQ(RunCommand(ParamikoClient(
                           server.Port(),
                           "--compression zlib --new-password n3w-pass --command 'echo changed'"),
                       &output),
            0)
      << output << server.Log();
  EXPECT_TRUE(Contains(output, "CHANGEREQ Password expired, please change it")) << output;
  EXPECT_TRUE(Contains(output, "changed")) << output;
  EXPECT_TRUE(server.WaitForLog("AUTH password changed")) << server.Log();
}

TEST(ParamikoPeerTest, HostbasedAcceptsOnlyListedClientHostKeys) {
  const PeerKey& rsa = OpenSshHostKey(PeerKeyType::Rsa);
  const PeerKey& dsa = OpenSshHostKey(PeerKeyType::Dsa);
  ParamikoPeer server({.passwordMethod = false, .hostbasedKeys = {rsa.publicKeyLine}});
  const std::pair<const PeerKey*, bool> cases[] = {{&rsa, true}, {&dsa, false}};
  for (auto [key, accepted] : cases) {
    std::string output;
    int status = RunCommand(
        ParamikoClient(server.Port(), "--auth hostbased --key " + key->privateKeyPath), &output);
    EXPECT_EQ(status == 0, accepted) << key->algorithm << ": " << output << server.Log();
  }
  EXPECT_TRUE(Contains(server.Log(), "AUTH hostbased rsa-sha2-256 ok host=client.pelorin.test"))
      << server.Log();
  EXPECT_TRUE(Contains(server.Log(), "AUTH hostbased ssh-dss failed")) << server.Log();
}

TEST(ParamikoPeerTest, DirectTcpipRelaysThroughServerRekeysAndReportsRefusal) {
  EchoServerPeer echo;
  ParamikoPeer server({.rekeyAfterBytes = 1 << 20,
                       .authorizedKeys = {TestClientKey(PeerKeyType::Rsa).publicKeyLine}});
  TempDir dir;
  ASSERT_EQ(RunCommand("head -c 3000000 /dev/urandom > " + dir.File("in")), 0);
  std::string ssh = SshCommand(server.Port(), "-o PubkeyAcceptedAlgorithms=+ssh-rsa");
  std::string output;
  EXPECT_EQ(RunCommand("(" + ssh + " -W 127.0.0.1:" + Port(echo.Port()) + " < " + dir.File("in") +
                           " > " + dir.File("out") + ")",
                       &output),
            0)
      << output;
  std::string in = ReadTextFile(dir.File("in")), out = ReadTextFile(dir.File("out"));
  EXPECT_EQ(out.size(), in.size());
  EXPECT_TRUE(out == in);
  EXPECT_TRUE(server.WaitForLog("REKEY 2 done")) << server.Log();
  // Nothing listens there: open failure reason 2 with the real reason as its description.
  output.clear();
  EXPECT_NE(RunCommand(ssh + " -W 127.0.0.1:" + Port(FreeTcpPort()) + " < /dev/null", &output), 0);
  EXPECT_TRUE(Contains(output, "open failed: connect failed: Connection refused")) << output;
}

TEST(ParamikoPeerTest, GroupExchangeAndRsaKeyExchange) {
  ParamikoPeer server(
      {.kex = "diffie-hellman-group-exchange-sha1,diffie-hellman-group-exchange-sha256,"
              "rsa2048-sha256,rsa1024-sha1"});
  // Group exchange (the system moduli) with paramiko's client.
  for (const char* kex :
       {"diffie-hellman-group-exchange-sha1", "diffie-hellman-group-exchange-sha256"}) {
    std::string output;
    EXPECT_EQ(RunCommand(ParamikoClient(server.Port(), std::string("--kex ") + kex), &output), 0)
        << output << server.Log();
    EXPECT_TRUE(server.WaitForLog(std::string("kex=") + kex + " ", 1000)) << server.Log();
  }
  // RSA key exchange with PuTTY, which prefers rsa2048-sha256 in its "rsa" group.
  TempDir home;
  RunCommand("mkdir -p " + home.File(".putty/sessions"));
  home.Write(".putty/sessions/rsakex",
             "KEX=rsa,WARN,ecdh,dh-gex-sha1,dh-group14-sha1,dh-group1-sha1\n");
  std::string output;
  EXPECT_EQ(RunCommand("HOME=" + home.Path() + " " +
                           PlinkCommand(server.Port(), server.HostKey(PeerKeyType::Rsa))
                               .replace(0, 5, "plink -load rsakex") +
                           " echo rsa-kex-ok",
                       &output),
            0)
      << output << server.Log();
  EXPECT_TRUE(Contains(output, "rsa-kex-ok")) << output;
  EXPECT_TRUE(server.WaitForLog("kex=rsa2048-sha256 ")) << server.Log();
}

TEST(ParamikoPeerTest, MisbehavesOnDemand) {
  EchoServerPeer echo;
  std::string key = TestClientKey(PeerKeyType::Rsa).publicKeyLine;
  ParamikoPeer overlong({.authorizedKeys = {key}, .misbehave = "overlong-channel-data"});
  ParamikoPeer hugePacket({.authorizedKeys = {key}, .misbehave = "max-packet-huge"});
  std::string forward = " -v -W 127.0.0.1:" + Port(echo.Port()) + " <<< ping";
  std::string output;
  RunCommand(
      "bash -c " +
          ShellQuote(SshCommand(overlong.Port(), "-o PubkeyAcceptedAlgorithms=+ssh-rsa") + forward),
      &output);
  EXPECT_TRUE(Contains(output, "get data: incomplete message")) << output << overlong.Log();
  output.clear();
  EXPECT_EQ(
      RunCommand("bash -c " + ShellQuote(SshCommand(hugePacket.Port(),
                                                    "-vv -o PubkeyAcceptedAlgorithms=+ssh-rsa") +
                                         forward),
                 &output),
      0);
  EXPECT_TRUE(Contains(output, "rmax 2147483648")) << output;
  EXPECT_TRUE(Contains(output, "\nping")) << output;
}

TEST(UnresponsiveListenerTest, ConnectStallsWhileAServerAnswers) {
  UnresponsiveListener silent;
  EXPECT_FALSE(ConnectCompletes(silent.Port(), 500));
  EchoServerPeer echo;
  EXPECT_TRUE(ConnectCompletes(echo.Port(), 500));
}

// A process that is gone or a zombie (an orphan may wait a while to be reaped).
bool Alive(pid_t pid) {
  std::string stat = ReadTextFile("/proc/" + std::to_string(pid) + "/stat");
  auto end = stat.rfind(") ");
  return end != std::string::npos && stat[end + 2] != 'Z';
}

TEST(PeerProcessTest, StopKillsTheWholeProcessGroup) {
  TempDir dir;
  pid_t child = 0;
  {
    PeerProcess process({"/bin/sh", "-c", "sleep 300 & echo $!; wait"}, dir.File("log"));
    ASSERT_TRUE(process.WaitForLogText("\n"));
    child = std::stoi(process.Log());
    EXPECT_TRUE(Alive(child));
  }
  // The kill reaches the grandchild at once, but it dies in its own time: wait for its exit
  // (a pidfd becomes readable then) rather than look at a fixed moment.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 60'000), 1) << "the grandchild outlived its group's stop";
    ::close(pidfd);
  }
  EXPECT_FALSE(Alive(child));
}

}  // namespace
}  // namespace pelorin::testing
