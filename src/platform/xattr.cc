#include "platform/xattr.h"

#include <sys/xattr.h>

#include <cerrno>

namespace orvane::platform {

namespace {

ssize_t Get(const char* path, const char* name, void* buf, size_t size) {
#if defined(__APPLE__)
  return ::getxattr(path, name, buf, size, 0, XATTR_NOFOLLOW);
#else
  return ::lgetxattr(path, name, buf, size);
#endif
}

int Set(const char* path, const char* name, const void* value, size_t size) {
#if defined(__APPLE__)
  return ::setxattr(path, name, value, size, 0, XATTR_NOFOLLOW);
#else
  return ::lsetxattr(path, name, value, size, 0);
#endif
}

}  // namespace

std::optional<std::string> ReadXattr(const std::filesystem::path& path, const std::string& name,
                                     size_t limit) {
  // One byte more than the limit tells a value of exactly `limit` bytes from a longer one
  // without a second call that could see another value.
  std::string value(limit + 1, '\0');
  ssize_t n;
  do {
    n = Get(path.c_str(), name.c_str(), value.data(), value.size());
  } while (n < 0 && errno == EINTR);
  // ERANGE: the value does not fit the buffer, so it is longer than the limit.
  if (n < 0 || static_cast<size_t>(n) > limit) return std::nullopt;
  value.resize(static_cast<size_t>(n));
  return value;
}

Status WriteXattr(const std::filesystem::path& path, const std::string& name,
                  std::string_view value) {
  if (Set(path.c_str(), name.c_str(), value.data(), value.size()) != 0) {
    return Fail(ErrnoError("setxattr", path.string(), errno));
  }
  return {};
}

}  // namespace orvane::platform
