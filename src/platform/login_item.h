// Starting the program when the person logs in.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace orvane::platform {

struct LoginItem {
  std::string id;    // reverse-domain identifier, also the file's name
  std::string name;  // shown by the system's settings
  std::string description;  // one line about the program, where the system shows one
  std::vector<std::string> command;  // the program and its arguments
};

// macOS: a LaunchAgent "<id>.plist" in `launch_agents_dir` (~/Library/LaunchAgents) that runs
// the command once at login. Written for the next login only: nothing is loaded now.
Status EnableMacLoginItem(const std::filesystem::path& launch_agents_dir, const LoginItem& item);

// Linux: an XDG autostart entry "<id>.desktop" in `autostart_dir` (~/.config/autostart).
Status EnableLinuxLoginItem(const std::filesystem::path& autostart_dir, const LoginItem& item);

// Removes the file that the matching Enable wrote; a missing file is no error.
Status DisableMacLoginItem(const std::filesystem::path& launch_agents_dir, const std::string& id);
Status DisableLinuxLoginItem(const std::filesystem::path& autostart_dir, const std::string& id);

// The folder the running system reads: ~/Library/LaunchAgents, or $XDG_CONFIG_HOME/autostart
// (~/.config/autostart when that is unset or not absolute).
Result<std::filesystem::path> LoginItemDir();

// The ones for the running system, in LoginItemDir.
Status EnableLoginItem(const LoginItem& item);
Status DisableLoginItem(const std::string& id);

}  // namespace orvane::platform
