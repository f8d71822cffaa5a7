/*
 * Implements the file helpers on raw POSIX calls, turning failures into Errors through FileError
 * so that ENOENT compares equal to ErrNotExist. WriteFileAtomic writes a randomly named sibling,
 * fixes its mode, optionally syncs it and renames it over the target, unlinking the sibling on any
 * failure after creating it. ReadFile checks type and size before reading and the size again while
 * reading, since the file can grow meanwhile.
 */
#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "base/base64.h"
#include "base/fd.h"

namespace orvane {

namespace {

// Keeps the errno wording but takes ErrNotExist's identity for ENOENT, so callers can test
// Is(ErrNotExist).
Error FileError(std::string_view op, const fs::path& path, int err) {
  Error e = ErrnoError(op, path.string(), err);
  return err == ENOENT ? Error::Like(ErrNotExist, e.text()) : e;
}

// Nine bytes from std::random_device passed through EncodeBase64Url, so concurrent writers of one
// target pick different temporary names.
std::string TempSuffix() {
  std::random_device rd;
  std::string raw(9, '\0');
  for (char& c : raw) c = static_cast<char>(rd());
  return EncodeBase64Url(raw);
}

// A write may take only part of the data; the loop resumes after the bytes written and retries
// interrupted calls.
Status WriteAll(int fd, std::string_view data, const fs::path& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FileError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

// Recurses towards the root first, so parents are made top-down; EEXIST is accepted because
// another process may create the folder between the stat and the mkdir.
Status MakeDirs(const fs::path& dir, mode_t mode) {
  if (dir.empty()) return {};
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Failf("mkdir {}: not a directory", dir.string());
  }
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto s = MakeDirs(dir.parent_path(), mode); !s) return s;
  }
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
    return std::unexpected(FileError("mkdir", dir, errno));
  }
  return {};
}

Status WriteFileAtomic(const fs::path& path, std::string_view data, WriteOptions options) {
  fs::path temp = path;
  temp += ".tmp-" + TempSuffix();
  // O_EXCL refuses an existing file of that name, so no other file is overwritten or later
  // unlinked by the failure path.
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode));
  if (fd.get() < 0) return std::unexpected(FileError("open", temp, errno));
  auto fail = [&](Error e) -> Status {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(e));
  };
  // The umask may have narrowed the mode; the caller's mode is what the file must have.
  if (::fchmod(fd.get(), options.mode) != 0) return fail(FileError("chmod", temp, errno));
  if (auto s = WriteAll(fd.get(), data, temp); !s) return fail(s.error());
  if (options.sync && ::fsync(fd.get()) != 0) return fail(FileError("sync", temp, errno));
  if (::close(fd.release()) != 0) return fail(FileError("close", temp, errno));
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(FileError("rename", path, errno));
  // Syncing the folder makes the rename itself durable; failing to open or sync the folder is not
  // reported.
  if (options.sync) {
    Fd dir(::open(path.has_parent_path() ? path.parent_path().c_str() : ".",
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
  }
  return {};
}

Result<std::string> ReadFile(const fs::path& path, size_t limit) {
  // O_NONBLOCK keeps opening a FIFO from waiting for a writer; such files are then refused as not
  // regular.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(FileError("open", path, errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(FileError("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return Failf("read {}: is a directory", path.string());
  if (!S_ISREG(st.st_mode)) return Failf("read {}: not a regular file", path.string());
  if (static_cast<uint64_t>(st.st_size) > limit) {
    return Failf("read {}: file is too large", path.string());
  }
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FileError("read", path, errno));
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > limit) {
      return Failf("read {}: file is too large", path.string());
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Status RemoveFile(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return Fail(ErrnoError("remove", path.string(), ec.value()));
  }
  return {};
}

}  // namespace orvane
