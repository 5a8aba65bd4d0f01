#include "core/ResourceLimits.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace pelorin {

long RaiseOpenFileLimit() {
#ifdef _WIN32
  return -1;
#else
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? static_cast<long>(~0UL >> 1)
                                         : static_cast<long>(limit.rlim_cur);
#endif
}

}  // namespace pelorin
