/*
 * Fills FileInfo from a single status call and converts system timestamps to Nanos. macOS uses
 * fstatat or fstat, whose result already holds the birth time. Linux uses statx, asking for type,
 * size, modification and birth times, and leaves created at zero when no birth time comes back.
 * Every time passes through FromTimespec, which clamps the seconds so the nanosecond count fits in
 * 64 bits.
 */
#include "platform/file_info.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <limits>

namespace orvane::platform {

namespace {

Nanos FromTimespec(int64_t sec, int64_t nsec) {
  // kMaxSec is INT64_MAX / 1e9 minus one, which is 9223372035. So 9223372035 * 1e9 plus any nsec
  // below one billion stays within int64, and the same holds for the negative limit.
  constexpr int64_t kMaxSec = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;
  if (sec > kMaxSec) sec = kMaxSec;
  if (sec < -kMaxSec) sec = -kMaxSec;
  // For example, sec 2 and nsec 500000000 give 2500000000 ns.
  return Nanos(std::chrono::nanoseconds(sec * 1'000'000'000 + nsec));
}

FileType TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileType::kRegular;
  if (S_ISDIR(mode)) return FileType::kDirectory;
  // Symbolic links, sockets, pipes and devices all map to kOther.
  return FileType::kOther;
}

}  // namespace

Nanos ModifiedTime(const struct stat& st) {
#if defined(__APPLE__)
  return FromTimespec(st.st_mtimespec.tv_sec, st.st_mtimespec.tv_nsec);
#else
  return FromTimespec(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
#endif
}

Nanos ChangedTime(const struct stat& st) {
#if defined(__APPLE__)
  return FromTimespec(st.st_ctimespec.tv_sec, st.st_ctimespec.tv_nsec);
#else
  return FromTimespec(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
#endif
}

#if defined(__APPLE__)

// macOS: the file status carries the birth time.
static void FromStat(const struct stat& st, FileInfo& info) {
  info.type = TypeOf(st.st_mode);
  info.size = st.st_size;
  info.modified = FromTimespec(st.st_mtimespec.tv_sec, st.st_mtimespec.tv_nsec);
  info.created = FromTimespec(st.st_birthtimespec.tv_sec, st.st_birthtimespec.tv_nsec);
}

bool StatAt(int dir_fd, const char* name, FileInfo& info) {
  struct stat st;
  // AT_SYMLINK_NOFOLLOW reports a link itself, which TypeOf then maps to kOther.
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  FromStat(st, info);
  return true;
}

bool StatFd(int fd, FileInfo& info) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  FromStat(st, info);
  return true;
}

#else

// Linux: statx reports the birth time where the file system keeps one.
static bool Statx(int dir_fd, const char* name, int flags, FileInfo& info) {
  struct statx st;
  // AT_NO_AUTOMOUNT keeps the call from triggering a mount at an automount point.
  if (::statx(dir_fd, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
              STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &st) != 0) {
    return false;
  }
  info.type = TypeOf(st.stx_mode);
  info.size = static_cast<int64_t>(st.stx_size);
  info.modified = FromTimespec(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
  // stx_mask tells which fields were filled. Only the birth time is tested; the other fields are
  // used as returned.
  info.created = (st.stx_mask & STATX_BTIME) != 0
                     ? FromTimespec(st.stx_btime.tv_sec, st.stx_btime.tv_nsec)
                     : Nanos{};
  return true;
}

bool StatAt(int dir_fd, const char* name, FileInfo& info) { return Statx(dir_fd, name, 0, info); }

// With AT_EMPTY_PATH and an empty name, statx describes fd itself, so StatFd shares Statx with
// StatAt.
bool StatFd(int fd, FileInfo& info) { return Statx(fd, "", AT_EMPTY_PATH, info); }

#endif

}  // namespace orvane::platform
