/*
 * Implements the read-only file tools. Each tool expands the path, resolves it within the allowed
 * folders, then opens it through the safe filesystem helpers and reads only through that
 * descriptor. List sorts and caps the entries; Read answers text, or whole content for known
 * document types; Get sends known types whole and nothing else. Size limits give Read a note and
 * Get an error.
 */
#include "tools/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/base64.h"
#include "base/path.h"
#include "base/text.h"
#include "base/time.h"
#include "platform/file_info.h"
#include "tools/internal/safe_fs.h"

namespace orvane::tools {

namespace {

struct FileType {
  std::string_view ext;
  std::string_view mime;
};

// Compared against the lower-cased extension, so ".PDF" maps like ".pdf".
constexpr FileType kFileTypes[] = {
    {".pdf", "application/pdf"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".csv", "text/csv"},
    {".txt", "text/plain"},
    {".md", "text/markdown"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
    {".heic", "image/heic"},
};

// Whole seconds, as listings show them.
SystemTime ModTime(const struct stat& st) {
  using namespace std::chrono;
  // Flooring drops the fraction, for example 12:00:05.9 becomes 12:00:05, so the formatted time
  // carries no fraction.
  return time_point_cast<SystemTime::duration>(floor<seconds>(platform::ModifiedTime(st)));
}

std::string LocalTime(const struct stat& st) {
  SystemTime t = ModTime(st);
  return FormatRfc3339Nano({.time = t, .offset_seconds = LocalOffsetSeconds(t)});
}

// The path as Read and Get find it: expanded when it can be, resolved inside reach, and
// not a folder.
Result<std::string> Locate(std::string_view path, const Folders& folders) {
  std::string p(path);
  // When expansion gives nothing, the path is used as given.
  if (auto expanded = Expand(path, folders)) p = *expanded;
  return Within(p, folders);
}

Result<std::string> ReadAll(int fd, size_t size, std::string_view shown) {
  std::string out;
  out.resize(size);
  size_t got = 0;
  while (got < size) {
    // Reads up to the size from stat only, so a file that grew since then is cut at that size.
    ssize_t n = ::read(fd, out.data() + got, size - got);
    if (n < 0) {
      // An interrupted or would-block read is retried without advancing.
      if (errno == EINTR || errno == EAGAIN) continue;
      return Fail(ErrnoError("read", shown, errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // A file that shrank meanwhile is answered as it now is.
  out.resize(got);
  return out;
}

File Whole(const std::string& path, std::string_view mime, std::string content) {
  File f;
  f.path = path;
  size_t slash = path.rfind('/');
  // With no slash rfind returns npos, and npos + 1 wraps to 0, so the whole path becomes the name.
  f.name = path.substr(slash + 1);
  f.mime = mime;
  f.size = static_cast<int64_t>(content.size());
  f.data = EncodeBase64(content);
  return f;
}

}  // namespace

std::optional<std::string_view> MimeType(std::string_view path) {
  std::string ext = ToLowerAscii(Extension(path));
  for (const auto& t : kFileTypes) {
    if (t.ext == ext) return t.mime;
  }
  return std::nullopt;
}

OrderedJson ToJson(const Entry& e) {
  OrderedJson j;
  j["name"] = e.name;
  if (e.folder) j["folder"] = true;
  // A zero size is left out, so folders and empty files show no size.
  if (e.size != 0) j["size"] = e.size;
  j["modified"] = e.modified;
  return j;
}

OrderedJson ToJson(const Listing& l) {
  OrderedJson j;
  if (!l.path.empty()) j["path"] = l.path;
  j["entries"] = OrderedJson::array();
  for (const auto& e : l.entries) j["entries"].push_back(ToJson(e));
  if (l.more != 0) j["more"] = l.more;
  if (!l.folders.empty()) j["folders"] = l.folders;
  if (!l.home.empty()) j["home"] = l.home;
  if (!l.places.empty()) {
    j["places"] = OrderedJson::array();
    for (const auto& p : l.places) j["places"].push_back(ToJson(p));
  }
  return j;
}

OrderedJson ToJson(const File& f) {
  OrderedJson j;
  j["path"] = f.path;
  if (!f.text.empty()) j["text"] = f.text;
  if (!f.note.empty()) j["note"] = f.note;
  if (!f.name.empty()) j["name"] = f.name;
  if (!f.mime.empty()) j["mime"] = f.mime;
  if (f.size != 0) j["size"] = f.size;
  if (!f.data.empty()) j["data"] = f.data;
  return j;
}

OrderedJson ToJson(const Match& m) {
  OrderedJson j;
  j["path"] = m.path;
  j["size"] = m.size;
  j["modified"] = m.modified;
  return j;
}

Result<Listing> List(std::string_view path, const Folders& folders) {
  Listing listing;
  // A blank path answers only the allowed folders, with no path, entries or more.
  if (TrimSpace(path).empty()) {
    listing.folders = folders;
    return listing;
  }
  std::string p(path);
  if (auto expanded = Expand(path, folders)) p = *expanded;
  auto real = Within(p, folders);
  if (!real) return std::unexpected(real.error());
  auto dir = OpenDir(*real);
  if (!dir) return std::unexpected(dir.error());
  // The descriptor is duplicated because closedir closes the one handed to fdopendir, which leaves
  // dir's own descriptor open.
  int fd = ::fcntl(dir->get(), F_DUPFD_CLOEXEC, 0);
  DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
  if (d == nullptr) {
    if (fd >= 0) ::close(fd);
    return Fail(ErrnoError("open", *real, errno));
  }
  listing.path = *real;
  // Times are written only for the entries kept.
  struct Seen {
    std::string key;  // the name lower-cased, for sorting
    Entry entry;
    struct stat st;
  };
  std::vector<Seen> seen;
  while (dirent* ent = ::readdir(d)) {
    std::string name = ent->d_name;
    // Hidden names and the "." and ".." entries start with a dot and are skipped.
    if (name.starts_with('.')) continue;
    struct stat st;
    // An entry that fails to stat, for example one removed meanwhile, is skipped without error.
    if (StatAt(dir->get(), name, &st) != 0) continue;
    // Links, pipes, sockets and devices are left out.
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    bool folder = S_ISDIR(st.st_mode);
    seen.push_back({LowerText(name), {name, folder, folder ? 0 : static_cast<int64_t>(st.st_size), ""}, st});
  }
  ::closedir(d);
  std::sort(seen.begin(), seen.end(), [](const Seen& x, const Seen& y) {
    // Folders come before files, then names follow their lower-cased key; for example, a folder
    // "b" precedes a file "a.txt".
    if (x.entry.folder != y.entry.folder) return x.entry.folder;
    return x.key < y.key;
  });
  // For example, 620 entries keep the first 500 and report more as 120.
  size_t keep = std::min(seen.size(), kMaxListed);
  listing.entries.reserve(keep);
  for (size_t i = 0; i < keep; ++i) {
    seen[i].entry.modified = LocalTime(seen[i].st);
    listing.entries.push_back(std::move(seen[i].entry));
  }
  listing.more = static_cast<int64_t>(seen.size() - keep);
  return listing;
}

Result<File> Read(std::string_view path, const Folders& folders) {
  auto real = Locate(path, folders);
  if (!real) return std::unexpected(real.error());
  struct stat st;
  auto fd = OpenFileForRead(*real, &st);
  if (!fd) return std::unexpected(fd.error());
  uint64_t size = static_cast<uint64_t>(st.st_size);
  auto mime = MimeType(*real);
  File f;
  f.path = *real;
  // Known non-text types are sent whole as base64 up to 20 MB; text types and unknown extensions
  // take the 2 MiB text path.
  if (mime && !mime->starts_with("text/")) {
    if (size > kMaxWhole) {
      f.note = "too large to read (over 20 MB)";
      return f;
    }
    auto content = ReadAll(fd->get(), size, *real);
    if (!content) return std::unexpected(content.error());
    return Whole(*real, *mime, std::move(*content));
  }
  if (size > kMaxText) {
    f.note = "too large to read";
    return f;
  }
  auto content = ReadAll(fd->get(), size, *real);
  if (!content) return std::unexpected(content.error());
  // Content that is not valid UTF-8 gets a note instead of text, not an error.
  if (ValidUtf8(*content)) {
    f.text = std::move(*content);
  } else {
    f.note = "not a text file";
  }
  return f;
}

Result<File> Get(std::string_view path, const Folders& folders) {
  auto real = Locate(path, folders);
  if (!real) return std::unexpected(real.error());
  struct stat st;
  auto fd = OpenFileForRead(*real, &st);
  if (!fd) return std::unexpected(fd.error());
  auto mime = MimeType(*real);
  if (!mime) {
    return Fail("only PDF, Word, Excel, PowerPoint, text, CSV, Markdown and image files can be sent");
  }
  // Checked before reading, so an oversized file is never loaded.
  if (static_cast<uint64_t>(st.st_size) > kMaxWhole) {
    return Fail("the file is over 20 MB, too large to send");
  }
  auto content = ReadAll(fd->get(), static_cast<size_t>(st.st_size), *real);
  if (!content) return std::unexpected(content.error());
  return Whole(*real, *mime, std::move(*content));
}

}  // namespace orvane::tools
