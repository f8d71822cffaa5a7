// Extended attributes: the named values the system and browsers attach to files, such as the
// marks left on downloads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::platform {

// The value of attribute `name` of the item at `path`, not following a final symbolic link.
// Nothing when the attribute is missing, cannot be read, or is longer than `limit` bytes.
std::optional<std::string> ReadXattr(const std::filesystem::path& path, const std::string& name,
                                     size_t limit);

// Sets attribute `name` of the item at `path` (not following a final link) to `value`.
Status WriteXattr(const std::filesystem::path& path, const std::string& name,
                  std::string_view value);

}  // namespace orvane::platform
