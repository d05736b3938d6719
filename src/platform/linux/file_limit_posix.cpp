// The open-file limit through getrlimit/setrlimit (RLIMIT_NOFILE).
#include <sys/resource.h>

#include "platform/file_limit.h"

namespace vokar::platform {

void raise_open_file_limit() {
  rlimit limit{};
  // Equal limits leave nothing to gain: a process without privileges can raise its soft limit up
  // to the hard one but no further.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

std::optional<std::size_t> open_file_limit() {
  rlimit limit{};
  // An unlimited soft limit gives the same empty result as a failed query.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace vokar::platform
