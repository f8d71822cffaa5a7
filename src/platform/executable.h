// The absolute path of the running program's own executable.
#pragma once

#include <filesystem>
#include <functional>

#include "base/error.h"

namespace orvane::platform {

// Looks a function up by name in the running process, as dlsym does; tests hand in fakes.
using SymbolLookup = std::function<void*(const char* name)>;

// macOS: dyld's _NSGetExecutablePath, found by name at run time.
Result<std::filesystem::path> MacExecutablePath(const SymbolLookup& lookup = nullptr);

// Linux: the /proc/self/exe link.
Result<std::filesystem::path> LinuxExecutablePath();

// The one for the running system.
Result<std::filesystem::path> ExecutablePath();

}  // namespace orvane::platform
