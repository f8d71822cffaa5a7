// Where the bridge keeps its files: the data folder, with "bridge.json" (port and secret) and
// "browser" (see platform/locations.h).
#pragma once

#include <filesystem>

#include "base/error.h"

namespace orvane::bridge {

// The folder ".orvane" in the person's home folder; fails only when the home folder is unknown.
Result<std::filesystem::path> Dir();

}  // namespace orvane::bridge
