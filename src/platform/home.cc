/*
 * Finds the home folder from $HOME or, when that is unset or empty, from the user-database entry
 * for the real user ID.
 */
#include "platform/home.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace orvane::platform {

Result<std::filesystem::path> HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  // Uses a fixed 16 KiB buffer for getpwuid_r's strings. A failed lookup, a missing entry and an
  // empty pw_dir all end in the error below.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return found->pw_dir;
  }
  return Fail("cannot determine the home folder");
}

}  // namespace orvane::platform
