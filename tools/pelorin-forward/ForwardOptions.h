#pragma once
// The command line of pelorin-forward.
#include <optional>
#include <string>
#include <vector>

namespace pelorin::forwardtool {

struct TForwardOptions {
  std::string Host;
  int Port = 22;
  std::string User;
  std::string ListenAddress;  // empty: all interfaces
  int ListenPort = 0;         // 0: any free port (the log names the one taken)
  std::string DestHost;
  int DestPort = 0;
  std::string Kex, HostKey, Cipher, Mac, Compression;  // empty: the full offer
  std::string Proxy;
  int KeepAliveMs = 0;
  bool Verbose = false;
};

// Parses argv; on failure returns nothing and sets `error`.
std::optional<TForwardOptions> ParseForwardOptions(const std::vector<std::string>& args, std::string& error);

inline constexpr const char* kForwardUsage =
    "usage: pelorin-forward --host H --port P --user U --listen [ADDR:]PORT --dest HOST:PORT\n"
    "                       [--kex NAME] [--hostkey NAME] [--cipher NAME] [--mac NAME] [--compression NAME]\n"
    "                       [--proxy URL] [--keepalive MS] [--verbose]\n"
    "The password is taken from the environment variable PELORIN_PASSWORD. Runs until SIGINT or SIGTERM.\n";

}  // namespace pelorin::forwardtool
