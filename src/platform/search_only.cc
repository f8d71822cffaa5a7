#include "platform/search_only.h"

#include <fcntl.h>

#include <cerrno>

namespace orvane::platform {

namespace {

#if defined(__linux__)
// Linux: a path descriptor checks no permission on the folder itself.
constexpr int kSearchOnly = O_PATH;
#elif defined(O_SEARCH)
// macOS: opened for searching, which needs only the search (x) permission.
constexpr int kSearchOnly = O_SEARCH;
#else
constexpr int kSearchOnly = O_RDONLY;
#endif

}  // namespace

int OpenSearchOnly(int dir, const char* name) {
  int fd;
  do {
    fd = ::openat(dir, name, kSearchOnly | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace orvane::platform
