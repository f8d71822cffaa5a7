// The walk of one allowed folder: regular files depth first, each folder's entries in byte
// order of their names, links never followed, hidden and tool folders left out.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/file_info.h"

namespace orvane::index {

// Whether a folder below a root is left out with all its content: its name begins with "."
// or is node_modules, $recycle.bin, system volume information or __pycache__ in any case.
bool SkippedFolder(std::string_view name);

// Calls `visit` for every regular file below `root` (or `root` itself when it is a file).
// Whatever cannot be read is passed over. `visit` returns false to end the walk; Walk then
// returns false too.
bool Walk(const std::string& root,
          const std::function<bool(const std::string& path, const platform::FileInfo& info)>& visit);

}  // namespace orvane::index
