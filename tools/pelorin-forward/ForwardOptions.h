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
  bool Help = false;     // --help: print kForwardHelp and exit
  bool Version = false;  // --version: print the version and exit
};

// Parses argv; on failure returns nothing and sets `error`. --help or --version anywhere
// wins over every other argument, as in other command-line programs.
std::optional<TForwardOptions> ParseForwardOptions(const std::vector<std::string>& args,
                                                   std::string& error);

inline constexpr const char* kForwardUsage =
    "usage: pelorin-forward --host H --port P --user U --listen [ADDR:]PORT --dest HOST:PORT\n"
    "                       [--kex NAME] [--hostkey NAME] [--cipher NAME] [--mac NAME] [--compression NAME]\n"
    "                       [--proxy URL] [--keepalive MS] [--verbose]\n"
    "The password is taken from the environment variable PELORIN_PASSWORD. Runs until SIGINT or SIGTERM.\n"
    "Try 'pelorin-forward --help' for more information.\n";

// --help; laid out for help2man, which makes the manual page from it.
inline constexpr const char* kForwardHelp =
    "Usage: pelorin-forward --host H --port P --user U --listen [ADDR:]PORT --dest HOST:PORT [OPTION]...\n"
    "Carry local TCP connections through an SSH server, like 'ssh -N -L'.\n"
    "\n"
    "Connects to the SSH server H:P, logs in as U, listens on [ADDR:]PORT and has the server\n"
    "connect every accepted connection to HOST:PORT. Logs the tunnel's events, each line\n"
    "starting with the local time, and runs until SIGINT or SIGTERM, then closes the tunnel.\n"
    "\n"
    "Options:\n"
    "  --host H              SSH server to connect to\n"
    "  --port P              its TCP port\n"
    "  --user U              account to log in as, by password or keyboard-interactive\n"
    "  --listen [ADDR:]PORT  local address and port to listen on; without ADDR every\n"
    "                        interface, PORT 0 takes any free port (the log names it)\n"
    "  --dest HOST:PORT      where the server connects each forwarded connection\n"
    "  --kex NAME            offer only this key exchange method\n"
    "  --hostkey NAME        accept only this host key algorithm\n"
    "  --cipher NAME         offer only this cipher (e.g. aes128-ctr)\n"
    "  --mac NAME            offer only this MAC (e.g. hmac-sha2-256)\n"
    "  --compression NAME    offer only this compression (none, zlib, zlib@openssh.com)\n"
    "  --proxy URL           reach the server through a proxy: http://, socks4://,\n"
    "                        socks4a:// or socks5://[USER[:PASSWORD]@]HOST:PORT\n"
    "  --keepalive MS        send a keep-alive every MS milliseconds (0: never); a server\n"
    "                        that answers none of 3 in a row is taken as gone\n"
    "  --verbose             also log every forwarded connection\n"
    "  --help                display this help and exit\n"
    "  --version             output version information and exit\n"
    "\n"
    "Environment:\n"
    "  PELORIN_PASSWORD      the account's password\n"
    "\n"
    "Exit status:\n"
    "  0                     after SIGINT or SIGTERM\n"
    "  1                     the session ended by itself or never came up\n"
    "  64                    bad command line\n";

}  // namespace pelorin::forwardtool
