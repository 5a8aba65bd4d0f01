#include "app/ApplicationTitle.h"

#ifdef _WIN32
#include <windows.h>
#undef FindWindow  // the interface's own name, not the ANSI/wide switch
#else
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace pelorin {

#ifdef _WIN32
TApplicationTitleRegistry::TApplicationTitleRegistry(std::string scope) : scope_(std::move(scope)) {
  if (scope_.empty()) scope_ = "session";  // "Local\" names are per logon session already
}

void TApplicationTitleRegistry::Release(TClaim claim) { CloseHandle(claim); }

TApplicationTitleRegistry::TClaim TApplicationTitleRegistry::Claim(std::string_view title) const {
  // A top-level window with the title (another copy, or a program of an older version that
  // holds no mutex) counts as held; otherwise the mutex decides, atomically.
  const std::string text(title);
  if (HWND window = ::FindWindowA(nullptr, text.c_str()); window != nullptr) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != GetCurrentProcessId()) return kNoClaim;
  }
  std::string name = "Local\\pelorin-title/" + scope_ + "/" + text;
  std::replace(name.begin() + 6, name.end(), '\\', '/');  // a backslash would name a namespace
  if (name.size() > MAX_PATH - 1) name.resize(MAX_PATH - 1);
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) return kNoClaim;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return kNoClaim;
  }
  return mutex;
}
#else
TApplicationTitleRegistry::TApplicationTitleRegistry(std::string scope) : scope_(std::move(scope)) {
  if (scope_.empty()) scope_ = "uid" + std::to_string(getuid());
}

void TApplicationTitleRegistry::Release(TClaim claim) { close(claim); }

TApplicationTitleRegistry::TClaim TApplicationTitleRegistry::Claim(std::string_view title) const {
  const std::string name = "pelorin-title/" + scope_ + "/" + std::string(title);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Abstract namespace: a leading NUL byte, then the name (cut to fit).
  const std::size_t length = std::min(name.size(), sizeof(address.sun_path) - 1);
  std::memcpy(address.sun_path + 1, name.data(), length);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}
#endif

TApplicationTitleRegistry::~TApplicationTitleRegistry() {
  if (fd_ != kNoClaim) Release(fd_);
}

void TApplicationTitleRegistry::SetTitle(std::string_view title) {
  if (title == title_ && fd_ != kNoClaim) return;
  // A title found held by another process is not taken back when it frees it: this process
  // is about to give way, and taking it would make the other one give way too.
  const bool givenWay = foundElsewhere_.count(std::string(title)) != 0;
  const TClaim claimed = givenWay ? kNoClaim : Claim(title);
  if (fd_ != kNoClaim) Release(fd_);
  fd_ = claimed;
  title_ = std::string(title);
}

bool TApplicationTitleRegistry::FindWindow(std::string_view title) {
  if (title == title_ && fd_ != kNoClaim) return false;  // our own
  const TClaim claimed = Claim(title);
  if (claimed == kNoClaim) {
    foundElsewhere_.insert(std::string(title));
    return true;
  }
  // Nobody held it: this process now holds it as its title.
  if (fd_ != kNoClaim) Release(fd_);
  fd_ = claimed;
  title_ = std::string(title);
  return false;
}

}  // namespace pelorin
