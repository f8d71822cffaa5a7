/*
 * Finds files under the given folders whose lower-cased name, or else the start of whose content,
 * contains every word of a query. Search lower-cases the query, splits it into words and hands
 * each folder that resolves and opens to one Searcher. The Searcher's Walk descends by directory
 * descriptors and collects Match records until it reaches the cap or the context ends. Folders
 * that fail to resolve or open are skipped without an error, and a context error after the walk is
 * returned instead of the matches.
 */
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/text.h"
#include "base/time.h"
#include "platform/file_info.h"
#include "tools/files.h"
#include "tools/internal/safe_fs.h"

namespace orvane::tools {

namespace {

class Searcher {
 public:
  // The words must already be lower-cased, since ContainsAll compares them byte for byte with
  // lower-cased text.
  Searcher(const Context& ctx, std::vector<std::string> words)
      : ctx_(ctx), words_(std::move(words)), buf_(kSearchBytes) {}

  // Whether the walk should go no further: enough matches, or the call ended.
  bool Stop() const { return matches_.size() >= kMaxMatches || ctx_.Done(); }
  std::vector<Match> Take() { return std::move(matches_); }

  // Walks the folder open as `dir`, shown as `path`, depth first in name order. The walk
  // goes by descriptor and never follows a link.
  void Walk(int dir, const std::string& path) {
    std::vector<std::string> names = Names(dir);
    for (const auto& name : names) {
      // This runs before every entry, so the list never grows past kMaxMatches, and each level of
      // the walk returns at its next entry once the walk stops.
      if (Stop()) return;
      struct stat st;
      if (StatAt(dir, name, &st) != 0) continue;
      // The root "/" gets no doubled slash: "/" with "etc" gives "/etc", and "/home" with "a"
      // gives "/home/a".
      std::string child = path == "/" ? "/" + name : path + "/" + name;
      if (S_ISDIR(st.st_mode)) {
        // Hidden folders are not entered, but hidden files are still checked.
        if (name.starts_with('.')) continue;
        Fd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.ok()) Walk(sub.get(), child);
      } else if (S_ISREG(st.st_mode) && Matches(dir, name)) {
        // The details are read again: a file that vanished meanwhile is dropped.
        if (StatAt(dir, name, &st) != 0) continue;
        matches_.push_back(
            {child, static_cast<int64_t>(st.st_size),
             FormatRfc3339(std::chrono::floor<std::chrono::seconds>(platform::ModifiedTime(st)))});
      }
    }
  }

 private:
  static std::vector<std::string> Names(int dir) {
    std::vector<std::string> names;
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // read and `dir` stays open for the caller's openat and StatAt.
    int fd = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
    if (d == nullptr) {
      if (fd >= 0) ::close(fd);
      return names;
    }
    while (dirent* ent = ::readdir(d)) {
      std::string_view n = ent->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
    // The byte order of the names fixes the walk order.
    std::sort(names.begin(), names.end());
    return names;
  }

  bool ContainsAll(std::string_view text) const {
    return std::all_of(words_.begin(), words_.end(),
                       [&](const std::string& w) { return text.find(w) != std::string_view::npos; });
  }

  bool Matches(int dir, const std::string& name) {
    if (ContainsAll(LowerText(name))) return true;
    // Only the first read, at most the buffer's size, is searched, and content that is not valid
    // UTF-8 never matches.
    Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok()) return false;
    ssize_t n;
    do {
      n = ::read(fd.get(), buf_.data(), buf_.size());
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    std::string_view text(buf_.data(), static_cast<size_t>(n));
    return ValidUtf8(text) && ContainsAll(LowerText(text));
  }

  const Context& ctx_;
  std::vector<std::string> words_;
  std::vector<char> buf_;
  std::vector<Match> matches_;
};

}  // namespace

Result<std::vector<Match>> Search(const Context& ctx, std::string_view query,
                                  const Folders& folders) {
  std::string lowered = LowerText(query);
  std::vector<std::string_view> fields = Fields(lowered);
  std::vector<std::string> words(fields.begin(), fields.end());
  if (words.empty()) return Fail("empty query");
  Searcher searcher(ctx, std::move(words));
  for (const auto& folder : folders) {
    if (searcher.Stop()) break;
    auto root = Resolve(folder);
    if (!root) continue;
    auto dir = OpenDir(*root);
    if (!dir) continue;
    searcher.Walk(dir->get(), *root);
  }
  if (auto err = ctx.Err()) return Fail(*err);
  return searcher.Take();
}

}  // namespace orvane::tools
