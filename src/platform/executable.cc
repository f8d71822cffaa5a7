/*
 * Finds the absolute path of the running program's executable. On macOS it calls
 * _NSGetExecutablePath through a symbol looked up at run time; on Linux it reads the
 * /proc/self/exe link. ExecutablePath picks between them when the program is compiled.
 */
#include "platform/executable.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace orvane::platform {

Result<std::filesystem::path> MacExecutablePath(const SymbolLookup& lookup) {
  using GetPath = int (*)(char* buf, uint32_t* size);
  // With no lookup given, the symbol is searched through every loaded image with RTLD_DEFAULT.
  void* sym = lookup ? lookup("_NSGetExecutablePath") : ::dlsym(RTLD_DEFAULT, "_NSGetExecutablePath");
  if (sym == nullptr) return Fail("cannot find the program's own path");
  auto get = reinterpret_cast<GetPath>(sym);
  uint32_t size = 1024;
  std::vector<char> buf(size);
  // The first try uses 1024 bytes. If it fails, the second try uses the size the first one
  // reported plus one.
  if (get(buf.data(), &size) != 0) {
    // Too small: `size` now holds what is needed.
    buf.assign(size + 1, '\0');
    if (get(buf.data(), &size) != 0) return Fail("cannot find the program's own path");
  }
  // The path is read up to its first NUL, so an empty result counts as failure.
  std::string path(buf.data());
  if (path.empty()) return Fail("cannot find the program's own path");
  return std::filesystem::path(path);
}

Result<std::filesystem::path> LinuxExecutablePath() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::unexpected(ErrnoError("readlink", "/proc/self/exe", errno));
    // readlink neither adds a NUL nor reports truncation, so a result that fills the whole buffer
    // may be cut off. The buffer doubles (4096, 8192, …) until the link fits with room to spare.
    if (static_cast<size_t>(n) < buf.size()) return std::filesystem::path(std::string(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

Result<std::filesystem::path> ExecutablePath() {
#if defined(__APPLE__)
  return MacExecutablePath();
#else
  return LinuxExecutablePath();
#endif
}

}  // namespace orvane::platform
