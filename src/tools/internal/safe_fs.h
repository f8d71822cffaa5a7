// File-system steps by descriptor, for paths that reach has already judged. A resolved path
// has no symbolic links in it; these helpers walk it from the root one name at a time and
// refuse any link on the way, so that a link put in place after the check cannot lead the
// step elsewhere. Names that appear meanwhile are never replaced.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/fd.h"

namespace orvane::tools {

using orvane::Fd;

// Closes `fd` now; a failed close, where written data can be lost, is an error about `path`.
Status CloseFd(Fd& fd, std::string_view path);

// A path changed between the check and its use.
inline const Error ErrChanged{Error::kSentinel, "the path changed while it was in use"};

// The folder at `path` (absolute, resolved), opened for reading without following any link;
// the folders above it need only search permission. With `create`, missing folders are made
// with `mode` (subject to the file-creation mask).
Result<Fd> OpenDir(std::string_view path, bool create = false, mode_t mode = 0755);

// The folder that holds `path`, opened as OpenDir does but for search only (for *at calls,
// not for listing), and the last name of `path`.
struct Parent {
  Fd dir;
  std::string name;
};
Result<Parent> OpenParent(std::string_view path, bool create = false);

// The item `name` in `dir`, not following a link; errno on failure.
int StatAt(int dir, const std::string& name, struct stat* st);

// Opens the regular file at `path` for reading without following any link and without
// blocking on special files; fails for anything but a regular file.
Result<Fd> OpenFileForRead(std::string_view path, struct stat* st);

// Renames without ever replacing what is at the destination: fails with an error whose
// errno-equivalent is EEXIST ("file exists") when the name is taken, and with
// ErrCrossDevice when the two lie on different file systems. On volumes that cannot rename
// exclusively, a hard link or a last look at the name stands in.
Status RenameNoReplace(int from_dir, const std::string& from, int to_dir, const std::string& to,
                       std::string_view shown);

// Whether the error of RenameNoReplace, CopyFileAt or LinkOrCopyAt was a taken name.
inline const Error ErrTaken{Error::kSentinel, "file exists"};

// Copies the regular file `from` in `from_dir` to the new name `to` in `to_dir`, created
// exclusively with `mode`. A failed copy leaves nothing under `to`.
Status CopyFileAt(int from_dir, const std::string& from, int to_dir, const std::string& to,
                  mode_t mode, std::string_view shown);

// Gives the regular file `from` in `from_dir` the second name `to` in `to_dir` without
// replacing anything there: a hard link, or a copy (created with `mode`) where the two lie on
// different file systems or the volume has no hard links. `from` stays as it is.
Status LinkOrCopyAt(int from_dir, const std::string& from, int to_dir, const std::string& to,
                    mode_t mode, std::string_view shown);

// Fresh random text for temporary names.
std::string RandomName();

}  // namespace orvane::tools
