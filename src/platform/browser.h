// The person's web browsers as the bridge needs them: where a browser looks for the manifests
// of native-messaging hosts, and how to open a browser window so the companion extension starts.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace orvane::platform {

class Browsers {
 public:
  virtual ~Browsers() = default;
  // The folders, below `home`, where Chrome, Chromium and Edge read the manifests of
  // native-messaging hosts of the person's own profile.
  virtual std::vector<std::filesystem::path> HostDirs(const std::filesystem::path& home) const = 0;
  // Opens a new window of `browser` ("chrome" or "edge"). Fails when that browser cannot be
  // started (not installed, or an unknown name).
  virtual Status Open(const Context& ctx, std::string_view browser) const = 0;
};

// The page a launched browser shows: blank, with a title the person can recognise.
inline constexpr char kLaunchPage[] = "data:text/html,<title>Orvane</title>";

// macOS: the folders under Library/Application Support; "open -na <app> --args --new-window
// <page>" with "Google Chrome" or "Microsoft Edge", waiting for "open" to finish.
// `search_path` is where "open" is looked up (the program's own PATH when empty).
std::unique_ptr<Browsers> MacBrowsers(std::string search_path = "");

// Linux: the folders under ~/.config; the first of the browser's commands found on the search
// path ("google-chrome", "google-chrome-stable", "chromium", "chromium-browser" for "chrome";
// "microsoft-edge", "microsoft-edge-stable" for "edge"), started with "--new-window <page>" and
// left running, since the command lasts as long as the browser when none was open.
std::unique_ptr<Browsers> LinuxBrowsers(std::string search_path = "");

// The one for the running system.
std::unique_ptr<Browsers> SystemBrowsers();

}  // namespace orvane::platform
