/*
 * Implements the path helpers on plain strings: CleanPath splits on slashes and rebuilds from a
 * stack of parts, and AbsPath prefixes the working directory before cleaning.
 */
#include "base/path.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace orvane {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    // Example: "a//b/../c/." keeps a, pushes and then pops b, keeps c, giving "a/c".
    if (part.empty() || part == ".") continue;
    // A ".." above the root is dropped ("/../x" gives "/x"), while a relative one is kept
    // ("../../a" stays as it is).
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

Result<std::string> AbsPath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  std::string cwd(4096, '\0');
  // getcwd fails with ERANGE when the buffer is too short; it is doubled until the name fits.
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return std::unexpected(ErrnoError("getwd", "", errno));
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(cwd.find('\0'));
  return CleanPath(cwd + "/" + std::string(path));
}

std::string_view BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view Extension(std::string_view path) {
  std::string_view name = BaseName(path);
  // A leading dot counts: ".bashrc" yields ".bashrc".
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

}  // namespace orvane
