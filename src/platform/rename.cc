#include "platform/rename.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <utility>

namespace orvane::platform {

namespace {

int SystemRenameExclusive(int from_dir, const char* from, int to_dir, const char* to) {
#if defined(__APPLE__)
  return ::renameatx_np(from_dir, from, to_dir, to, RENAME_EXCL) == 0 ? 0 : errno;
#elif defined(__linux__)
  return ::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
#else
  (void)from_dir, (void)from, (void)to_dir, (void)to;
  return ENOSYS;
#endif
}

ScopedExclusiveRename::Fn& Current() {
  static ScopedExclusiveRename::Fn current;
  return current;
}

}  // namespace

int RenameExclusive(int from_dir, const char* from, int to_dir, const char* to) {
  if (const auto& replaced = Current()) return replaced(from_dir, from, to_dir, to);
  return SystemRenameExclusive(from_dir, from, to_dir, to);
}

bool NoExclusiveRename(int err) {
  return err == ENOTSUP || err == EOPNOTSUPP || err == EINVAL || err == ENOSYS;
}

ScopedExclusiveRename::ScopedExclusiveRename(Fn rename)
    : previous_(std::exchange(Current(), std::move(rename))) {}

ScopedExclusiveRename::~ScopedExclusiveRename() { Current() = std::move(previous_); }

}  // namespace orvane::platform
