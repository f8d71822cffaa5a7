/*
 * Turns a path as the assistant wrote it into a real path and decides whether it may be touched.
 * Expand works on text alone, without touching any file. Within resolves links with realpath and
 * compares the result with each allowed folder, also resolved. WithinNew does the same for paths
 * not made yet. Protected and OwnFolder add rules about the home folder.
 */
#include "tools/reach.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "platform/executable.h"
#include "platform/home.h"

namespace orvane::tools {

namespace {

// Spellings of the home folder accepted at the start of a path, compared without case.
constexpr std::string_view kHomeWords[] = {"%USERPROFILE%", "$env:USERPROFILE", "$HOME", "${HOME}"};

// Top-level names in the home folder that belong to the system.
constexpr std::string_view kMacOwn[] = {"library", "applications"};

// Looked for directly in the home folder; Places lists only those that exist.
constexpr std::string_view kSystemPlaces[] = {"Desktop", "Documents", "Downloads",
                                              "Pictures", "Music", "Movies"};

std::string Join(std::string_view a, std::string_view b) {
  return CleanPath(std::string(a) + "/" + std::string(b));
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".".
std::string Dir(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// The rest of `path` after a spelling of the home folder, when it starts with one.
std::optional<std::string_view> HomeRest(std::string_view path) {
  // A home spelling must be followed by the end or a separator: "$home/notes" gives "/notes", but
  // "$HOMEWORK" is no match.
  if (path == "~") return "";
  if (path.starts_with("~/") || path.starts_with("~\\")) return path.substr(1);
  for (std::string_view word : kHomeWords) {
    if (path.size() < word.size()) continue;
    if (ToLowerAscii(path.substr(0, word.size())) != ToLowerAscii(word)) continue;
    std::string_view rest = path.substr(word.size());
    if (rest.empty() || rest.front() == '/' || rest.front() == '\\') return rest;
  }
  return std::nullopt;
}

bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SameFolder(std::string_view a, std::string_view b) {
  return LowerText(CleanPath(a)) == LowerText(CleanPath(b));
}

}  // namespace

OrderedJson ToJson(const Place& place) {
  OrderedJson j;
  j["name"] = place.name;
  j["path"] = place.path;
  return j;
}

bool Inside(std::string_view path, std::string_view folder) {
  // The next character must be a slash, so "/home/ab" is not inside "/home/a". "/" is handled
  // apart.
  if (folder == "/") return path.starts_with('/');
  if (!path.starts_with(folder)) return false;
  return path.size() == folder.size() || path[folder.size()] == '/';
}

Result<std::string> Resolve(std::string_view path) {
  std::string p(path);
  char buf[PATH_MAX];
  // ENOENT becomes an error like ErrNotExist, so callers can tell a missing path from other
  // failures.
  if (::realpath(p.c_str(), buf) == nullptr) {
    int err = errno;
    Error e = ErrnoError("lstat", p, err);
    return Fail(err == ENOENT ? Error::Like(ErrNotExist, e.text()) : e);
  }
  return std::string(buf);
}

Result<std::string> Home() {
  auto home = platform::HomeDir();
  if (!home) return std::unexpected(home.error());
  return Resolve(home->string());
}

Result<std::string> Expand(std::string_view path, const Folders& folders) {
  std::string p(TrimSpace(path));
  if (p.empty()) return Fail("empty path");
  if (p.find('\0') != std::string::npos) return Fail(ErrNulInPath);
  if (auto rest = HomeRest(p)) {
    // When the home folder is unknown, the spelling stays as written and is then taken against the
    // first allowed folder.
    if (auto home = platform::HomeDir()) p = Join(home->string(), *rest);
  }
  if (!p.starts_with('/')) {
    if (folders.empty()) return Fail(ErrOutside);
    p = Join(folders.front(), p);
  }
  return CleanPath(p);
}

Result<std::string> Within(std::string_view path, const Folders& folders) {
  // The system would see only the part before a NUL.
  if (path.find('\0') != std::string_view::npos) return Fail(ErrNulInPath);
  auto abs = AbsPath(path);
  if (!abs) return abs;
  auto real = Resolve(*abs);
  if (!real) return real;
  for (const auto& folder : folders) {
    // Each folder is resolved on every call, so a folder that is a link is compared by its target.
    // One that cannot be resolved is skipped.
    auto root = Resolve(folder);
    if (root && Inside(*real, *root)) return real;
  }
  return Fail(ErrOutside);
}

Result<std::string> WithinNew(std::string_view path, const Folders& folders) {
  auto expanded = Expand(path, folders);
  if (!expanded) return expanded;
  // Only an absolute path can be walked up to the root.
  if (!expanded->starts_with('/')) return Fail(ErrOutside);
  std::string existing = *expanded;
  struct stat st;
  // lstat counts a link whose target is missing as existing; Within then fails to resolve it,
  // rather than the walk going past it.
  while (::lstat(existing.c_str(), &st) != 0) {
    if (existing == "/") return Fail(ErrOutside);
    existing = Dir(existing);
  }
  auto real = Within(existing, folders);
  if (!real) return real;
  // For "/home/u/docs/new/a.txt", where only "/home/u/docs" exists and resolves to "/data/docs",
  // the result is "/data/docs/new/a.txt".
  if (existing == *expanded) return real;
  // The missing names: the components of the expanded path after the existing part.
  return Join(*real, expanded->substr(existing == "/" ? 1 : existing.size() + 1));
}

bool IsRoot(std::string_view real, const Folders& folders) {
  for (const auto& folder : folders) {
    auto root = Resolve(folder);
    // Exact equality only: a folder inside an allowed folder is not a root.
    if (root && *root == real) return true;
  }
  return false;
}

std::string ProgramFolder(const ReachSystem& system) {
  std::string exe;
  if (system.executable) {
    auto p = system.executable();
    if (!p) return "";
    exe = *p;
  } else {
    auto p = platform::ExecutablePath();
    if (!p) return "";
    exe = p->string();
  }
  if (auto real = Resolve(exe)) exe = *real;
  // "/Applications/X.app/Contents/MacOS/x" gives "/Applications/X.app". When resolving fails, the
  // path is used as given.
  if (size_t app = exe.find(".app/"); app != std::string::npos) return exe.substr(0, app + 4);
  return Dir(exe);
}

bool Protected(std::string_view real, std::string_view home, const ReachSystem& system) {
  std::string h = CleanPath(home), r = CleanPath(real);
  if (!r.starts_with('/') || !h.starts_with('/') || !Inside(r, h)) return true;
  if (r == h) return false;
  std::string_view rel = std::string_view(r).substr(h == "/" ? 1 : h.size() + 1);

  std::vector<std::string_view> parts;
  for (size_t pos = 0; pos <= rel.size();) {
    size_t end = rel.find('/', pos);
    if (end == std::string_view::npos) end = rel.size();
    parts.push_back(rel.substr(pos, end - pos));
    pos = end + 1;
  }
  // Any name on the way that starts with a dot, such as ".ssh", protects the whole path.
  for (auto part : parts) {
    if (part.starts_with('.')) return true;
  }
  // Trailing spaces and dots are dropped before comparing without case, so "Library." and "LIBRARY
  // " both match.
  std::string first(parts.front());
  while (!first.empty() && (first.back() == ' ' || first.back() == '.')) first.pop_back();
  first = LowerText(first);
  for (auto own : kMacOwn) {
    if (first == own) return true;
  }

  std::unique_ptr<platform::FileFlags> owned;
  const platform::FileFlags* flags = system.flags;
  if (flags == nullptr) {
    owned = platform::SystemFileFlags();
    flags = owned.get();
  }
  std::string prefix = h;
  // Each prefix from home downward is asked, so a visible file in a hidden folder is protected
  // too.
  for (auto part : parts) {
    prefix = Join(prefix, part);
    if (flags->Hidden(prefix)) return true;
  }

  std::string own = ProgramFolder(system);
  return !own.empty() && Inside(r, own);
}

bool OwnFolder(std::string_view real, std::string_view home) {
  std::string r(real);
  if (!IsDir(r)) return false;
  // Any existing folder whose parent is home, compared without case, counts.
  if (SameFolder(Dir(CleanPath(r)), home)) return true;
  for (const auto& place : Places()) {
    if (SameFolder(r, place.path)) return true;
  }
  return false;
}

std::vector<Place> Places() {
  std::vector<Place> places;
  auto home = platform::HomeDir();
  if (!home) return places;
  for (auto name : kSystemPlaces) {
    std::string path = Join(home->string(), name);
    if (IsDir(path)) places.push_back({std::string(name), path});
  }
  return places;
}

bool CrossDevice(const Error& error) { return error.Is(ErrCrossDevice); }

}  // namespace orvane::tools
