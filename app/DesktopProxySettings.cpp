/*
 * Turns the LAN connection's proxy options into desktop proxy values and writes them into
 * kioslaverc text. DesktopProxyFromOptions parses the server and, through BypassToIgnoreHosts, the
 * bypass list into a TDesktopProxy, and UpdateKioslaverc rewrites the four proxy keys of the
 * [Proxy Settings] group from that value. Trim and Split do all the tokenising, and IsKdeDesktop
 * reads an XDG_CURRENT_DESKTOP value.
 */
#include "app/DesktopProxySettings.h"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace pelorin {
namespace {

// Strips only spaces, tabs and carriage returns, so lines of a CRLF file compare clean; an
// all-blank input gives an empty view.
std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Always returns at least one part and keeps empty ones: "" gives one empty part, and "a;;b" gives
// "a", "" and "b".
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return parts;
}

std::string Join(const std::vector<std::string>& items, const char* separator) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

}  // namespace

std::vector<std::string> BypassToIgnoreHosts(std::string_view bypassList) {
  std::vector<std::string> hosts;
  auto add = [&hosts](std::string item) {
    if (std::find(hosts.begin(), hosts.end(), item) == hosts.end())
      hosts.push_back(std::move(item));
  };
  for (auto part : Split(bypassList, ';')) {
    part = Trim(part);
    if (part.empty()) continue;
    if (part == "<local>") {
      add("localhost");
      add("127.0.0.0/8");
      add("::1");
    } else {
      add(std::string(part));
    }
  }
  return hosts;
}

TDesktopProxy DesktopProxyFromOptions(const TInternetPerConnOptionList& options) {
  TDesktopProxy proxy;
  proxy.IgnoreHosts = BypassToIgnoreHosts(options.ProxyBypass);
  const std::string_view server = Trim(options.ProxyServer);
  if (options.Flags != PROXY_TYPE_PROXY || server.empty()) return proxy;
  // The last colon splits host from port: "proxy:8080" gives host proxy and port 8080, while
  // "proxy:" or "proxy:80x" fails the full-length parse and stays direct.
  const auto colon = server.rfind(':');
  int port = 80;
  std::string_view host = server;
  if (colon != std::string_view::npos) {
    const std::string_view digits = server.substr(colon + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (error != std::errc() || end != digits.data() + digits.size() || port <= 0 || port > 65535) {
      return proxy;  // not a usable server: stay direct rather than write a broken proxy
    }
    host = server.substr(0, colon);
  }
  if (host.empty()) return proxy;
  proxy.Manual = true;
  proxy.Host = std::string(host);
  proxy.Port = port;
  return proxy;
}

std::string UpdateKioslaverc(std::string_view existing, const TDesktopProxy& proxy) {
  const std::string address =
      proxy.Manual ? "http://" + proxy.Host + " " + std::to_string(proxy.Port) : std::string();
  const std::vector<std::pair<std::string, std::string>> values = {
      {"ProxyType", proxy.Manual ? "1" : "0"},
      {"httpProxy", address},
      {"httpsProxy", address},
      {"NoProxyFor", Join(proxy.IgnoreHosts, ",")},
  };
  const std::string group = "[Proxy Settings]";

  std::vector<std::string> lines;
  for (auto line : Split(existing, '\n')) lines.emplace_back(line);
  // Text ending in a newline splits into a final empty part, and dropping it keeps each update
  // from adding another blank line.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();

  std::vector<std::string> out;
  bool inGroup = false;
  bool sawGroup = false;
  auto writeValues = [&out, &values] {
    for (const auto& [key, value] : values) out.push_back(key + "=" + value);
  };
  for (const auto& line : lines) {
    const std::string_view trimmed = Trim(line);
    // The header must match exactly after trimming; the four keys follow it at once and old copies
    // inside the group are skipped, so other keys keep their place and order.
    if (!trimmed.empty() && trimmed.front() == '[') {
      inGroup = trimmed == group;
      if (inGroup) {
        sawGroup = true;
        out.push_back(line);
        writeValues();
        continue;
      }
    } else if (inGroup) {
      const auto equals = trimmed.find('=');
      // A line without '=' takes the whole trimmed line as its key, so it is kept unless it equals
      // one of the four names.
      const std::string_view key = Trim(trimmed.substr(0, equals));
      const bool ours = std::any_of(values.begin(), values.end(),
                                    [key](const auto& kv) { return kv.first == key; });
      if (ours) continue;  // rewritten above
    }
    out.push_back(line);
  }
  if (!sawGroup) {
    // A missing group goes at the end, after a blank separator line unless the text is empty or
    // already ends blank.
    if (!out.empty() && !out.back().empty()) out.emplace_back();
    out.push_back(group);
    writeValues();
  }
  std::ostringstream text;
  for (const auto& line : out) text << line << '\n';
  return text.str();
}

bool IsKdeDesktop(std::string_view xdgCurrentDesktop) {
  // Only an exact, case-sensitive "KDE" entry counts: "ubuntu:KDE" matches, "KDE-Plasma" does not.
  for (auto part : Split(xdgCurrentDesktop, ':')) {
    if (Trim(part) == "KDE") return true;
  }
  return false;
}

}  // namespace pelorin
