/*
 * Words C library errors for people: strerror's text with its first letter lower-cased, after the
 * operation and, when given, the path.
 */
#include "base/error.h"

#include <cctype>
#include <cstring>

namespace orvane {

Error ErrnoError(std::string_view operation, std::string_view path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  if (path.empty()) return Error(fmt::format("{}: {}", operation, reason));
  return Error(fmt::format("{} {}: {}", operation, path, reason));
}

}  // namespace orvane
