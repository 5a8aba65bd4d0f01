#include "app/ApplicationTitle.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace pelorin {

TApplicationTitleRegistry::TApplicationTitleRegistry(std::string scope) : scope_(std::move(scope)) {
  if (scope_.empty()) scope_ = "uid" + std::to_string(getuid());
}

TApplicationTitleRegistry::~TApplicationTitleRegistry() {
  if (fd_ >= 0) close(fd_);
}

int TApplicationTitleRegistry::Claim(std::string_view title) const {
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

void TApplicationTitleRegistry::SetTitle(std::string_view title) {
  if (title == title_ && fd_ >= 0) return;
  // A title found held by another process is not taken back when it frees it: this process
  // is about to give way, and taking it would make the other one give way too.
  const bool givenWay = foundElsewhere_.count(std::string(title)) != 0;
  const int claimed = givenWay ? -1 : Claim(title);
  if (fd_ >= 0) close(fd_);
  fd_ = claimed;
  title_ = std::string(title);
}

bool TApplicationTitleRegistry::FindWindow(std::string_view title) {
  if (title == title_ && fd_ >= 0) return false;  // our own
  const int claimed = Claim(title);
  if (claimed < 0) {
    foundElsewhere_.insert(std::string(title));
    return true;
  }
  // Nobody held it: this process now holds it as its title.
  if (fd_ >= 0) close(fd_);
  fd_ = claimed;
  title_ = std::string(title);
  return false;
}

}  // namespace pelorin
