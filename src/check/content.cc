/*
 * Reads a file's first bytes to tell whether it holds a program, and looks inside Office archives
 * for a macro project.
 */
#include "check/internal/content.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.h"
#include "base/text.h"
#include "index/office.h"

namespace orvane::check {

bool ProgramSignature(std::string_view b) {
  if (b.size() < 2) return false;
  // Two bytes are enough here, so a two- or three-byte file starting "#!" still counts.
  if (b.starts_with("MZ") || b.starts_with("#!")) return true;
  if (b.size() < 4) return false;
  std::string_view four = b.substr(0, 4);
  return four ==
             "\x7F"
             "ELF" ||
         four == "\xCA\xFE\xBA\xBE" || four == "\xFE\xED\xFA\xCF" || four == "\xCF\xFA\xED\xFE";
}

bool StartsLikeProgram(const std::string& path) {
  // Not following a final link, and not waiting on a pipe that took the file's place.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  struct stat st;
  // fstat on the opened descriptor rejects anything not a regular file, even if the path changed
  // since listing.
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  char buf[4];
  size_t got = 0;
  // read may return fewer bytes than asked; a shorter file stops at end of file and passes what it
  // gave.
  while (got < sizeof buf) {
    ssize_t n = ::read(fd.get(), buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return ProgramSignature(std::string_view(buf, got));
}

bool HoldsMacroProject(const std::string& path) {
  // ends_with also matches the project inside any folder of the archive.
  return index::AnyOfficeMember(
      path, [](std::string_view name) { return LowerText(name).ends_with("vbaproject.bin"); });
}

}  // namespace orvane::check
