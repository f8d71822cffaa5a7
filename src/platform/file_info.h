// File details the index needs in one system call: type, size, modification and birth times.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "base/time.h"

namespace orvane::platform {

enum class FileType { kRegular, kDirectory, kOther };

struct FileInfo {
  FileType type = FileType::kOther;
  int64_t size = 0;
  Nanos modified{};
  // Birth time; the epoch (zero) when the file system does not report one.
  Nanos created{};
};

// The details of `name` relative to the open folder `dir_fd` (or AT_FDCWD), without following
// a final symbolic link. Returns false when they cannot be read. Times beyond what 64-bit
// nanoseconds hold are clamped.
bool StatAt(int dir_fd, const char* name, FileInfo& info);
// The details of an open file.
bool StatFd(int fd, FileInfo& info);
// The modification time of a file status (st_mtimespec on macOS, st_mtim on Linux).
Nanos ModifiedTime(const struct stat& st);
// The status change time (st_ctimespec on macOS, st_ctim on Linux): it moves on every write
// and every change of the file's details.
Nanos ChangedTime(const struct stat& st);

}  // namespace orvane::platform
