// sshprobe.exe and pelorin-forward.exe, cross-built for Windows, run under wine against
// OpenSSH sshd on loopback: the handshake, and 16 MiB arriving intact (SHA-256 compared with
// what the Linux-side target read or sent), both ways through each program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <regex>

#include "tests/forwarding/ForwardingRig.h"

using namespace pelorin::testing;

namespace {

// 16 MiB, or 16777216 bytes. Every test uses it for the payload and for the expected counts, and
// it is exactly sixteen of the 1 MiB blocks sent in the forwarding test.
constexpr long long kSize = 16ll * 1024 * 1024;
const char* const kWine = "/usr/lib/wine/wine64";

// The PELORIN_WINDOWS_BIN_DIR environment variable, when set, overrides the build-win/bin folder
// under the source tree.
std::string WindowsBin() {
  const char* dir = std::getenv("PELORIN_WINDOWS_BIN_DIR");
  return dir != nullptr ? dir : std::string(PELORIN_SOURCE_DIR) + "/build-win/bin";
}

// wine with a private prefix of the test's folder, no debug chatter.
std::string WineEnvironment(const TempDir& dir) {
  // The result is a prefix of environment assignments for a shell command line, so the prefix path
  // is shell-quoted here.
  return "WINEPREFIX=" + ShellQuote(dir.File("wine")) + " WINEDEBUG=-all";
}

// Each test gets its own temporary folder in dir_, which also holds the wine prefix and the logs.
class WineTools : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ProgramExists(kWine) || !ProgramExists(WindowsBin() + "/sshprobe.exe"))
      GTEST_SKIP() << "no wine or no Windows build (scripts/build-windows.sh)";
    // This is reached only when both programs exist, so a skipped test never touches the test
    // account.
    EnsureTestAccount();
  }
  TempDir dir_{"pelorin-wine"};
};

// sha256sum prints the 64 hex digits of the digest before the file name, so the first 64
// characters are the digest alone.
std::string Sha256OfFile(const std::string& path) {
  std::string out;
  RunCommand("sha256sum " + ShellQuote(path), &out);
  return out.substr(0, 64);
}

}  // namespace

TEST_F(WineTools, SshprobeUploadsSixteenMiB) {
  SshdPeer sshd;
  const std::string probe =
      WineEnvironment(dir_) + " SSHPROBE_PASSWORD=" + ShellQuote(kTestPassword) + " " + kWine +
      " " + ShellQuote(WindowsBin() + "/sshprobe.exe") + " --host 127.0.0.1 --port " +
      std::to_string(sshd.Port()) + " --user " + kTestUser + " --connect 127.0.0.1:";
  const std::string upload = dir_.File("upload");
  ASSERT_EQ(
      RunCommand("head -c " + std::to_string(kSize) + " /dev/urandom > " + ShellQuote(upload)), 0);

  // The sink answers with the byte count and SHA-256 of what it read, and sshprobe copies that
  // answer to its standard output.
  TcpTargetPeer sink({.mode = TcpTargetMode::Sink});
  const std::string upOut = dir_.File("up.out"), upErr = dir_.File("up.err");
  // In parentheses: RunCommand appends 2>&1, which must not undo the redirections.
  ASSERT_EQ(RunCommand("(" + probe + std::to_string(sink.Port()) + " < " + ShellQuote(upload) +
                       " > " + ShellQuote(upOut) + " 2> " + ShellQuote(upErr) + ")"),
            0)
      << ReadTextFile(upErr) << sshd.Log();
  // For example, "16777216 " followed by the digest of the random file and a newline.
  EXPECT_EQ(ReadTextFile(upOut), std::to_string(kSize) + " " + Sha256OfFile(upload) + "\n");
  // The handshake must also have been logged on standard error.
  EXPECT_NE(ReadTextFile(upErr).find("negotiated kex="), std::string::npos) << ReadTextFile(upErr);
}

TEST_F(WineTools, SshprobeDownloadsSixteenMiB) {
  SshdPeer sshd;
  const std::string probe =
      WineEnvironment(dir_) + " SSHPROBE_PASSWORD=" + ShellQuote(kTestPassword) + " " + kWine +
      " " + ShellQuote(WindowsBin() + "/sshprobe.exe") + " --host 127.0.0.1 --port " +
      std::to_string(sshd.Port()) + " --user " + kTestUser + " --connect 127.0.0.1:";
  // The source sends kSize bytes. The probe's standard input is /dev/null, so nothing goes the
  // other way.
  TcpTargetPeer source({.mode = TcpTargetMode::Source, .sourceBytes = kSize});
  const std::string downOut = dir_.File("down.out"), downErr = dir_.File("down.err");
  ASSERT_EQ(RunCommand("(" + probe + std::to_string(source.Port()) + " < /dev/null > " +
                       ShellQuote(downOut) + " 2> " + ShellQuote(downErr) + ")"),
            0)
      << ReadTextFile(downErr) << sshd.Log();
  // The source logs its SENT line only after it finishes, so this waits for that line before
  // searching it for the digest.
  ASSERT_TRUE(source.WaitForLog("SENT " + std::to_string(kSize) + " ")) << source.Log();
  EXPECT_EQ(ReadTextFile(downOut).size(), static_cast<std::size_t>(kSize)) << ReadTextFile(downErr);
  // The digest the source logged for what it sent must match the digest of what arrived in the
  // output file.
  EXPECT_NE(source.Log().find("SENT " + std::to_string(kSize) + " " + Sha256OfFile(downOut)),
            std::string::npos)
      << source.Log();
}

TEST_F(WineTools, PelorinForwardCarriesSixteenMiBEachWay) {
  SshdPeer sshd;
  TcpTargetPeer sink({.mode = TcpTargetMode::Sink});
  TcpTargetPeer source({.mode = TcpTargetMode::Source, .sourceBytes = kSize});
  auto forward = [&](int destPort, const std::string& log) {
    return std::make_unique<PeerProcess>(
        std::vector<std::string>{"/usr/bin/env", "WINEPREFIX=" + dir_.File("wine"),
                                 "WINEDEBUG=-all", std::string("PELORIN_PASSWORD=") + kTestPassword,
                                 kWine, WindowsBin() + "/pelorin-forward.exe", "--host",
                                 "127.0.0.1", "--port", std::to_string(sshd.Port()), "--user",
                                 kTestUser, "--listen", "127.0.0.1:0", "--dest",
                                 "127.0.0.1:" + std::to_string(destPort), "--verbose"},
        dir_.File(log));
  };
  // Returns -1 when the log does not yet hold the "Listening on" line.
  auto listenPort = [](PeerProcess& tool) {
    std::smatch m;
    const std::string log = tool.Log();
    return std::regex_search(log, m, std::regex(R"(Listening on 127\.0\.0\.1:(\d+), forwarding)"))
               ? std::stoi(m[1])
               : -1;
  };

  // Upload through the forward to the sink, which answers with the count and SHA-256.
  auto up = forward(sink.Port(), "up.log");
  // The forward must log its listening line before its port can be parsed.
  ASSERT_TRUE(up->WaitForLogText(", forwarding to 127.0.0.1:", 60000)) << up->Log();
  int fd = ConnectLoopback(listenPort(*up));
  ASSERT_GE(fd, 0);
  // A 1 MiB block, so the loop sends 16 blocks and ends exactly at kSize.
  std::vector<std::uint8_t> block(1 << 20);
  // A single seed carried through every FillPattern call, hashed into sent as each block goes out.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  TSha256 sent;
  for (long long done = 0; done < kSize; done += static_cast<long long>(block.size())) {
    FillPattern(block, state);
    sent.Update(block.data(), block.size());
    ASSERT_TRUE(SendAll(fd, block.data(), block.size()));
  }
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(ReceiveAll(fd), std::to_string(kSize) + " " + sent.Hex() + "\n") << up->Log();
  ::close(fd);

  // Download from the source through a second forward.
  auto down = forward(source.Port(), "down.log");
  // A second, separate forward process, this one pointed at the source.
  ASSERT_TRUE(down->WaitForLogText(", forwarding to 127.0.0.1:", 60000)) << down->Log();
  fd = ConnectLoopback(listenPort(*down));
  ASSERT_GE(fd, 0);
  TSha256 received;
  long long count = 0;
  char buffer[65536];
  // Reads until the connection closes (recv returns 0) or fails, hashing and counting every byte.
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.Update(buffer, static_cast<std::size_t>(n));
    count += n;
  }
  ::close(fd);
  EXPECT_EQ(count, kSize) << down->Log();
  // This waits for the source's SENT line before comparing its digest with the received one.
  ASSERT_TRUE(source.WaitForLog("SENT " + std::to_string(kSize) + " ")) << source.Log();
  EXPECT_NE(source.Log().find("SENT " + std::to_string(kSize) + " " + received.Hex()),
            std::string::npos)
      << source.Log();
}
