/*
 * Derives the download and previous-executable paths from the executable's path, and swaps the
 * download into place with two renames. After a successful swap the old executable stays at its
 * previous path until Cleanup removes it, together with any leftover download.
 */
#include "update/swap.h"

#include <cerrno>
#include <cstdio>

namespace orvane::update {

namespace fs = std::filesystem;

fs::path DownloadPath(const fs::path& exe) { return exe.parent_path() / "update.download"; }

fs::path PreviousPath(const fs::path& exe) {
  // The extension is what follows the last dot of the last name, even a leading one.
  std::string path = exe.string();
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot inside a folder name does not count, so "/a/b.c/name" becomes "/a/b.c/name.old".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return path + ".old";
  }
  return path.substr(0, dot) + ".old" + path.substr(dot);
}

namespace {

Status Rename(const fs::path& from, const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    return std::unexpected(ErrnoError("rename", from.string(), errno));
  }
  return {};
}

}  // namespace

Status Swap(const fs::path& exe, const fs::path& downloaded) {
  fs::path previous = PreviousPath(exe);
  std::error_code ignored;
  // A stale previous executable is removed first, and it is not an error if there is none. If the
  // next rename fails, nothing has moved.
  fs::remove(previous, ignored);
  if (auto moved = Rename(exe, previous); !moved) return moved;
  if (auto placed = Rename(downloaded, exe); !placed) {
    (void)Rename(previous, exe);
    return placed;
  }
  return {};
}

void Cleanup(const fs::path& exe) {
  std::error_code ignored;
  fs::remove(PreviousPath(exe), ignored);
  fs::remove(DownloadPath(exe), ignored);
}

}  // namespace orvane::update
