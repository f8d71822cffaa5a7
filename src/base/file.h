// Files the program writes for itself: private modes, replacement through a temporary file
// beside the target and a rename, so that a reader sees the old content or the new, never a part.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane {

namespace fs = std::filesystem;

// Creates `dir` and its missing parents with `mode`. Existing folders keep their mode.
Status MakeDirs(const fs::path& dir, mode_t mode = 0700);

struct WriteOptions {
  mode_t mode = 0600;
  // Flush the content to the disk before the rename, where losing it would lose the
  // person's data.
  bool sync = false;
};

// Replaces `path` with `data` atomically. On failure the old file is untouched and no
// temporary file is left behind.
Status WriteFileAtomic(const fs::path& path, std::string_view data, WriteOptions options = {});

// Removes the file at `path`; a missing file is no error.
Status RemoveFile(const fs::path& path);

// Reads a whole regular file. Files larger than `limit` bytes are refused.
Result<std::string> ReadFile(const fs::path& path, size_t limit = SIZE_MAX);

// Whether an error came from a missing file (ENOENT), for callers that treat that as "none".
inline const Error ErrNotExist{Error::kSentinel, "file does not exist"};

}  // namespace orvane
