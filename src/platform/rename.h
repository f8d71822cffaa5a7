// Renaming without replacing what is at the destination.
#pragma once

#include <functional>

namespace orvane::platform {

// Renames `from` in the open folder `from_dir` to `to` in `to_dir` only when `to` is free.
// Returns 0 or an errno: EEXIST when the name is taken; ENOTSUP, EOPNOTSUPP, EINVAL or
// ENOSYS when the volume cannot rename exclusively (callers then fall back on their own).
int RenameExclusive(int from_dir, const char* from, int to_dir, const char* to);

// Whether `err` from RenameExclusive means the volume has no exclusive rename.
bool NoExclusiveRename(int err);

// Puts `rename` in place of the system's exclusive rename until the object ends, so that
// tests can act as a volume that refuses it. Not for use while other threads rename.
class ScopedExclusiveRename {
 public:
  using Fn = std::function<int(int from_dir, const char* from, int to_dir, const char* to)>;
  explicit ScopedExclusiveRename(Fn rename);
  ~ScopedExclusiveRename();
  ScopedExclusiveRename(const ScopedExclusiveRename&) = delete;
  ScopedExclusiveRename& operator=(const ScopedExclusiveRename&) = delete;

 private:
  Fn previous_;
};

}  // namespace orvane::platform
