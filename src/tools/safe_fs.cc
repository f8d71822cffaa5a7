/*
 * Carries out file steps relative to directory descriptors so that no step follows a symbolic
 * link. Walk opens a path's folders one by one from the root. OpenFileForRead and CopyFileAt open
 * with no-follow flags and check what they opened. RenameNoReplace, LinkOrCopyAt and CopyFileAt
 * create names only exclusively. Errors are mapped onto ErrNotExist, ErrTaken, ErrCrossDevice and
 * ErrChanged, so callers can test them with Is.
 */
#include "tools/internal/safe_fs.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <vector>

#include "base/base64.h"
#include "base/file.h"
#include "platform/rename.h"
#include "platform/search_only.h"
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

// Every open here adds O_NOFOLLOW and O_CLOEXEC and repeats after an interrupt, so no call site
// can leave either flag out.
int OpenAt(int dir, const std::string& name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

Status WriteAll(int fd, const char* data, size_t size, std::string_view shown) {
  while (size > 0) {
    // A short write is continued: if 65536 bytes are asked and 4096 written, the next pass writes
    // the other 61440 from the advanced pointer.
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

namespace {

// The folder at `path` by descriptor from the root, one name at a time, refusing any link.
// The folders on the way need only search permission; the last one is opened for reading
// when `readable`.
Result<Fd> Walk(std::string_view path, bool create, mode_t mode, bool readable) {
  if (!path.starts_with('/')) return Fail(ErrOutside);
  std::vector<std::string> names;
  for (size_t pos = 1; pos < path.size();) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string name(path.substr(pos, end - pos));
    pos = end + 1;
    if (name.empty() || name == ".") continue;
    // ".." is refused rather than followed, since climbing would leave the checked path.
    if (name == "..") return Fail(ErrOutside);
    names.push_back(std::move(name));
  }
  // The root is opened for reading only when it is itself the target; otherwise it is opened for
  // search only.
  Fd dir(readable && names.empty() ? ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                   : platform::OpenSearchOnly(AT_FDCWD, "/"));
  if (!dir.ok()) return Fail(FsError("open", "/", errno));
  std::string walked;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    walked += "/" + name;
    auto open = [&, last = i + 1 == names.size()] {
      return readable && last ? OpenAt(dir.get(), name, O_RDONLY | O_DIRECTORY)
                              : platform::OpenSearchOnly(dir.get(), name.c_str());
    };
    int fd = open();
    // EEXIST is accepted because someone else may have made the folder meanwhile; the open is then
    // tried once more.
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(dir.get(), name.c_str(), mode) != 0 && errno != EEXIST) {
        return Fail(FsError("mkdir", walked, errno));
      }
      fd = open();
    }
    int err = fd < 0 ? errno : 0;
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))) {
      // A search-only open can hand back a link itself rather than refuse it.
      err = ELOOP;
      ::close(fd);
      fd = -1;
    }
    if (fd < 0) {
      // No-follow opens of a folder report a link as "not a folder".
      if (err == ENOTDIR && StatAt(dir.get(), name, &st) == 0 && S_ISLNK(st.st_mode)) err = ELOOP;
      return Fail(OpenError(walked, err));
    }
    // Each next name is opened relative to this folder, never by its full path.
    dir = Fd(fd);
  }
  return dir;
}

}  // namespace

Result<Fd> OpenDir(std::string_view path, bool create, mode_t mode) {
  return Walk(path, create, mode, /*readable=*/true);
}

Result<Parent> OpenParent(std::string_view path, bool create) {
  size_t slash = path.rfind('/');
  // A trailing slash, ".", or ".." leaves no name to act on. "/a/b.txt" gives the folder "/a" and
  // the name "b.txt"; "/b.txt" gives "/".
  if (!path.starts_with('/') || slash == path.size() - 1) return Fail(ErrOutside);
  std::string name(path.substr(slash + 1));
  if (name == "." || name == "..") return Fail(ErrOutside);
  auto dir = Walk(slash == 0 ? "/" : path.substr(0, slash), create, 0755, /*readable=*/false);
  if (!dir) return std::unexpected(dir.error());
  return Parent{std::move(*dir), std::move(name)};
}

int StatAt(int dir, const std::string& name, struct stat* st) {
  // Returns the errno itself, not -1, so callers can hand it to FsError.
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
  // A matching device and inode show that the opened file is the one checked before opening.
  if (!S_ISREG(now.st_mode) || now.st_ino != st->st_ino || now.st_dev != st->st_dev) {
    return Fail(Error::Like(ErrChanged, fmt::format("{}: {}", path, ErrChanged.text())));
  }
  *st = now;
  return fd;
}

namespace {

// Errors of a hard link on a volume that has none.
bool NoHardLinks(int err) {
  return err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EMLINK || err == ENOSYS;
}

// An exclusive rename on a volume that has none: a hard link claims the name exclusively;
// for a folder, or where there are no hard links either, the name is looked at just before a
// plain rename. Returns 0 or an errno.
int RenameWithoutExclusive(int from_dir, const std::string& from, int to_dir,
                           const std::string& to) {
  struct stat st;
  if (StatAt(from_dir, from, &st) == 0 && !S_ISDIR(st.st_mode)) {
    // A taken name fails the link with EEXIST, which is returned as it is. After a successful link
    // the old name is removed, which has the effect of a rename.
    if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) == 0) {
      ::unlinkat(from_dir, from.c_str(), 0);
      return 0;
    }
    if (!NoHardLinks(errno)) return errno;
  }
  struct stat there;
  if (StatAt(to_dir, to, &there) == 0) return EEXIST;
  return ::renameat(from_dir, from.c_str(), to_dir, to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

Status RenameNoReplace(int from_dir, const std::string& from, int to_dir, const std::string& to,
                       std::string_view shown) {
  int err = platform::RenameExclusive(from_dir, from.c_str(), to_dir, to.c_str());
  // The fallback runs only when the platform reports it cannot rename exclusively; any other
  // errno, EEXIST included, is reported.
  if (platform::NoExclusiveRename(err)) err = RenameWithoutExclusive(from_dir, from, to_dir, to);
  if (err != 0) return std::unexpected(FsError("rename", shown, err));
  return {};
}

Status LinkOrCopyAt(int from_dir, const std::string& from, int to_dir, const std::string& to,
                    mode_t mode, std::string_view shown) {
  if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) == 0) return {};
  int err = errno;
  if (err != EXDEV && !NoHardLinks(err)) return std::unexpected(FsError("link", shown, err));
  return CopyFileAt(from_dir, from, to_dir, to, mode, shown);
}

Status CopyFileAt(int from_dir, const std::string& from, int to_dir, const std::string& to,
                  mode_t mode, std::string_view shown) {
  // O_NONBLOCK keeps a pipe in the source's place from blocking before the regular-file test
  // refuses it.
  Fd in(OpenAt(from_dir, from, O_RDONLY | O_NONBLOCK));
  if (!in.ok()) return std::unexpected(OpenError(shown, errno));
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return std::unexpected(FsError("stat", shown, errno));
  if (!S_ISREG(st.st_mode)) return Fail("only files can be copied");
  // mode & 0777 keeps only permission bits, so set-id and sticky bits are dropped. O_EXCL keeps an
  // existing name from being overwritten.
  Fd out(OpenAt(to_dir, to, O_WRONLY | O_CREAT | O_EXCL, mode & 0777));
  if (!out.ok()) return std::unexpected(FsError("open", shown, errno));
  auto fail = [&](Error e) -> Status {
    // The output is closed first, then its name removed.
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
  // A failed close can mean lost data, so the new file is removed in that case too.
  if (auto s = CloseFd(out, shown); !s) {
    ::unlinkat(to_dir, to.c_str(), 0);
    return s;
  }
  return {};
}

std::string RandomName() {
  std::random_device rd;
  std::string raw(9, '\0');
  // Each call keeps the low 8 bits. 9 random bytes encode to 12 base64url characters, with no
  // padding.
  for (char& c : raw) c = static_cast<char>(rd());
  return EncodeBase64Url(raw);
}

}  // namespace orvane::tools
