/*
 * Answers whether an item is marked hidden. The macOS version tests kHiddenFlag in the flags
 * returned by a FlagReader, which is lstat by default. The Linux version looks for the item's name
 * as a whole line of a .hidden file in its folder. Both answer false whenever the mark cannot be
 * read.
 */
#include "platform/file_flags.h"

#include <sys/stat.h>

#include <fstream>
#include <string>

namespace orvane::platform {

namespace {

std::optional<uint32_t> LstatFlags(const std::filesystem::path& path) {
#if defined(__APPLE__)
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint32_t>(st.st_flags);
#else
  (void)path;
  // Without st_flags there is nothing to read, so MacFlags built on this default always answers
  // false.
  return std::nullopt;
#endif
}

class MacFlags : public FileFlags {
 public:
  // An empty FlagReader is replaced by LstatFlags, so read_ can always be called.
  explicit MacFlags(FlagReader read) : read_(read ? std::move(read) : FlagReader(LstatFlags)) {}
  bool Hidden(const std::filesystem::path& path) const override {
    auto flags = read_(path);
    return flags && (*flags & kHiddenFlag) != 0;
  }

 private:
  FlagReader read_;
};

class LinuxFlags : public FileFlags {
 public:
  bool Hidden(const std::filesystem::path& path) const override {
    std::string name = path.filename().string();
    // A path with no file name, such as one ending in a separator, has nothing to match.
    if (name.empty()) return false;
    // Only a small regular file is read; anything else counts as no list.
    std::filesystem::path list = path.parent_path() / ".hidden";
    struct stat st;
    // The list must itself be a regular file (a link is not followed) of at most 1 << 20 bytes,
    // that is 1 MiB.
    if (::lstat(list.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20)) {
      return false;
    }
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);) {
      // Lines must match the name exactly, with no trimming; a trailing space or a carriage return
      // keeps a name from matching.
      if (line == name) return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<FileFlags> MacFileFlags(FlagReader read) {
  return std::make_unique<MacFlags>(std::move(read));
}

std::unique_ptr<FileFlags> LinuxFileFlags() { return std::make_unique<LinuxFlags>(); }

std::unique_ptr<FileFlags> SystemFileFlags() {
#if defined(__APPLE__)
  return MacFileFlags();
#else
  return LinuxFileFlags();
#endif
}

}  // namespace orvane::platform
