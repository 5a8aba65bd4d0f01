#pragma once
// The command line of sshprobe.
#include <optional>
#include <string>
#include <vector>

namespace pelorin::sshprobe {

struct TProbeOptions {
  std::string Host;
  int Port = 22;
  std::string User;
  std::string ConnectHost;  // --connect HOST:PORT; empty: authenticate and exit
  int ConnectPort = 0;
  std::string Kex, HostKey, Cipher, Mac, Compression;  // empty: the engine's full offer
  std::string Auth;                                    // empty: every method the engine has
  std::string KeyFile;
  std::string Proxy;
};

// Parses argv; on failure returns nothing and sets `error`.
std::optional<TProbeOptions> ParseProbeOptions(const std::vector<std::string>& args,
                                               std::string& error);

inline constexpr const char* kProbeUsage =
    "usage: sshprobe --host H --port P --user U [--connect HOST:PORT] [--kex NAME] [--hostkey NAME]\n"
    "                [--cipher NAME] [--mac NAME] [--compression NAME]\n"
    "                [--auth password|keyboard-interactive|publickey] [--key FILE] [--proxy URL]\n"
    "The password is taken from the environment variable SSHPROBE_PASSWORD, the passphrase of\n"
    "an encrypted --key file from SSHPROBE_PASSPHRASE.\n";

}  // namespace pelorin::sshprobe
