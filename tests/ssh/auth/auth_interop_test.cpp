// User authentication against real servers: password (success, and failure ending with
// error 114), keyboard-interactive through OpenSSH's PAM, public keys (RSA and DSA) against
// OpenSSH and paramiko, and the banner, password change and hostbased paths of the paramiko
// script.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "ssh/QBSSHClient.h"
#include "ssh/keys/QBSSHKeyStorage.h"
#include "ssh/keys/SSHKeyFiles.h"
#include "tests/ssh/handshake/SSHSocketDriver.h"
#include "tests/support/Peers.h"

using namespace pelorin;
using namespace pelorin::testing;

namespace {

// What the authentication events reported, in order.
struct AuthRecord {
  // Method bits from each OnAuthenticationFailed call, in the order the calls arrived.
  std::vector<int> failed;
  // Method bits from each OnAuthenticationAttempt call. Answering a server's password change
  // request shows up as a second password entry.
  std::vector<int> attempts;
  // Mask of supported methods from OnAuthenticationStart; it stays 0 if the event never fires.
  int start = 0;
  bool success = false;
  std::vector<std::string> banners;
};

// Sets the user, password and allowed methods, accepts any host key through OnKeyValidate, and
// records every authentication event into record. The handlers capture record by reference, so it
// must outlive the client's use of them.
void Configure(TKvSSHClient& client, AuthRecord& record, int methods, const std::string& password) {
  client.UserName = kTestUser;
  client.Password = password;
  client.AuthenticationTypes = methods;
  client.OnKeyValidate = [](TKvSSHClass&, TKvSSHKey&, bool& validate) { validate = true; };
  client.OnAuthenticationFailed = [&record](TKvSSHClass&, int type) {
    record.failed.push_back(type);
  };
  client.OnAuthenticationAttempt = [&record](TKvSSHClass&, int type, TKvSSHKey*) {
    record.attempts.push_back(type);
  };
  client.OnAuthenticationStart = [&record](TKvSSHClass&, int supported) {
    record.start = supported;
  };
  client.OnAuthenticationSuccess = [&record](TKvSSHClass&) { record.success = true; };
  client.OnBanner = [&record](TKvSSHClass&, const std::string& text, const std::string&) {
    record.banners.push_back(text);
  };
}

// Runs a session to its end (authenticated, or closed).
bool Authenticate(TKvSSHClient& client, int port, TSSHSocketDriver*& out,
                  std::unique_ptr<TSSHSocketDriver>& holder) {
  // holder keeps the driver alive until the test ends. out gives the caller a raw pointer, so
  // failure messages can call Describe after RunUntil has returned.
  holder = std::make_unique<TSSHSocketDriver>(client, port);
  out = holder.get();
  client.Open();
  // The tests read true as authenticated and false as a session that closed or ran out of time
  // first.
  return holder->RunUntil([&client] { return client.Active(); }, 30000);
}

// Waits until the text appears in a server's log (the server writes it after our packet
// arrives); the deadline only ends a failing run.
bool LogShows(const std::function<std::string()>& log, const std::string& text) {
  // Polls the log every 10 ms; the deadline only bounds a failing run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (log().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Selects the server the password tests run against; StockOpenSSH is sshd with its stock settings.
enum class Server { OpenSSH, StockOpenSSH, Dropbear };

class PasswordAuth : public ::testing::TestWithParam<Server> {
 protected:
  // Starts the server chosen by the parameter and returns its port. Afterwards exactly one of
  // sshd_ and dropbear_ is set, and ServerLog reads whichever one that is.
  int StartServer() {
    if (GetParam() != Server::Dropbear) {
      // The stock server takes only its own default algorithms: our default offer must meet them.
      sshd_ = std::make_unique<SshdPeer>(SshdOptions{.stock = GetParam() == Server::StockOpenSSH});
      return sshd_->Port();
    }
    dropbear_ = std::make_unique<DropbearPeer>();
    return dropbear_->Port();
  }
  std::string ServerLog() const { return sshd_ ? sshd_->Log() : dropbear_->Log(); }
  std::unique_ptr<SshdPeer> sshd_;
  std::unique_ptr<DropbearPeer> dropbear_;
};

// A correct password needs one password attempt and no failures, the start mask includes password,
// and the session ends up Established.
TEST_P(PasswordAuth, RightPasswordAuthenticates) {
  const int port = StartServer();
  TKvSSHClient client;
  AuthRecord record;
  Configure(client, record, SSH_AUTH_PASSWORD, kTestPassword);
  std::unique_ptr<TSSHSocketDriver> holder;
  TSSHSocketDriver* driver = nullptr;
  ASSERT_TRUE(Authenticate(client, port, driver, holder)) << driver->Describe();
  EXPECT_TRUE(record.success);
  EXPECT_EQ(record.attempts, std::vector<int>{SSH_AUTH_PASSWORD});
  EXPECT_TRUE(record.failed.empty());
  EXPECT_NE(record.start & SSH_AUTH_PASSWORD, 0);
  EXPECT_EQ(client.SessionState(), TSSHSessionState::Established);
}

// A wrong password gives one failed event for password. The error shows up as
// SSH_ERROR_NO_MORE_AUTH_METHODS among the driver's errors and as 114 from LastError, and the
// session is closed.
TEST_P(PasswordAuth, WrongPasswordEndsWithNoMoreMethods) {
  const int port = StartServer();
  TKvSSHClient client;
  AuthRecord record;
  Configure(client, record, SSH_AUTH_PASSWORD, "not-the-password");
  std::unique_ptr<TSSHSocketDriver> holder;
  TSSHSocketDriver* driver = nullptr;
  EXPECT_FALSE(Authenticate(client, port, driver, holder));
  EXPECT_TRUE(driver->Closed()) << driver->Describe();
  EXPECT_EQ(record.failed, std::vector<int>{SSH_AUTH_PASSWORD});
  EXPECT_EQ(driver->Errors(), std::vector<int>{SSH_ERROR_NO_MORE_AUTH_METHODS});
  EXPECT_EQ(client.LastError(), 114);
  EXPECT_FALSE(client.Active());
  // Our DISCONNECT is encrypted; the server's log shows it arrived with its reason and text.
  const std::string said = GetParam() != Server::Dropbear
                               ? "Received disconnect from 127.0.0.1 port "
                               : "Disconnect received";
  EXPECT_TRUE(LogShows([this] { return ServerLog(); }, said)) << ServerLog();
  // Only the OpenSSH variants are checked for the reason code and text in their log; for Dropbear
  // only the arrival of the disconnect is checked.
  if (GetParam() != Server::Dropbear) {
    EXPECT_TRUE(
        LogShows([this] { return ServerLog(); }, ":11: No more authentication methods available"))
        << ServerLog();
  }
}

// The naming lambda turns each Server value into the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Servers, PasswordAuth,
                         ::testing::Values(Server::OpenSSH, Server::StockOpenSSH, Server::Dropbear),
                         [](const auto& info) {
                           return info.param == Server::OpenSSH        ? "OpenSSH"
                                  : info.param == Server::StockOpenSSH ? "StockOpenSSH"
                                                                       : "Dropbear";
                         });

// The bool parameter selects the stock sshd when true and the configured one when false.
class KeyboardInteractiveAuth : public ::testing::TestWithParam<bool> {};

TEST_P(KeyboardInteractiveAuth, OpenSshPamPromptIsAnsweredWithThePassword) {
  SshdPeer sshd(SshdOptions{.stock = GetParam()});
  TKvSSHClient client;
  AuthRecord record;
  Configure(client, record, SSH_AUTH_KEYBOARD, kTestPassword);
  std::vector<std::vector<std::string>> rounds;
  client.OnAuthenticationKeyboard = [&rounds](TKvSSHClass&, const std::vector<std::string>& prompts,
                                              const std::vector<bool>&, std::vector<std::string>&) {
    rounds.push_back(prompts);  // Responses left empty: the single prompt gets Password
  };
  std::unique_ptr<TSSHSocketDriver> holder;
  TSSHSocketDriver* driver = nullptr;
  ASSERT_TRUE(Authenticate(client, sshd.Port(), driver, holder)) << driver->Describe();
  ASSERT_FALSE(rounds.empty());
  ASSERT_EQ(rounds[0].size(), 1u);
  // "assword" matches both "Password" and "password", so either case of the PAM prompt passes.
  EXPECT_NE(rounds[0][0].find("assword"), std::string::npos);
  EXPECT_EQ(record.attempts, std::vector<int>{SSH_AUTH_KEYBOARD});
}

INSTANTIATE_TEST_SUITE_P(Servers, KeyboardInteractiveAuth, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "StockOpenSSH" : "OpenSSH"; });

// Loads the test user's key of `type` into a storage.
void LoadClientKey(TKvSSHMemoryKeyStorage& storage, PeerKeyType type) {
  TKvSSHKey key;
  // An ASSERT inside a void helper returns only from the helper, so the calling test goes on with
  // that key missing from the storage.
  ASSERT_EQ(LoadKeyFile(TestClientKey(type).privateKeyPath, "", key), SSH_KEY_SUCCESS);
  storage.Add(key);
}

// name becomes the test name suffix; paramiko picks the paramiko server over sshd.
struct KeyCase {
  const char* name;
  PeerKeyType type;
  bool paramiko;
};

class PublicKeyAuth : public ::testing::TestWithParam<KeyCase> {};

TEST_P(PublicKeyAuth, AuthorisedKeyAuthenticates) {
  const KeyCase& c = GetParam();
  std::unique_ptr<SshdPeer> sshd;
  std::unique_ptr<ParamikoPeer> paramiko;
  int port = 0;
  if (c.paramiko) {
    // The paramiko server runs with the aes128-ctr cipher and authorises the public key line of
    // the key under test.
    paramiko = std::make_unique<ParamikoPeer>(ParamikoOptions{
        .ciphers = "aes128-ctr", .authorizedKeys = {TestClientKey(c.type).publicKeyLine}});
    port = paramiko->Port();
  } else {
    // sshd gets ssh-rsa and ssh-dss added to its accepted algorithms so that the RSA and DSA test
    // keys can be used.
    sshd = std::make_unique<SshdPeer>(
        SshdOptions{.extraConfig = {"PubkeyAcceptedAlgorithms +ssh-rsa,ssh-dss"}});
    sshd->AuthorizeKey(TestClientKey(c.type).publicKeyLine);
    port = sshd->Port();
  }
  TKvSSHMemoryKeyStorage storage;
  // An unknown key first: the server refuses it and the authorised one is offered next.
  LoadClientKey(storage, c.type == PeerKeyType::Rsa ? PeerKeyType::Dsa : PeerKeyType::Rsa);
  LoadClientKey(storage, c.type);
  TKvSSHClient client;
  AuthRecord record;
  Configure(client, record, SSH_AUTH_PUBLICKEY, "");
  client.SetKeyStorage(&storage);
  std::unique_ptr<TSSHSocketDriver> holder;
  TSSHSocketDriver* driver = nullptr;
  ASSERT_TRUE(Authenticate(client, port, driver, holder))
      << driver->Describe() << (paramiko ? paramiko->Log() : sshd->Log());
  // There are two attempts: the refused key goes first, then the authorised one.
  EXPECT_EQ(record.attempts, (std::vector<int>{SSH_AUTH_PUBLICKEY, SSH_AUTH_PUBLICKEY}));
  if (paramiko) {
    // paramiko writes the key's algorithm name and "ok" to its log once the key is accepted.
    EXPECT_TRUE(paramiko->WaitForLog("AUTH publickey " + TestClientKey(c.type).algorithm + " ok"));
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, PublicKeyAuth,
                         ::testing::Values(KeyCase{"OpenSSH_RSA", PeerKeyType::Rsa, false},
                                           KeyCase{"OpenSSH_DSA", PeerKeyType::Dsa, false},
                                           KeyCase{"Paramiko_RSA", PeerKeyType::Rsa, true},
                                           KeyCase{"Paramiko_DSA", PeerKeyType::Dsa, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Public keys against a stock sshd: RSA signed with the rsa-sha2 algorithm the server's
// "server-sig-algs" names (sshd restricted to one accepts nothing else), and Ed25519 keys from
// the OpenSSH private-key format, unencrypted and encrypted with a passphrase (bcrypt_pbkdf
// and aes256-ctr, as `ssh-keygen -N` writes them).
TEST(StockOpenSshPublicKeyAuth, RsaSha2AndEd25519Keys) {
  struct Case {
    const char* what;
    PeerKeyType type;
    std::vector<std::string> config;
    std::string passphrase;  // set: a fresh Ed25519 key encrypted with it
  };
  // (sshd's "server-sig-algs" names every algorithm it knows, not only the accepted ones, so a
  // server taking rsa-sha2-256 alone cannot be told apart by a client.)
  const Case cases[] = {
      {"rsa-sha2-512 only", PeerKeyType::Rsa, {"PubkeyAcceptedAlgorithms rsa-sha2-512"}, ""},
      {"ed25519 (stock)", PeerKeyType::Ed25519, {}, ""},
      {"ed25519 encrypted with a passphrase", PeerKeyType::Ed25519, {}, "Tavik 2468 passphrase"},
  };
  // Each case starts its own stock sshd and its own temporary key directory, so nothing carries
  // over between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SshdPeer sshd(SshdOptions{.extraConfig = c.config, .stock = true});
    TKvSSHMemoryKeyStorage storage;
    TempDir keyDir("pelorin-keyfile");
    // Without a passphrase, a prepared test key is used. With one, a fresh Ed25519 key is
    // generated and encrypted with that passphrase.
    if (c.passphrase.empty()) {
      sshd.AuthorizeKey(TestClientKey(c.type).publicKeyLine);
      LoadClientKey(storage, c.type);
    } else {
      const std::string file = keyDir.File("id_ed25519");
      std::string output;
      // -q keeps ssh-keygen quiet, -N sets the passphrase and -f the output file. ShellQuote keeps
      // the passphrase's spaces inside one argument.
      ASSERT_EQ(RunCommand("ssh-keygen -q -t ed25519 -N " + ShellQuote(c.passphrase) + " -f " +
                               ShellQuote(file),
                           &output),
                0)
          << output;
      // ssh-keygen writes the public half next to the private file, with ".pub" appended to the
      // name.
      sshd.AuthorizeKey(ReadTextFile(file + ".pub"));
      TKvSSHKey key;
      ASSERT_EQ(LoadKeyFile(file, c.passphrase, key), SSH_KEY_SUCCESS);
      storage.Add(key);
    }
    TKvSSHClient client;
    AuthRecord record;
    Configure(client, record, SSH_AUTH_PUBLICKEY, "");
    client.SetKeyStorage(&storage);
    std::unique_ptr<TSSHSocketDriver> holder;
    TSSHSocketDriver* driver = nullptr;
    ASSERT_TRUE(Authenticate(client, sshd.Port(), driver, holder))
        << driver->Describe() << sshd.Log();
    EXPECT_TRUE(record.success);
    // The storage holds a single key, so a single publickey attempt is expected.
    EXPECT_EQ(record.attempts, std::vector<int>{SSH_AUTH_PUBLICKEY});
    EXPECT_TRUE(LogShows([&sshd] { return sshd.Log(); },
                         "Accepted publickey for " + std::string(kTestUser)))
        << sshd.Log();
  }
}

// The banner must reach OnBanner unchanged, trailing CR LF included, and exactly once.
TEST(ParamikoAuth, BannerThenPassword) {
  ParamikoPeer server(
      ParamikoOptions{.ciphers = "aes128-ctr", .banner = std::string("Authorised use only.\r\n")});
  TKvSSHClient client;
  AuthRecord record;
  Configure(client, record, SSH_AUTH_PASSWORD, kTestPassword);
  std::unique_ptr<TSSHSocketDriver> holder;
  TSSHSocketDriver* driver = nullptr;
  ASSERT_TRUE(Authenticate(client, server.Port(), driver, holder))
      << driver->Describe() << server.Log();
  EXPECT_EQ(record.banners, std::vector<std::string>{"Authorised use only.\r\n"});
}

// The paramiko server asks for a password change after the login. The two password attempts are
// the login and the answer carrying the new password.
TEST(ParamikoAuth, ServerPasswordChangeRequestIsAnswered) {
  ParamikoPeer server(ParamikoOptions{.ciphers = "aes128-ctr", .passwordChange = true});
  TKvSSHClient client;
  AuthRecord record;
  Configure(client, record, SSH_AUTH_PASSWORD, kTestPassword);
  std::string prompt;
  client.OnPasswordChangeRequest = [&prompt](TKvSSHClass&, const std::string& text,
                                             std::string& newPassword, bool&) {
    prompt = text;
    newPassword = "fresh-Secret-1";
  };
  std::unique_ptr<TSSHSocketDriver> holder;
  TSSHSocketDriver* driver = nullptr;
  ASSERT_TRUE(Authenticate(client, server.Port(), driver, holder))
      << driver->Describe() << server.Log();
  EXPECT_TRUE(server.WaitForLog("AUTH password changed")) << server.Log();
  EXPECT_EQ(record.attempts, (std::vector<int>{SSH_AUTH_PASSWORD, SSH_AUTH_PASSWORD}));
}

// The DSA test key serves as the client host key. With passwordMethod off, hostbased is the only
// method left, so one hostbased attempt is expected.
TEST(ParamikoAuth, HostbasedWithDsaHostKey) {
  const PeerKey& hostKey = TestClientKey(PeerKeyType::Dsa);
  ParamikoPeer server(ParamikoOptions{
      .passwordMethod = false, .ciphers = "aes128-ctr", .hostbasedKeys = {hostKey.publicKeyLine}});
  TKvSSHMemoryKeyStorage storage;
  LoadClientKey(storage, PeerKeyType::Dsa);
  TKvSSHClient client;
  AuthRecord record;
  Configure(client, record, SSH_AUTH_HOSTBASED, "");
  client.SetKeyStorage(&storage);
  // The server's log line must show this host name and this user exactly as set, trailing dot
  // included.
  client.ClientHostName = "workstation.example.";
  client.ClientUserName = "localuser";
  std::unique_ptr<TSSHSocketDriver> holder;
  TSSHSocketDriver* driver = nullptr;
  ASSERT_TRUE(Authenticate(client, server.Port(), driver, holder))
      << driver->Describe() << server.Log();
  EXPECT_TRUE(server.WaitForLog(
      "AUTH hostbased ssh-dss ok host=workstation.example. client-user=localuser"))
      << server.Log();
  EXPECT_EQ(record.attempts, std::vector<int>{SSH_AUTH_HOSTBASED});
}

}  // namespace
