// The computer's language setting, as the person chose it in the system.
#pragma once

#include <functional>
#include <string>

namespace orvane::platform {

// macOS: the output of "defaults read -g AppleLocale" (such as "it_IT"), trimmed; empty when
// the command fails. `search_path` is where defaults is looked up (the program's own PATH
// when empty).
std::string MacSystemLocale(std::string search_path = "");

// Reads one environment variable; empty when unset.
using EnvLookup = std::function<std::string(const char* name)>;

// Linux: the first entry of LANGUAGE (a ":"-separated list), else LC_ALL, else LC_MESSAGES,
// else LANG, as gettext reads them; empty when none is set. Reads the process environment
// when `env` is empty.
std::string LinuxSystemLocale(const EnvLookup& env = nullptr);

// The one for the running system.
std::string SystemLocale();

}  // namespace orvane::platform
