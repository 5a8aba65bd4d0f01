#pragma once
// Runs build/bin/sshprobe as the interop tests and the benchmark use it: standard input from a
// file, standard output and error captured in files of a private folder.
#include <string>
#include <vector>

#include "tests/support/PeerProcess.h"
#include "tests/support/TestAccount.h"

namespace pelorin::testing {

// Sanitizer builds move far fewer bytes through the relay.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

struct ProbeResult {
  int exitCode = -1;
  std::string stdoutPath;
  std::string stderrText;
};

class ProbeRunner {
 public:
  // Writes `bytes` random bytes to a file of the folder and returns its path.
  std::string RandomFile(const std::string& name, long long bytes) const {
    const std::string path = dir_.File(name);
    if (RunCommand("head -c " + std::to_string(bytes) + " /dev/urandom > " + ShellQuote(path)) != 0)
      throw std::runtime_error("cannot write " + path);
    return path;
  }
  std::string TextFile(const std::string& name, const std::string& content) const {
    dir_.Write(name, content);
    return dir_.File(name);
  }
  // Lower-case hex SHA-256 of a file.
  static std::string Sha256Of(const std::string& path) {
    std::string out;
    RunCommand("sha256sum " + ShellQuote(path), &out);
    return out.substr(0, 64);
  }
  // sshprobe with `args` as the test user, standard input from `stdinPath`.
  ProbeResult Run(const std::vector<std::string>& args, const std::string& stdinPath = "/dev/null",
                  const std::string& password = kTestPassword) const {
    return Launch(args, "", " < " + ShellQuote(stdinPath), password);
  }
  // The same with standard input piped from the shell command `producer`.
  ProbeResult RunFrom(const std::string& producer, const std::vector<std::string>& args) const {
    return Launch(args, producer + " | ", "", kTestPassword);
  }
  const TempDir& Dir() const { return dir_; }

 private:
  ProbeResult Launch(const std::vector<std::string>& args, const std::string& before,
                     const std::string& input, const std::string& password) const {
    const std::string tag = std::to_string(runs_++);
    ProbeResult result;
    result.stdoutPath = dir_.File("out" + tag);
    const std::string errPath = dir_.File("err" + tag);
    std::string command = "(" + before + "SSHPROBE_PASSWORD=" + ShellQuote(password) + " " +
                          ShellQuote(std::string(PELORIN_BIN_DIR) + "/sshprobe");
    for (const std::string& a : args) command += " " + ShellQuote(a);
    command += input + " > " + ShellQuote(result.stdoutPath) + " 2> " + ShellQuote(errPath) + ")";
    result.exitCode = RunCommand(command);
    result.stderrText = ReadTextFile(errPath);
    return result;
  }

  TempDir dir_{"pelorin-probe"};
  mutable int runs_ = 0;
};

// "--host 127.0.0.1 --port P --user pel120" and the rest.
inline std::vector<std::string> ProbeArgs(int port, std::vector<std::string> more = {}) {
  std::vector<std::string> args{"--host", "127.0.0.1", "--port", std::to_string(port),
                                "--user", kTestUser};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

}  // namespace pelorin::testing
