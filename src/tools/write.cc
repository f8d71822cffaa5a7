/*
 * Carries out the actions that change files. Write picks Save for create and overwrite, and Move,
 * Copy, MakeFolder or Remove for the other actions, by the action string. Each action checks its
 * paths against the allowed folders, then works through the opened parent folder with the *at
 * calls. Overwrite and delete keep the old file through IntoTrash, which opens a day folder in the
 * trash and tries numbered names until a placer that never replaces succeeds. PruneTrash later
 * removes day folders older than kTrashDays, and WriteInputFromJson and the ToJson overloads
 * convert inputs and results to and from JSON.
 */
#include "tools/write.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <functional>

#include "base/base64.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "platform/locations.h"
#include "tools/files.h"
#include "tools/internal/safe_fs.h"

namespace orvane::tools {

namespace {

// Gives up numbering trash names here rather than run on without end.
constexpr int kMaxTrashNumber = 10000;

// This refusal is shared by move, copy and folder creation when the destination is already there.
const char kNameTaken[] = "something with that name is already there";

// Breaks a time into local calendar fields; localtime_r fills the caller's struct rather than
// shared static storage.
std::tm LocalTm(SystemTime t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

// Names a trash day folder as a zero-padded four-digit year, month and day joined by dashes, the
// shape that DayStart reads back.
std::string DayName(SystemTime t) {
  std::tm tm = LocalTm(t);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// Number 1 keeps the name as it is. Higher numbers go, in parentheses, between the name without
// its Extension and that extension, so the extension stays at the end of every candidate.
std::string TrashName(std::string_view base, int n) {
  if (n == 1) return std::string(base);
  std::string_view ext = Extension(base);
  std::string_view stem = base.substr(0, base.size() - ext.size());
  return fmt::format("{} ({}){}", stem, n, ext);
}

// lstat does not follow links, so a link counts as present even when it points nowhere.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Where a file now lies in the trash: its day folder, open, its name there and its path.
struct TrashEntry {
  // The descriptor is kept open so that a failed Replace can remove the entry through it.
  Fd day_dir;
  std::string name;
  std::string path;
};

// Puts the file `name` into today's trash folder under the first free name, by `place`,
// which never replaces anything and fails with ErrTaken when the name it is given is taken.
using Placer = std::function<Status(int day_dir, const std::string& trash_name)>;
Result<TrashEntry> IntoTrash(const std::string& name, Clock& clock, const Placer& place) {
  auto trash = TrashDir();
  if (!trash) return std::unexpected(trash.error());
  std::string day = *trash + "/" + DayName(clock.Now());
  // The day folder is created with mode 0700 and then opened without following a link, so every
  // placement goes into that one folder.
  if (auto s = MakeDirs(day, 0700); !s) return std::unexpected(s.error());
  Fd day_dir(::open(day.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!day_dir.ok()) return Fail(ErrnoError("open", day, errno));
  // Candidates are tried in order: when the first and second names are taken, the third is placed.
  // Any error other than ErrTaken ends the search at once.
  for (int n = 1; n <= kMaxTrashNumber; ++n) {
    std::string candidate = TrashName(name, n);
    auto placed = place(day_dir.get(), candidate);
    if (placed) return TrashEntry{std::move(day_dir), candidate, day + "/" + candidate};
    if (!placed.error().Is(ErrTaken)) return std::unexpected(placed.error());
  }
  return Failf("the trash has no free name for {}", Quote(name));
}

// Moves the file `name` of `dir` into the trash and returns where it now lies.
Result<std::string> MoveToTrash(int dir, const std::string& name, std::string_view shown,
                                Clock& clock) {
  // The placer renames when it can. Across file systems it copies and only then removes the
  // original, so a failed copy leaves the original where it was.
  auto entry = IntoTrash(name, clock, [&](int day_dir, const std::string& trash_name) -> Status {
    auto moved = RenameNoReplace(dir, name, day_dir, trash_name, shown);
    // ErrTaken is returned unchanged, which lets IntoTrash try the next number.
    if (moved || !CrossDevice(moved.error())) return moved;
    struct stat st;
    // The mode from this stat is given to the copy.
    if (int err = StatAt(dir, name, &st); err != 0) return Fail(ErrnoError("stat", shown, err));
    if (auto copied = CopyFileAt(dir, name, day_dir, trash_name, st.st_mode, shown); !copied) {
      return copied;
    }
    if (::unlinkat(dir, name.c_str(), 0) != 0) return Fail(ErrnoError("remove", shown, errno));
    return {};
  });
  if (!entry) return std::unexpected(entry.error());
  return entry->path;
}

// Replaces the file `name` of `dir` (described by `old`) with the finished temporary file
// `temp`. The old file stays in place, with a second name or a copy in the trash, until the
// new one takes its place in a single rename: no failure leaves neither of them there.
Result<std::string> Replace(int dir, const std::string& name, const std::string& temp,
                            const struct stat& old, std::string_view shown, Clock& clock) {
  auto kept = IntoTrash(name, clock, [&](int day_dir, const std::string& trash_name) {
    return LinkOrCopyAt(dir, name, day_dir, trash_name, old.st_mode, shown);
  });
  if (!kept) return std::unexpected(kept.error());
  // Every failure after the trash entry exists removes that entry again; the result of the unlink
  // itself is not checked.
  auto failed = [&](Error e) -> Result<std::string> {
    ::unlinkat(kept->day_dir.get(), kept->name.c_str(), 0);
    return std::unexpected(std::move(e));
  };
  struct stat now;
  // The file at `name` must still be the one the caller stat'ed, with the same inode and device. A
  // file put there since, or a missing one, stops the replace with ErrChanged.
  if (StatAt(dir, name, &now) != 0 || now.st_ino != old.st_ino || now.st_dev != old.st_dev) {
    return failed(Error::Like(ErrChanged, fmt::format("{}: {}", shown, ErrChanged.text())));
  }
  // Source and target both lie in `dir`, so the rename stays within one file system.
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
    return failed(ErrnoError("rename", shown, errno));
  }
  return kept->path;
}

// Gives the bytes to write: `content` as text up to kMaxContent, or `data` decoded from base64 up
// to kMaxData. Giving both is refused, and giving neither yields no bytes.
Result<std::string> Content(const WriteInput& in) {
  if (in.data.empty()) {
    if (in.content.size() > kMaxContent) return Fail("content is larger than 1 MB");
    return in.content;
  }
  if (!in.content.empty()) return Fail("give either content or data, not both");
  // The length as given, line breaks included, bounds the work before any decoding.
  if (in.data.size() / 4 * 3 > kMaxData + 3) return Fail("the file is larger than 10 MB");
  std::string text;
  text.reserve(in.data.size());
  for (char c : in.data) {
    if (c != '\n' && c != '\r') text += c;
  }
  auto decoded = DecodeBase64(text);
  if (!decoded) return Fail("data is not valid base64");
  if (decoded->size() > kMaxData) return Fail("the file is larger than 10 MB");
  return std::move(*decoded);
}

// write may take only part of the data, so the loop goes on from where it stopped; EINTR retries
// the same call.
Status WriteAll(int fd, std::string_view data, std::string_view shown) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("write", shown, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Writes the content to a new temporary file in the destination folder, syncs it, then puts it in
// place. Overwrite renames it over the old file after putting the old content into the trash.
// Create links it under the new name, so an existing file is never replaced.
Result<Written> Save(const WriteInput& in, const Folders& folders, const WriteOptions& options) {
  auto content = Content(in);
  if (!content) return std::unexpected(content.error());
  auto dest = WithinNew(in.path, folders);
  if (!dest) return std::unexpected(dest.error());
  // Any other action that reaches Save is treated as a create.
  const bool overwrite = in.action == "overwrite";
  struct stat st;
  // lstat does not follow links, so for overwrite a link at the destination fails the regular-file
  // check.
  bool exists = ::lstat(dest->c_str(), &st) == 0;
  if (!overwrite && exists) return Fail("a file with that name already exists");
  if (overwrite && !exists) return Fail("there is no file to replace");
  if (overwrite && !S_ISREG(st.st_mode)) return Fail("only files can be replaced");

  auto parent = OpenParent(*dest, /*create=*/true);
  if (!parent) return std::unexpected(parent.error());
  const int dir = parent->dir.get();
  const std::string& name = parent->name;
  std::string temp;
  Fd file;
  // Up to 10 random names are tried. Only EEXIST means a name collided and another is worth
  // trying; any other error ends the loop.
  for (int tries = 0; tries < 10 && !file.ok(); ++tries) {
    temp = ".orvane-" + RandomName() + ".tmp";
    // The file has mode 0600 while the content is written, and its final mode is set afterwards.
    file = Fd(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.ok() && errno != EEXIST) break;
  }
  if (!file.ok()) return Fail(ErrnoError("open", *dest, errno));
  // The temporary name goes on every way out; after a successful link or rename it names
  // nothing any more, or a second name of the new file.
  struct Cleanup {
    int dir;
    const std::string& temp;
    ~Cleanup() { ::unlinkat(dir, temp.c_str(), 0); }
  } cleanup{dir, temp};

  if (auto s = WriteAll(file.get(), *content, *dest); !s) return std::unexpected(s.error());
  // The content reaches storage before any name points at it.
  if (::fsync(file.get()) != 0) return Fail(ErrnoError("sync", *dest, errno));

  if (overwrite) {
    struct stat old;
    // The file is checked again through the parent descriptor, since it may have changed since the
    // lstat of the path.
    if (StatAt(dir, name, &old) != 0) return Fail("there is no file to replace");
    if (!S_ISREG(old.st_mode)) return Fail("only files can be replaced");
    ::fchmod(file.get(), old.st_mode & 0777);
    if (auto s = CloseFd(file, *dest); !s) return std::unexpected(s.error());
    auto trash = Replace(dir, name, temp, old, *dest, *options.clock);
    if (!trash) return std::unexpected(trash.error());
    return Written{in.action, *dest, "", *trash};
  }

  if (::fchmod(file.get(), 0644) != 0) return Fail(ErrnoError("chmod", *dest, errno));
  if (auto s = CloseFd(file, *dest); !s) return std::unexpected(s.error());
  int r;
  do {
    // linkat never replaces an existing name, so a file created there since the lstat is kept and
    // the create fails.
    r = ::linkat(dir, temp.c_str(), dir, name.c_str(), 0);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return Written{in.action, *dest, "", ""};
  struct stat there;
  // A taken name, shown by EEXIST or by a name now found there, is a refusal; other failures fall
  // through to the rename.
  if (errno == EEXIST || StatAt(dir, name, &there) == 0) {
    return Fail("a file with that name already exists");
  }
  // A file system without hard links: an exclusive rename puts the file in place instead.
  if (auto s = RenameNoReplace(dir, temp, dir, name, *dest); !s) {
    if (s.error().Is(ErrTaken)) return Fail("a file with that name already exists");
    return std::unexpected(s.error());
  }
  return Written{in.action, *dest, "", ""};
}

// The resolved source of a move or copy; a path that cannot be expanded is used as written.
Result<std::string> Source(const WriteInput& in, const Folders& folders) {
  std::string p = in.path;
  if (auto expanded = Expand(in.path, folders)) p = *expanded;
  return Within(p, folders);
}

// The destination must be non-blank, inside the allowed folders by WithinNew, and not yet there,
// even as a link.
Result<std::string> Destination(const WriteInput& in, const Folders& folders) {
  if (TrimSpace(in.to).empty()) return Fail("no destination");
  auto dest = WithinNew(in.to, folders);
  if (!dest) return dest;
  if (Exists(*dest)) return Fail(kNameTaken);
  return dest;
}

// Moves by an exclusive rename between the two parent folders. Across file systems, only a regular
// file moves, by a copy followed by removal of the source.
Result<Written> Move(const WriteInput& in, const Folders& folders) {
  auto src = Source(in, folders);
  if (!src) return std::unexpected(src.error());
  if (IsRoot(*src, folders)) return Fail("an allowed folder itself cannot be moved");
  auto dest = Destination(in, folders);
  if (!dest) return std::unexpected(dest.error());
  // This is checked on the paths before anything is opened, so moving a folder into its own
  // subtree is refused.
  if (Inside(*dest, *src)) return Fail("a folder cannot move into itself");

  auto to = OpenParent(*dest, /*create=*/true);
  if (!to) return std::unexpected(to.error());
  auto from = OpenParent(*src);
  if (!from) return std::unexpected(from.error());
  auto moved = RenameNoReplace(from->dir.get(), from->name, to->dir.get(), to->name, *src);
  if (!moved) {
    if (moved.error().Is(ErrTaken)) return Fail(kNameTaken);
    if (!CrossDevice(moved.error())) return std::unexpected(moved.error());
    struct stat st;
    if (StatAt(from->dir.get(), from->name, &st) != 0 || !S_ISREG(st.st_mode)) {
      return Fail("folders cannot move between drives");
    }
    auto copied = CopyFileAt(from->dir.get(), from->name, to->dir.get(), to->name, st.st_mode, *dest);
    if (!copied) {
      if (copied.error().Is(ErrTaken)) return Fail(kNameTaken);
      return std::unexpected(copied.error());
    }
    // The copy is complete before the source is removed, so a failed removal leaves both files and
    // reports an error.
    if (::unlinkat(from->dir.get(), from->name.c_str(), 0) != 0) {
      return Fail(ErrnoError("remove", *src, errno));
    }
  }
  return Written{"move", *src, *dest, ""};
}

// The source must be a regular file, checked through its parent descriptor before the destination
// is resolved.
Result<Written> Copy(const WriteInput& in, const Folders& folders) {
  auto src = Source(in, folders);
  if (!src) return std::unexpected(src.error());
  auto from = OpenParent(*src);
  if (!from) return std::unexpected(from.error());
  struct stat st;
  if (int err = StatAt(from->dir.get(), from->name, &st); err != 0) {
    return Fail(ErrnoError("stat", *src, err));
  }
  if (!S_ISREG(st.st_mode)) return Fail("only files can be copied");
  auto dest = Destination(in, folders);
  if (!dest) return std::unexpected(dest.error());
  auto to = OpenParent(*dest, /*create=*/true);
  if (!to) return std::unexpected(to.error());
  auto copied = CopyFileAt(from->dir.get(), from->name, to->dir.get(), to->name, st.st_mode, *dest);
  if (!copied) {
    // ErrTaken here means the name was taken after Destination's check.
    if (copied.error().Is(ErrTaken)) return Fail(kNameTaken);
    return std::unexpected(copied.error());
  }
  return Written{"copy", *src, *dest, ""};
}

Result<Written> MakeFolder(const WriteInput& in, const Folders& folders) {
  auto dest = WithinNew(in.path, folders);
  if (!dest) return std::unexpected(dest.error());
  if (Exists(*dest)) return Fail(kNameTaken);
  auto dir = OpenDir(*dest, /*create=*/true);
  if (!dir) return std::unexpected(dir.error());
  return Written{"folder", *dest, "", ""};
}

// Deletes only regular files, and only by moving them into the trash.
Result<Written> Remove(const WriteInput& in, const Folders& folders, const WriteOptions& options) {
  auto expanded = Expand(in.path, folders);
  if (!expanded) return std::unexpected(expanded.error());
  struct stat st;
  // The link check runs on the expanded path as written, before Within produces `real`, so a path
  // that is itself a link is refused.
  if (::lstat(expanded->c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return Fail("links are not deleted");
  }
  auto real = Within(*expanded, folders);
  if (!real) return std::unexpected(real.error());
  auto parent = OpenParent(*real);
  if (!parent) return std::unexpected(parent.error());
  if (int err = StatAt(parent->dir.get(), parent->name, &st); err != 0) {
    return Fail(ErrnoError("stat", *real, err));
  }
  if (!S_ISREG(st.st_mode)) return Fail("only files can be deleted");
  auto trash = MoveToTrash(parent->dir.get(), parent->name, *real, *options.clock);
  if (!trash) return std::unexpected(trash.error());
  return Written{"delete", *real, "", *trash};
}

// The moment a day folder's date began, in local time; nothing when the name is no date.
std::optional<std::time_t> DayStart(std::string_view name) {
  // The layout is checked first: exactly 10 characters, with dashes at offsets 4 and 7.
  if (name.size() != 10 || name[4] != '-' || name[7] != '-') return std::nullopt;
  int parts[3] = {0, 0, 0};
  // These are the offset and length of the year, month and day within the name.
  size_t spans[3][2] = {{0, 4}, {5, 2}, {8, 2}};
  for (int i = 0; i < 3; ++i) {
    for (size_t k = 0; k < spans[i][1]; ++k) {
      char c = name[spans[i][0] + k];
      if (c < '0' || c > '9') return std::nullopt;
      parts[i] = parts[i] * 10 + (c - '0');
    }
  }
  std::tm tm{};
  tm.tm_year = parts[0] - 1900;
  tm.tm_mon = parts[1] - 1;
  tm.tm_mday = parts[2];
  // A tm_isdst of -1 lets mktime work out whether daylight saving applies at that midnight.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  // mktime moves impossible dates (the 30th of February) on; those are no dates.
  if (t == -1 || tm.tm_year != parts[0] - 1900 || tm.tm_mon != parts[1] - 1 || tm.tm_mday != parts[2]) {
    return std::nullopt;
  }
  return t;
}

}  // namespace

// Missing or null members stay empty, and any other key is ignored.
Result<WriteInput> WriteInputFromJson(const Json& args) {
  if (!args.is_object()) return Fail("the arguments must be an object");
  WriteInput in;
  std::pair<const char*, std::string*> fields[] = {
      {"action", &in.action}, {"path", &in.path}, {"content", &in.content},
      {"data", &in.data},     {"to", &in.to}};
  for (auto& [key, field] : fields) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) continue;
    if (!it->is_string()) return Failf("{} must be text", key);
    *field = it->get<std::string>();
  }
  return in;
}

OrderedJson ToJson(const WriteInput& in) {
  OrderedJson j;
  j["action"] = in.action;
  j["path"] = in.path;
  if (!in.content.empty()) j["content"] = in.content;
  if (!in.data.empty()) j["data"] = in.data;
  if (!in.to.empty()) j["to"] = in.to;
  return j;
}

OrderedJson ToJson(const Written& w) {
  OrderedJson j;
  j["action"] = w.action;
  j["path"] = w.path;
  if (!w.to.empty()) j["to"] = w.to;
  if (!w.trash.empty()) j["trash"] = w.trash;
  return j;
}

Result<Written> Write(const WriteInput& input, const Folders& folders, const WriteOptions& options) {
  const std::string& a = input.action;
  if (a == "create" || a == "overwrite") return Save(input, folders, options);
  if (a == "move") return Move(input, folders);
  if (a == "copy") return Copy(input, folders);
  if (a == "folder") return MakeFolder(input, folders);
  if (a == "delete") return Remove(input, folders, options);
  return Failf("unknown action {}", Quote(a));
}

Result<std::string> TrashDir() {
  auto trash = locations::TrashDir();
  if (!trash) return Fail(trash.error());
  return trash->string();
}

// Removes every day folder whose date began before the same clock time kTrashDays days ago. At
// noon, the folder dated 30 days back began at midnight, twelve hours before the limit, so it
// goes; the folder dated 29 days back stays.
void PruneTrash(Clock& clock) {
  auto trash = TrashDir();
  if (!trash) return;
  std::tm cutoff = LocalTm(clock.Now());
  // mktime carries a day of the month below 1 back into earlier months.
  cutoff.tm_mday -= kTrashDays;
  cutoff.tm_isdst = -1;
  std::time_t limit = std::mktime(&cutoff);
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(*trash, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // Only real folders with date names are removed; links and other names are left alone.
    if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
    auto start = DayStart(it->path().filename().string());
    if (start && *start < limit) {
      std::error_code ignored;
      std::filesystem::remove_all(it->path(), ignored);
    }
  }
}

}  // namespace orvane::tools
