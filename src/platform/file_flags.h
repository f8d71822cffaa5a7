// The "hidden" mark that keeps an item out of the file browser, which the reach rules treat
// as out of bounds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace orvane::platform {

class FileFlags {
 public:
  virtual ~FileFlags() = default;
  // Whether the item at `path` (not following a final symbolic link) is marked hidden. An
  // item whose mark cannot be read counts as not hidden.
  virtual bool Hidden(const std::filesystem::path& path) const = 0;
};

// The user flag that hides an item in the macOS file browser.
inline constexpr uint32_t kHiddenFlag = 0x8000;

// Reads an item's file-system flags (st_flags) without following a final link; nothing when
// they cannot be read.
using FlagReader = std::function<std::optional<uint32_t>(const std::filesystem::path&)>;

// macOS: the hidden flag of the item. `read` is lstat's st_flags on macOS when not given
// (tests hand in a fake; elsewhere the default reads nothing).
std::unique_ptr<FileFlags> MacFileFlags(FlagReader read = nullptr);

// Linux: the file managers' equivalent, a ".hidden" file in the folder that lists the names
// to hide, one per line.
std::unique_ptr<FileFlags> LinuxFileFlags();

// The one for the running system.
std::unique_ptr<FileFlags> SystemFileFlags();

}  // namespace orvane::platform
