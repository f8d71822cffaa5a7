// Where the bridge keeps its files: "bridge.json" (port and secret) and "browser".
#pragma once

#include <filesystem>

#include "base/error.h"

namespace orvane::bridge {

inline constexpr char kBridgeFile[] = "bridge.json";
inline constexpr char kBrowserFile[] = "browser";

// The folder ".orvane" in the person's home folder; fails only when the home folder is unknown.
Result<std::filesystem::path> Dir();

}  // namespace orvane::bridge
