#include "tools/internal/safe_fs.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "base/base64.h"
#include "base/file.h"
#include "tools/reach.h"

namespace orvane::tools {

namespace {

Error FsError(std::string_view op, std::string_view path, int err) {
  Error e = ErrnoError(op, path, err);
  if (err == ENOENT) return Error::Like(ErrNotExist, e.text());
  if (err == EEXIST) return Error::Like(ErrTaken, e.text());
  if (err == EXDEV) return Error::Like(ErrCrossDevice, e.text());
  return e;
}

// ELOOP from a no-follow open means a link now stands where the check saw none.
Error OpenError(std::string_view path, int err) {
  if (err == ELOOP) return Error::Like(ErrChanged, fmt::format("{}: {}", path, ErrChanged.text()));
  return FsError("open", path, err);
}

int OpenAt(int dir, const std::string& name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

Status WriteAll(int fd, const char* data, size_t size, std::string_view shown) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FsError("write", shown, errno));
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

Status CloseFd(Fd& fd, std::string_view path) {
  if (int err = fd.Close(); err != 0) return std::unexpected(FsError("close", path, err));
  return {};
}

Result<Fd> OpenDir(std::string_view path, bool create, mode_t mode) {
  if (!path.starts_with('/')) return Fail(ErrOutside);
  Fd dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return Fail(FsError("open", "/", errno));
  std::string walked;
  size_t pos = 1;
  while (pos < path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string name(path.substr(pos, end - pos));
    pos = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") return Fail(ErrOutside);
    walked += "/" + name;
    int fd = OpenAt(dir.get(), name, O_RDONLY | O_DIRECTORY);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(dir.get(), name.c_str(), mode) != 0 && errno != EEXIST) {
        return Fail(FsError("mkdir", walked, errno));
      }
      fd = OpenAt(dir.get(), name, O_RDONLY | O_DIRECTORY);
    }
    if (fd < 0) {
      int err = errno;
      struct stat st;
      // No-follow opens of a folder report a link as "not a folder".
      if (err == ENOTDIR && StatAt(dir.get(), name, &st) == 0 && S_ISLNK(st.st_mode)) err = ELOOP;
      return Fail(OpenError(walked, err));
    }
    dir = Fd(fd);
  }
  return dir;
}

Result<Parent> OpenParent(std::string_view path, bool create) {
  size_t slash = path.rfind('/');
  if (!path.starts_with('/') || slash == path.size() - 1) return Fail(ErrOutside);
  std::string name(path.substr(slash + 1));
  if (name == "." || name == "..") return Fail(ErrOutside);
  auto dir = OpenDir(slash == 0 ? "/" : path.substr(0, slash), create);
  if (!dir) return std::unexpected(dir.error());
  return Parent{std::move(*dir), std::move(name)};
}

int StatAt(int dir, const std::string& name, struct stat* st) {
  return ::fstatat(dir, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

Result<Fd> OpenFileForRead(std::string_view path, struct stat* st) {
  auto parent = OpenParent(path);
  if (!parent) return std::unexpected(parent.error());
  // Look before opening: opening a device or a pipe can block or act on it.
  if (int err = StatAt(parent->dir.get(), parent->name, st); err != 0) {
    return Fail(FsError("stat", path, err));
  }
  if (S_ISDIR(st->st_mode)) return Fail("is a folder");
  if (!S_ISREG(st->st_mode)) return Fail("is not a regular file");
  Fd fd(OpenAt(parent->dir.get(), parent->name, O_RDONLY | O_NONBLOCK));
  if (!fd.ok()) return Fail(OpenError(path, errno));
  struct stat now;
  if (::fstat(fd.get(), &now) != 0) return Fail(FsError("stat", path, errno));
  if (!S_ISREG(now.st_mode) || now.st_ino != st->st_ino || now.st_dev != st->st_dev) {
    return Fail(Error::Like(ErrChanged, fmt::format("{}: {}", path, ErrChanged.text())));
  }
  *st = now;
  return fd;
}

Status RenameNoReplace(int from_dir, const std::string& from, int to_dir, const std::string& to,
                       std::string_view shown) {
  int r;
#if defined(__linux__)
  r = ::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE);
  if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without exclusive renames: a hard link claims the name exclusively.
    struct stat st;
    if (StatAt(from_dir, from, &st) == 0 && !S_ISDIR(st.st_mode)) {
      r = ::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0);
      if (r == 0) ::unlinkat(from_dir, from.c_str(), 0);
    } else {
      struct stat there;
      r = StatAt(to_dir, to, &there) == 0 ? (errno = EEXIST, -1)
                                           : ::renameat(from_dir, from.c_str(), to_dir, to.c_str());
    }
  }
#elif defined(__APPLE__)
  r = ::renameatx_np(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_EXCL);
#else
  struct stat there;
  r = StatAt(to_dir, to, &there) == 0 ? (errno = EEXIST, -1)
                                       : ::renameat(from_dir, from.c_str(), to_dir, to.c_str());
#endif
  if (r != 0) return std::unexpected(FsError("rename", shown, errno));
  return {};
}

Status CopyFileAt(int from_dir, const std::string& from, int to_dir, const std::string& to,
                  mode_t mode, std::string_view shown) {
  Fd in(OpenAt(from_dir, from, O_RDONLY | O_NONBLOCK));
  if (!in.ok()) return std::unexpected(OpenError(shown, errno));
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return std::unexpected(FsError("stat", shown, errno));
  if (!S_ISREG(st.st_mode)) return Fail("only files can be copied");
  Fd out(OpenAt(to_dir, to, O_WRONLY | O_CREAT | O_EXCL, mode & 0777));
  if (!out.ok()) return std::unexpected(FsError("open", shown, errno));
  auto fail = [&](Error e) -> Status {
    out.Reset();
    ::unlinkat(to_dir, to.c_str(), 0);
    return std::unexpected(std::move(e));
  };
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(FsError("read", shown, errno));
    }
    if (n == 0) break;
    if (auto s = WriteAll(out.get(), buf.data(), static_cast<size_t>(n), shown); !s) {
      return fail(s.error());
    }
  }
  if (auto s = CloseFd(out, shown); !s) {
    ::unlinkat(to_dir, to.c_str(), 0);
    return s;
  }
  return {};
}

std::string RandomName() {
  std::random_device rd;
  std::string raw(9, '\0');
  for (char& c : raw) c = static_cast<char>(rd());
  return EncodeBase64Url(raw);
}

}  // namespace orvane::tools
