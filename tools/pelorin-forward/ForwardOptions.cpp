#include "ForwardOptions.h"

#include <charconv>
#include <map>
#include <string_view>

namespace pelorin::forwardtool {

namespace {

bool ParseNumber(std::string_view text, int low, int high, int& out) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
    return false;
  out = value;
  return true;
}

// "[HOST:]PORT" (HOST may be "[v6]"); `hostRequired` for the destination.
bool ParseEndpoint(const std::string& text, bool hostRequired, int lowestPort, std::string& host,
                   int& port) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) {
    if (hostRequired) return false;
    host.clear();
    return ParseNumber(text, lowestPort, 65535, port);
  }
  host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host.empty() && hostRequired) return false;
  return ParseNumber(std::string_view(text).substr(colon + 1), lowestPort, 65535, port);
}

}  // namespace

std::optional<TForwardOptions> ParseForwardOptions(const std::vector<std::string>& args,
                                                   std::string& error) {
  TForwardOptions o;
  std::string port, listen, dest, keepalive;
  const std::map<std::string, std::string*> valued{
      {"--host", &o.Host},       {"--port", &port},
      {"--user", &o.User},       {"--listen", &listen},
      {"--dest", &dest},         {"--kex", &o.Kex},
      {"--hostkey", &o.HostKey}, {"--cipher", &o.Cipher},
      {"--mac", &o.Mac},         {"--compression", &o.Compression},
      {"--proxy", &o.Proxy},     {"--keepalive", &keepalive}};
  for (const std::string& arg : args) {
    o.Help = o.Help || arg == "--help";
    o.Version = o.Version || arg == "--version";
  }
  if (o.Help || o.Version) return o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--verbose") {
      o.Verbose = true;
      continue;
    }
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
  if (o.Host.empty() || o.User.empty() || port.empty() || listen.empty() || dest.empty()) {
    error = "--host, --port, --user, --listen and --dest are required";
    return std::nullopt;
  }
  if (!ParseNumber(port, 1, 65535, o.Port)) {
    error = "bad port " + port;
    return std::nullopt;
  }
  if (!ParseEndpoint(listen, false, 0, o.ListenAddress, o.ListenPort)) {
    error = "--listen needs [ADDR:]PORT";
    return std::nullopt;
  }
  if (!ParseEndpoint(dest, true, 1, o.DestHost, o.DestPort)) {
    error = "--dest needs HOST:PORT";
    return std::nullopt;
  }
  if (!keepalive.empty() && !ParseNumber(keepalive, 0, 0x7FFFFFFF, o.KeepAliveMs)) {
    error = "bad --keepalive " + keepalive;
    return std::nullopt;
  }
  return o;
}

}  // namespace pelorin::forwardtool
