// The window controller with a recording view, the real forwarding component and a
// private OpenSSH sshd; forwarded connections reach an echo server on the sshd side.
// Events are delivered through a pumped main-thread dispatcher on the test thread.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/MainForm.h"
#include "core/PumpedMainThreadDispatcher.h"
#include "tests/app/RecordingView.h"
#include "tests/support/Peers.h"

namespace pelorin {
namespace {

using namespace std::chrono_literals;

// Stands in for the system proxy settings. Each write is kept so a test can check the on/off order
// and the server and bypass strings written.
class RecordingProxy final : public IInternetOptions {
 public:
  std::vector<TInternetPerConnOptionList> writes;
  bool SetPerConnectionOptions(const TInternetPerConnOptionList& options) override {
    writes.push_back(options);
    return true;
  }
  void Refresh() override {}
  void SettingsChanged() override {}
  std::string Calls() const {  // "on off ..." in order
    std::string out;
    for (const auto& w : writes)
      out += (out.empty() ? "" : " ") + std::string(w.Flags == PROXY_TYPE_PROXY ? "on" : "off");
    return out;
  }
};

// Records each command line and show mode instead of starting a process. WindowsDirectory returns
// a fixed path.
class RecordingLauncher final : public IProcessLauncher {
 public:
  std::vector<std::pair<std::string, int>> launches;
  std::string WindowsDirectory() override { return "C:\\WINDOWS"; }
  void WinExec(std::string_view commandLine, int showMode) override {
    launches.emplace_back(commandLine, showMode);
  }
};

class QuietNotifyIcon final : public INotifyIcon {
 public:
  // Every tray icon call succeeds and does nothing, so the form's tray handling never fails in
  // these tests.
  bool Add(const TNotifyIconData&) override { return true; }
  bool Modify(const TNotifyIconData&) override { return true; }
  bool Delete() override { return true; }
  bool Available() const override { return true; }
};

// A client of the forwarded port.
class Client {
 public:
  // Connects at construction with a blocking connect to the loopback port. A failure is recorded
  // only in connected_, so tests assert Connected() before sending.
  explicit Client(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { close(fd_); }
  bool Connected() const { return connected_; }
  void Send(const std::string& bytes) {
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  // Takes what has arrived without waiting; true once the other end has closed.
  bool ReadAvailable(std::string& bytes) {
    char buffer[4096];
    while (true) {
      // MSG_DONTWAIT makes recv return -1 when nothing is waiting, which ends the loop with false.
      // A return of 0 means the peer has closed its side, and only then does the loop return true.
      const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        bytes.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      return n == 0;
    }
  }
  // shutdown ends both directions at once, so the other end sees the close while the descriptor
  // stays open until the destructor.
  void CloseNow() { shutdown(fd_, SHUT_RDWR); }

 private:
  int fd_;
  bool connected_ = false;
};

class MainFormTest : public ::testing::Test {
 protected:
  // Runs after the fixture's members are constructed, so the sshd and echo server already have
  // their ports. The forwarded port is one FreeTcpPort reports as free.
  void SetUp() override {
    settings_.Profile.Port = sshd_->Port();
    settings_.Profile.ForwardedPort = testing::FreeTcpPort();
    settings_.Profile.DestPort = echo_.Port();
  }

  // The form is created on first use so a test can change settings_ beforehand. The title is set
  // under this test's scope before FormCreate, the same order the second-instance test uses for
  // its second form.
  TfrmMain& Form() {
    if (!form_) {
      title_ = std::make_unique<TApplicationTitleRegistry>(scope_);
      title_->SetTitle(TfrmMain::kApplicationTitle);
      form_ = std::make_unique<TfrmMain>(
          TfrmMain::TServices{view_, proxy_, *title_, launcher_, icon_, &dispatcher_}, settings_);
      form_->FormCreate();
    }
    return *form_;
  }

  // Runs delivered events until `done` holds.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
    // done is tested before each pump, so a condition that is already true returns at once. Once
    // the deadline passes, false is returned so the caller's ASSERT can print the log.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      dispatcher_.Pump(50);
    }
    return true;
  }

  bool Logged(const std::string& message) const {
    for (const auto& row : view_.log) {
      if (row.Message == message) return true;
    }
    return false;
  }

  // Called after each way a session can end (stop, cancel, failed connect, server close) to show
  // that all of them return the form to one state.
  void ExpectIdle() {
    EXPECT_EQ(view_.TopPicture(), "Image1");
    EXPECT_FALSE(view_.pictures[TPicture::Image2]);
    EXPECT_FALSE(view_.pictures[TPicture::Image3]);
    EXPECT_EQ(view_.startCaption, "Start");
    EXPECT_TRUE(view_.menu[TTrayMenuItem::Start1]);
    EXPECT_FALSE(view_.menu[TTrayMenuItem::Stop1]);
    EXPECT_FALSE(view_.timerEnabled);
  }

  void Connect() {
    // The caption turns to Stop only once the session is established, so this waits for the whole
    // connect. On timeout, the log rows are printed.
    Form().btnStartClick();
    ASSERT_TRUE(PumpUntil([&] { return view_.startCaption == "Stop"; }))
        << ::testing::PrintToString(view_.LogMessages());
  }

  // Members are built in declaration order, so the peers exist before the form. form_ is declared
  // last and destroyed first, so the form goes before the view, dispatcher, title and peers it
  // uses.
  std::unique_ptr<testing::SshdPeer> sshd_ = std::make_unique<testing::SshdPeer>();
  testing::EchoServerPeer echo_;
  TPumpedMainThreadDispatcher dispatcher_;
  testing::RecordingView view_;
  RecordingProxy proxy_;
  RecordingLauncher launcher_;
  QuietNotifyIcon icon_;
  // The test name makes the registry scope differ from test to test, so a title held in one test
  // is never found in another.
  std::string scope_ = "main-form-" + std::to_string(getpid()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::unique_ptr<TApplicationTitleRegistry> title_;
  TApplicationSettings settings_;
  std::unique_ptr<TfrmMain> form_;
};

TEST_F(MainFormTest, IdleConnectingConnectedAndBackWithTheProxyAndTheStartPage) {
  Form();
  EXPECT_EQ(view_.TopPicture(), "Image1");  // all three shown at start, Image1 on top
  EXPECT_TRUE(view_.pictures[TPicture::Image3]);
  EXPECT_FALSE(view_.menu[TTrayMenuItem::Stop1]);
  EXPECT_FALSE(view_.menu[TTrayMenuItem::Help1]);

  // While connecting, the caption stays Start and the blink timer runs. Each tick swaps which of
  // Image1 and Image2 is on top, and Image3 stays hidden.
  Form().btnStartClick();  // Connecting
  EXPECT_TRUE(view_.timerEnabled);
  EXPECT_EQ(view_.startCaption, "Start");
  Form().Timer1Timer();
  EXPECT_EQ(view_.TopPicture(), "Image2");
  EXPECT_FALSE(view_.pictures[TPicture::Image3]);
  Form().Timer1Timer();
  EXPECT_EQ(view_.TopPicture(), "Image1");
  EXPECT_FALSE(view_.pictures[TPicture::Image2]);

  ASSERT_TRUE(PumpUntil([&] { return view_.startCaption == "Stop"; }));
  // The log holds exactly these three lines in this order, so a clean connect logs nothing else.
  EXPECT_EQ(view_.LogMessages(),
            (std::vector<std::string>{"Server key received", "Authentication succeeded",
                                      "SSH connection established"}));
  EXPECT_EQ(view_.TopPicture(), "Image3");
  EXPECT_FALSE(view_.pictures[TPicture::Image1]);
  EXPECT_FALSE(view_.pictures[TPicture::Image2]);
  EXPECT_FALSE(view_.timerEnabled);
  EXPECT_FALSE(view_.menu[TTrayMenuItem::Start1]);
  EXPECT_TRUE(view_.menu[TTrayMenuItem::Stop1]);
  // The proxy is switched on exactly once, after the session is up, and points at the forwarded
  // port on loopback.
  ASSERT_EQ(proxy_.Calls(), "on");
  EXPECT_EQ(proxy_.writes[0].ProxyServer,
            "127.0.0.1:" + std::to_string(settings_.Profile.ForwardedPort));
  EXPECT_EQ(proxy_.writes[0].ProxyBypass, "<local>");
  ASSERT_EQ(launcher_.launches.size(), 1u);
  EXPECT_EQ(launcher_.launches[0].first,
            "C:\\Program Files\\Internet Explorer\\iexplore.exe  www.pelorin.test/p120/");
  EXPECT_EQ(launcher_.launches[0].second, 5);

  // The listener is on loopback only, never on every interface.
  std::string listening;
  // ss -Hltn lists listening TCP sockets without a header, filtered to the forwarded port. The
  // three finds check the local address column.
  testing::RunCommand("ss -Hltn 'sport = :" + std::to_string(settings_.Profile.ForwardedPort) + "'",
                      &listening);
  const std::string port = ":" + std::to_string(settings_.Profile.ForwardedPort);
  EXPECT_NE(listening.find("127.0.0.1" + port), std::string::npos) << listening;
  EXPECT_EQ(listening.find("0.0.0.0" + port), std::string::npos) << listening;
  EXPECT_EQ(listening.find("*" + port), std::string::npos) << listening;

  Form().btnStartClick();  // Stop
  // Stop writes the off settings at once, before the session has closed, which is why this check
  // comes before pumping.
  EXPECT_EQ(proxy_.Calls(), "on off");
  EXPECT_EQ(proxy_.writes[1].ProxyServer, "");
  EXPECT_EQ(proxy_.writes[1].ProxyBypass, "<local>");
  ASSERT_TRUE(PumpUntil([&] { return Logged("SSH connection closed"); }));
  ExpectIdle();
  // The closing line of a normal stop carries the information icon, not the error one.
  EXPECT_EQ(view_.log.back().Icon, liInformation);
}

TEST_F(MainFormTest, ConnectionRowsFollowTheForwardedConnectionsAndStopClosesLiveOnes) {
  Connect();
  Client client(settings_.Profile.ForwardedPort);
  ASSERT_TRUE(client.Connected());
  // The message is 23 bytes, so once it is echoed back, socket received, socket sent, channel
  // received and channel sent all read 23.
  client.Send("twenty-three bytes ok!\n");
  // The echo server returns the bytes: both halves active, every counter 23.
  ASSERT_TRUE(PumpUntil([&] {
    if (view_.connections.size() != 1) return false;
    const auto& row = view_.connections.begin()->second;
    return row.Columns[0] == "23" && row.Columns[1] == "23" && row.Columns[2] == "23" &&
           row.Columns[3] == "23";
  })) << ::testing::PrintToString(view_.LogMessages());
  const TConnectionRowText row = view_.connections.begin()->second;
  EXPECT_EQ(row.Host, "127.0.0.1");
  EXPECT_EQ(row.Columns[4], "Active");
  EXPECT_EQ(row.Columns[5], "Active");
  EXPECT_EQ(row.Icon, ciActive);
  EXPECT_TRUE(Logged("New secure channel opened"));

  Form().btnStartClick();  // Stop with the connection still live
  ASSERT_TRUE(PumpUntil([&] { return Logged("SSH connection closed"); }));
  // The tunnel end writes what it holds, then ends the client's connection; the client
  // closes in turn, and the row goes (each connection ends on its own after the session).
  // (Events are pumped meanwhile: the connection's own deliveries run on this thread.)
  std::string echoed;
  // Events are pumped while reading so the connection can deliver its held data and close.
  // ReadAvailable returns true only after that close.
  ASSERT_TRUE(PumpUntil([&] { return client.ReadAvailable(echoed); }));
  EXPECT_EQ(echoed, "twenty-three bytes ok!\n");
  client.CloseNow();
  // The row is removed only after the client has closed too, which is what this pump waits for.
  ASSERT_TRUE(PumpUntil([&] { return view_.connections.empty(); }))
      << ::testing::PrintToString(view_.LogMessages()) << " rows " << view_.connections.size()
      << " "
      << (view_.connections.empty() ? std::string()
                                    : view_.connections.begin()->second.Columns[4] + "/" +
                                          view_.connections.begin()->second.Columns[5]);
  EXPECT_TRUE(Logged("Secure channel closed"));
  // Exactly one row was ever added, so every counter and state change updated that row in place.
  EXPECT_EQ(view_.rowsEverAdded, 1);
  EXPECT_EQ(proxy_.Calls(), "on off");
  ExpectIdle();
}

TEST_F(MainFormTest, StartAgainWhileConnectingCancelsTheAttempt) {
  // A server that accepts and never sends its identification: the attempt stays connecting.
  testing::TcpTargetPeer silent({.mode = testing::TcpTargetMode::Sink});
  settings_.Profile.Port = silent.Port();
  Form().btnStartClick();
  EXPECT_TRUE(view_.timerEnabled);
  Form().btnStartClick();  // still "Start": cancels
  // Cancelling writes the off settings even though the proxy was never switched on.
  EXPECT_EQ(proxy_.Calls(), "off");
  ASSERT_TRUE(PumpUntil([&] { return Logged("SSH connection closed"); }));
  ExpectIdle();
  // Forwarding being inactive shows the attempt itself was dropped, not just the display reset.
  EXPECT_FALSE(Form().Forwarding().Active());
}

TEST_F(MainFormTest, AFailedConnectionLogsFourErrorLines) {
  // A port with no listener makes the connect fail before any SSH exchange takes place.
  settings_.Profile.Port = testing::FreeTcpPort();  // nothing listens there
  settings_.SupportHost = "support.example";
  Form().btnStartClick();
  ASSERT_TRUE(PumpUntil([&] { return Logged("SSH connection closed"); }));
  std::vector<std::string> errors;
  for (const auto& row : view_.log) {
    if (row.Icon == liError) errors.push_back(row.Message);
  }
  // The SupportHost setting appears inside the third line, so changing it changes the expected
  // text.
  EXPECT_EQ(
      errors,
      (std::vector<std::string>{
          "SSH protocol error 24577",
          "If you have ensured that all connection parameters are correct and you still can't connect,",
          "please contact Tarvex support as described on http://support.example/hvk/support.php",
          "Remember to provide details about the error that happened."}));
  // A failure before the session is up never writes the proxy settings.
  EXPECT_EQ(proxy_.Calls(), "");
  ExpectIdle();
}

TEST_F(MainFormTest, AServerKeyNotPinnedIsRefusedWithTheServerSoftwareLine) {
  settings_.PinnedServerKeys = {
      "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU"};  // SHA-256 of nothing
  Form().btnStartClick();
  ASSERT_TRUE(PumpUntil([&] { return Logged("SSH connection closed"); }));
  const auto messages = view_.LogMessages();
  // The seven lines are: key received, the four error lines, the server software line and the
  // closing line.
  ASSERT_GE(messages.size(), 7u) << ::testing::PrintToString(messages);
  EXPECT_EQ(messages[0], "Server key received");
  // The error number is not fixed, so only the prefix is checked. rfind at position 0 acts as a
  // starts-with test.
  EXPECT_EQ(messages[1].rfind("SSH protocol error ", 0), 0u);
  EXPECT_EQ(messages[4], "Remember to provide details about the error that happened.");
  EXPECT_EQ(messages[5].rfind("Server software identified itself as: OpenSSH_", 0), 0u)
      << messages[5];
  EXPECT_EQ(messages[6], "SSH connection closed");
  EXPECT_FALSE(Logged("SSH connection established"));
  EXPECT_EQ(proxy_.Calls(), "");
}

TEST_F(MainFormTest, APinnedServerKeyConnects) {
  // Fingerprints as ssh-keygen prints them for the server's two host keys.
  settings_.PinnedServerKeys = {sshd_->HostKey(testing::PeerKeyType::Rsa).sha256Fingerprint,
                                sshd_->HostKey(testing::PeerKeyType::Dsa).sha256Fingerprint};
  Connect();
  EXPECT_EQ(view_.log[0].Message, "Server key received");
}

TEST_F(MainFormTest, AWrongPasswordLogsTheFailedMethod) {
  settings_.Profile.Password = "not-the-password";
  Form().btnStartClick();
  ASSERT_TRUE(PumpUntil([&] { return Logged("SSH connection closed"); }));
  bool failedLine = false;
  for (const auto& row : view_.log) {
    // The line must start with "Authentication type ", end with " failed", and be longer than both
    // together (20 + 7 = 27), so some method name lies between them.
    if (row.Message.rfind("Authentication type ", 0) == 0 && row.Message.size() > 27 &&
        row.Message.substr(row.Message.size() - 7) == " failed") {
      failedLine = true;
      EXPECT_EQ(row.Icon, liError);
    }
  }
  EXPECT_TRUE(failedLine) << ::testing::PrintToString(view_.LogMessages());
  EXPECT_FALSE(Logged("Authentication succeeded"));
  ExpectIdle();
}

TEST_F(MainFormTest, ASessionEndingByItselfLeavesTheProxyOnAndExitTurnsItOff) {
  Connect();
  // The server ends the session: every sshd process holding this connection is killed
  // (sshd forks the user's process right after authentication, so look until none is left).
  std::string serving;
  // Lists, one per line and without repeats, the pids of processes holding established connections
  // on the sshd port.
  const std::string query =
      "ss -Htnp state established '( sport = :" + std::to_string(sshd_->Port()) +
      " )' | grep -o 'pid=[0-9]*' | cut -d= -f2 | sort -u";
  // Each round kills the processes found and remembers them. It finishes only when a query finds
  // none after at least one was found earlier.
  ASSERT_TRUE(PumpUntil([&] {
    std::string pids;
    testing::RunCommand(query, &pids);
    serving += pids;
    for (std::size_t at = 0; at < pids.size();) {
      const auto end = pids.find('\n', at);
      kill(std::stoi(pids.substr(at, end - at)), SIGKILL);
      at = end == std::string::npos ? pids.size() : end + 1;
    }
    return pids.empty() && !serving.empty();
  }));
  // The result is held rather than asserted at once, so the socket listing can be taken first and
  // printed on failure.
  const bool closed = PumpUntil([&] { return Logged("SSH connection closed"); });
  std::string sockets;
  testing::RunCommand("ss -Htnap '( dport = :" + std::to_string(sshd_->Port()) +
                          " or sport = :" + std::to_string(sshd_->Port()) + " )'",
                      &sockets);
  ASSERT_TRUE(closed) << ::testing::PrintToString(view_.LogMessages()) << "\nkilled " << serving
                      << "\n"
                      << sockets;
  ExpectIdle();
  // When the server ends the session, the proxy stays on, and only exiting turns it off.
  EXPECT_EQ(proxy_.Calls(), "on");
  Form().btnExitClick();
  EXPECT_EQ(proxy_.Calls(), "on off");
  EXPECT_TRUE(view_.ended);
}

TEST_F(MainFormTest, ExitWhileConnectedTurnsTheProxyOffAndTheWindowClosesTheSession) {
  Connect();
  Form().Exit1Click();
  EXPECT_EQ(proxy_.Calls(), "on off");
  EXPECT_TRUE(view_.ended);
  form_.reset();  // the component goes with the window and closes the running session
  // Destroying the form writes nothing more to the proxy.
  EXPECT_EQ(proxy_.Calls(), "on off");
}

TEST_F(MainFormTest, TrayItemsStartStopShowAndHide) {
  Form().HideWindow1Click();
  EXPECT_FALSE(view_.windowVisible);
  Form().Start1Click();  // shows the window, then starts
  EXPECT_TRUE(view_.windowVisible);
  ASSERT_TRUE(PumpUntil([&] { return view_.startCaption == "Stop"; }));
  // Button2 hides the window, and a tray double-click shows it again.
  Form().Button2Click();
  EXPECT_FALSE(view_.windowVisible);
  Form().TrayIcon1().DblClick();
  EXPECT_TRUE(view_.windowVisible);
  Form().Stop1Click();
  ASSERT_TRUE(PumpUntil([&] { return Logged("SSH connection closed"); }));
  EXPECT_EQ(proxy_.Calls(), "on off");
  ExpectIdle();
}

TEST_F(MainFormTest, ASecondInstanceShowsTheMessageAndEnds) {
  Form();
  EXPECT_TRUE(view_.messages.empty());
  EXPECT_FALSE(view_.ended);

  testing::RecordingView secondView;
  // Same scope as the first form's registry, so this registry finds the application title already
  // held.
  TApplicationTitleRegistry secondTitle(scope_);
  secondTitle.SetTitle(TfrmMain::kApplicationTitle);
  // The second form shares every service except the view and the title, so its message and its end
  // are recorded only in secondView.
  TfrmMain second({secondView, proxy_, secondTitle, launcher_, icon_, &dispatcher_}, settings_);
  second.FormCreate();
  EXPECT_EQ(secondView.messages, (std::vector<std::string>{"This program is already running!"}));
  EXPECT_TRUE(secondView.ended);
}

}  // namespace
}  // namespace pelorin
