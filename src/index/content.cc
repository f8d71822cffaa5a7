/*
 * Extracts searchable text from files. Plain text formats are read raw, capped at kTextLimit, and
 * dropped unless valid UTF-8. Office formats are opened as ZIP archives; their text-bearing XML
 * members are read in name order within per-member and total byte budgets, and their tags are
 * replaced by spaces. Files are opened without following a final symbolic link and must be regular
 * files. OfficeText does the same extraction from a buffer held in memory, and AnyOfficeMember
 * tests an archive's member names.
 */
#include "index/internal/content.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "base/text.h"
#include "index/internal/fold.h"
#include "index/office.h"

namespace orvane::index {

namespace {

constexpr std::string_view kTextExts[] = {"txt", "md",   "csv", "json", "xml",
                                          "html", "htm", "rtf", "log"};
constexpr std::string_view kOfficeExts[] = {"docx", "xlsx", "pptx"};

// Linear search through a fixed array, compared exactly as given.
template <size_t N>
bool In(const std::string_view (&list)[N], std::string_view ext) {
  return std::find(std::begin(list), std::end(list), ext) != std::end(list);
}

// Owns one descriptor and closes it only when it is non-negative, so the -1 of a failed open needs
// no special case. Copying is disabled so the descriptor is never closed twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens a regular file for reading without following a final link and without waiting on
// a pipe that took the file's place.
int OpenRegular(const std::string& path, struct stat& st) {
  // O_NONBLOCK keeps open from hanging on a FIFO. O_NOFOLLOW fails on a final symbolic link. fstat
  // on the opened descriptor checks the very file that was opened, so a swap of the path after the
  // open makes no difference.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads up to `limit` bytes; a read error keeps what was read.
std::string ReadUpTo(int fd, size_t limit) {
  // The buffer is sized to the limit up front and shrunk to what was read. An interrupted read is
  // retried, and end of file stops the loop.
  std::string out(limit, '\0');
  size_t got = 0;
  while (got < limit) {
    ssize_t n = ::read(fd, out.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

// docx contributes only its main document. xlsx contributes the shared strings and every member
// under the worksheets prefix. Any other extension is treated as pptx, and its slide XML members
// are taken.
bool TextPart(std::string_view name, std::string_view ext) {
  if (ext == "docx") return name == "word/document.xml";
  if (ext == "xlsx") return name == "xl/sharedStrings.xml" || name.starts_with("xl/worksheets/sheet");
  return name.starts_with("ppt/slides/slide") && name.ends_with(".xml");
}

struct ZipCloser {
  // zip_discard closes the archive without writing anything back.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::string ArchiveText(zip_t* archive, std::string_view ext) {
  // The names are views into libzip's own storage and stay valid while the archive is open.
  zip_int64_t count = zip_get_num_entries(archive, 0);
  std::vector<std::pair<std::string_view, zip_uint64_t>> members;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (name != nullptr && TextPart(name, ext)) members.emplace_back(name, i);
  }
  // Sorting compares names as strings, so "slide10.xml" comes before "slide2.xml".
  std::sort(members.begin(), members.end());
  std::string text;
  std::string chunk;
  // The budget counts raw bytes read before tags are stripped, while kTextLimit counts output.
  // Reading stops once either limit is reached, and the output is trimmed to kTextLimit at the
  // end. Each member can take at most the smaller of kMemberLimit and the budget left.
  size_t budget = kArchiveReadLimit;
  for (const auto& [name, index] : members) {
    if (text.size() >= kTextLimit || budget == 0) break;
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, index, 0));
    // A member that cannot be opened is skipped. A read error or the end of a member stops reading
    // and keeps what was read.
    if (!file) continue;
    size_t want = std::min(kMemberLimit, budget);
    chunk.resize(want);
    size_t got = 0;
    while (got < want) {
      zip_int64_t n = zip_fread(file.get(), chunk.data() + got, want - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    budget -= got;
    AppendWithoutTags(std::string_view(chunk).substr(0, got), text);
    text.push_back(' ');
  }
  if (text.size() > kTextLimit) text.resize(kTextLimit);
  return text;
}

// The Office file at `path` opened as an archive; nothing when it is not a regular file of at
// most kOfficeFileLimit bytes or not a ZIP archive.
std::unique_ptr<zip_t, ZipCloser> OpenOffice(const std::string& path) {
  struct stat st;
  Fd fd(OpenRegular(path, st));
  // The size is taken from the descriptor's own stat, before any archive is opened.
  if (fd.get() < 0 || st.st_size > kOfficeFileLimit) return nullptr;
  // zip_fdopen takes the descriptor only on success, while Fd still closes its own copy. So the
  // archive gets a duplicate, and on failure that duplicate is closed here.
  int own = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
  if (own < 0) return nullptr;
  int error = 0;
  // On success the archive owns the descriptor and closes it.
  std::unique_ptr<zip_t, ZipCloser> archive(zip_fdopen(own, ZIP_RDONLY, &error));
  if (!archive) ::close(own);
  return archive;
}

std::string FileOfficeText(const std::string& path, std::string_view ext) {
  auto archive = OpenOffice(path);
  if (!archive) return {};
  return ArchiveText(archive.get(), ext);
}

}  // namespace

bool ReadableExt(std::string_view ext) { return In(kTextExts, ext) || In(kOfficeExts, ext); }

bool Readable(std::string_view path) { return ReadableExt(Ext(path)); }

void AppendWithoutTags(std::string_view xml, std::string& out) {
  // Each tag becomes one space, and the text between tags is kept as it is. For example,
  // "<w:t>Hi</w:t>" appends " Hi ". "<>" is copied literally. From an unclosed "<" onward, the
  // rest is appended as it is. Entities are not decoded.
  size_t i = 0;
  while (i < xml.size()) {
    size_t open = xml.find('<', i);
    if (open == std::string_view::npos) break;
    size_t close = xml.find('>', open + 1);
    if (close == std::string_view::npos) break;  // no later "<" can close either
    if (close == open + 1) {                     // "<>" is not a tag
      out.append(xml.substr(i, close + 1 - i));
      i = close + 1;
      continue;
    }
    out.append(xml.substr(i, open - i));
    out.push_back(' ');
    i = close + 1;
  }
  out.append(xml.substr(i));
}

std::string OfficeText(std::string_view data, std::string_view ext) {
  // A buffer larger than a file would be allowed to be is refused up front.
  if (data.size() > static_cast<size_t>(kOfficeFileLimit)) return {};
  zip_error_t error;
  zip_error_init(&error);
  // The source reads data in place, with no copy and no freeing.
  zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &error);
  zip_error_fini(&error);
  if (source == nullptr) return {};
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, nullptr));
  if (!archive) {
    // zip_open_from_source takes the source only on success, so on failure the source is freed
    // here.
    zip_source_free(source);
    return {};
  }
  return ArchiveText(archive.get(), ext);
}

// Returns false when the file cannot be opened as an archive, and true at the first name that
// matches.
bool AnyOfficeMember(const std::string& path,
                     const std::function<bool(std::string_view name)>& match) {
  auto archive = OpenOffice(path);
  if (!archive) return false;
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (name != nullptr && match(name)) return true;
  }
  return false;
}

// Office extensions go through the archive path. Every other path, whatever its extension, is read
// as text. Text that is empty or not valid UTF-8 yields "".
std::string Contents(const std::string& path) {
  std::string ext = Ext(path);
  if (In(kOfficeExts, ext)) return FileOfficeText(path, ext);
  struct stat st;
  Fd fd(OpenRegular(path, st));
  if (fd.get() < 0) return {};
  std::string text = ReadUpTo(fd.get(), kTextLimit);
  if (text.empty() || !ValidUtf8(text)) return {};
  return text;
}

}  // namespace orvane::index
