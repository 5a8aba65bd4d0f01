#include "ProbeOptions.h"

#include <charconv>
#include <map>

namespace pelorin::sshprobe {

namespace {

bool ParsePort(std::string_view text, int& port) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535)
    return false;
  port = value;
  return true;
}

}  // namespace

std::optional<TProbeOptions> ParseProbeOptions(const std::vector<std::string>& args,
                                               std::string& error) {
  TProbeOptions o;
  std::string port, connect;
  const std::map<std::string, std::string*> valued{
      {"--host", &o.Host},     {"--port", &port},     {"--user", &o.User},
      {"--connect", &connect}, {"--kex", &o.Kex},     {"--hostkey", &o.HostKey},
      {"--cipher", &o.Cipher}, {"--mac", &o.Mac},     {"--compression", &o.Compression},
      {"--auth", &o.Auth},     {"--key", &o.KeyFile}, {"--proxy", &o.Proxy}};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto it = valued.find(args[i]);
    if (it == valued.end()) {
      error = "unknown option " + args[i];
      return std::nullopt;
    }
    if (i + 1 >= args.size()) {
      error = args[i] + " needs a value";
      return std::nullopt;
    }
    *it->second = args[++i];
  }
  if (o.Host.empty() || o.User.empty() || port.empty()) {
    error = "--host, --port and --user are required";
    return std::nullopt;
  }
  if (!ParsePort(port, o.Port)) {
    error = "bad port " + port;
    return std::nullopt;
  }
  if (!connect.empty()) {
    const auto colon = connect.rfind(':');
    if (colon == std::string::npos || colon == 0 ||
        !ParsePort(std::string_view(connect).substr(colon + 1), o.ConnectPort)) {
      error = "--connect needs HOST:PORT";
      return std::nullopt;
    }
    o.ConnectHost = connect.substr(0, colon);
    if (o.ConnectHost.size() > 2 && o.ConnectHost.front() == '[' && o.ConnectHost.back() == ']')
      o.ConnectHost = o.ConnectHost.substr(1, o.ConnectHost.size() - 2);
  }
  if (!o.Auth.empty() && o.Auth != "password" && o.Auth != "keyboard-interactive" &&
      o.Auth != "publickey") {
    error = "--auth takes password, keyboard-interactive or publickey";
    return std::nullopt;
  }
  return o;
}

}  // namespace pelorin::sshprobe
