// Identification lines (RFC 4253 section 4.2) and the server compatibility flags.
#include "ssh/QBSSHClient.h"

#include <algorithm>

namespace pelorin {

bool TKvSSHClient::FindIdentificationLine(std::string_view input, TFoundLine& found) {
  // Walk complete lines; the server's line is the first that starts with "SSH-". Its end is
  // its own line end, so packet bytes that follow in the same read are never mistaken for it.
  std::size_t pos = 0;
  while (pos < input.size()) {
    const std::size_t newline = input.find('\n', pos);
    if (newline == std::string_view::npos) return false;
    if (input.substr(pos, 4) == "SSH-") {
      found.start = pos;
      found.end = input.find_first_of("\r\n", pos);
      found.next = newline + 1;
      found.crlf = newline > pos && input[newline - 1] == '\r';
      return true;
    }
    pos = newline + 1;  // another line the server sent first
  }
  return false;
}

int TKvSSHClient::ParseIdentificationLine(std::string_view line) {
  if (line.size() <= 7) return SSH_ERROR_INVALID_IDENTIFICATION_STRING;
  const std::size_t dash = line.find('-', 4);
  if (dash == std::string_view::npos) return SSH_ERROR_INVALID_IDENTIFICATION_STRING;
  const std::string_view version = line.substr(4, dash - 4);
  const bool ssh2 = Versions.Contains(qbSSH2);
  // Protocol 1 is never spoken: a server that offers only "1.5" is a version we do not accept.
  if (!((version == "1.99" || version == "2.0") && ssh2)) return SSH_ERROR_INVALID_VERSION;
  selectedVersion_ = qbSSH2;
  serverSoftwareName_ = std::string(line.substr(dash + 1));
  vs_ = ByteString(line);
  ApplyCompatibility();
  return 0;
}

void TKvSSHClient::ApplyCompatibility() {
  const auto has = [this](std::string_view s) {
    return serverSoftwareName_.find(s) != std::string::npos;
  };
  compat_.SecureShellServer = has("SSH Secure Shell") || has("SSH Tectia Server");
  compat_.WeOnlyDoServer = has("WeOnlyDo");
  compat_.FreSSHServer = has("FreSSH");
  compat_.SecureShellToolkitServer = has("SSH Secure Shell Toolkit");
  compat_.OpenSSHServer = has("OpenSSH");
  compat_.GlobalScapeServer = has("GlobalScape");
  compat_.MikrotikServer = has("Mikrotik_v2.9");
  compat_.WSFTPServer = has("WS_FTP");
  compat_.ModSftpServer = has("mod_sftp");

  if (compat_.WeOnlyDoServer) channelCounterStart_ = 1;
  if (compat_.FreSSHServer || compat_.GlobalScapeServer) channelCounterStart_ = -1;
  channelCounter_ = channelCounterStart_;
  if (compat_.SecureShellToolkitServer) DefaultWindowSize = std::min(DefaultWindowSize, 65536);
  if (compat_.ModSftpServer) MinWindowSize = std::max(MinWindowSize, 16384);
}

void TKvSSHClient::SendIdentificationLine(bool crlf) {
  std::string name = SoftwareName;
  if (const auto space = name.find(' '); space != std::string::npos) name.resize(space);
  if (const auto dash = name.find('-'); dash != std::string::npos) name.resize(dash);
  std::string line = (selectedVersion_ == qbSSH2 ? "SSH-2.0-" : "SSH-1.5-") + name;
  if (line.size() > 253) line.resize(253);
  vc_ = line;
  line += crlf ? "\r\n" : "\n";
  DoSend(line.data(), line.size());
}

}  // namespace pelorin
