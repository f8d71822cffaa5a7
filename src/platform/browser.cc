/*
 * Implements Browsers for macOS and Linux. Each version gives the per-user folders where Chrome,
 * Chromium and Edge read native-messaging host manifests, and opens a new browser window on
 * kLaunchPage. The macOS version runs "open" and waits for its exit status; the Linux version
 * looks the browser's command up on a search path and starts it detached. A non-empty search_path
 * given to a factory replaces the default lookup path, and SystemBrowsers picks the version when
 * the program is compiled.
 */
#include "platform/browser.h"

#include <cstdlib>

#include "base/process.h"

namespace orvane::platform {

namespace fs = std::filesystem;

namespace {

class MacBrowserSet : public Browsers {
 public:
  explicit MacBrowserSet(std::string search_path) : search_path_(std::move(search_path)) {}

  std::vector<fs::path> HostDirs(const fs::path& home) const override {
    fs::path support = home / "Library" / "Application Support";
    return {support / "Google" / "Chrome" / "NativeMessagingHosts",
            support / "Chromium" / "NativeMessagingHosts",
            support / "Microsoft Edge" / "NativeMessagingHosts"};
  }

  Status Open(const Context& ctx, std::string_view browser) const override {
    // -n starts a new instance, -a names the application, and everything after --args is passed on
    // to the browser.
    auto ran = RunProcess(
        ctx, {.args = {"open", "-na", AppName(browser), "--args", "--new-window", kLaunchPage},
              .search_path = search_path_});
    if (!ran) return Fail(ran.error());
    // Starting "open" is not enough: it must also exit with status 0, since it reports a launch it
    // cannot make through its exit status.
    if (ran->exit_code != 0) return Failf("open ended with status {}", ran->exit_code);
    return {};
  }

 private:
  // An unknown name gives an empty application name, which "open" refuses.
  static std::string AppName(std::string_view browser) {
    if (browser == "chrome") return "Google Chrome";
    if (browser == "edge") return "Microsoft Edge";
    return "";
  }

  std::string search_path_;
};

class LinuxBrowserSet : public Browsers {
 public:
  explicit LinuxBrowserSet(std::string search_path) : search_path_(std::move(search_path)) {}

  std::vector<fs::path> HostDirs(const fs::path& home) const override {
    fs::path config = home / ".config";
    return {config / "google-chrome" / "NativeMessagingHosts",
            config / "chromium" / "NativeMessagingHosts",
            config / "microsoft-edge" / "NativeMessagingHosts"};
  }

  Status Open(const Context&, std::string_view browser) const override {
    // Tries the browser's commands in order and uses the first one found. An unknown browser name
    // has no commands and goes straight to the failure below.
    for (std::string_view command : Commands(browser)) {
      auto found = LookPath(command, SearchPath());
      if (!found) continue;
      // Whatever StartDetached returns ends the search, so later commands are not tried once one
      // has been found.
      return StartDetached({.args = {*found, "--new-window", kLaunchPage}});
    }
    return Failf("no command for {} found", browser);
  }

 private:
  static std::vector<std::string_view> Commands(std::string_view browser) {
    if (browser == "chrome") {
      return {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser"};
    }
    if (browser == "edge") return {"microsoft-edge", "microsoft-edge-stable"};
    return {};
  }

  std::string SearchPath() const {
    if (!search_path_.empty()) return search_path_;
    const char* path = std::getenv("PATH");
    // An unset or empty PATH falls back to /usr/bin:/bin, so the lookup still searches the usual
    // places.
    return path != nullptr && *path != '\0' ? path : "/usr/bin:/bin";
  }

  std::string search_path_;
};

}  // namespace

std::unique_ptr<Browsers> MacBrowsers(std::string search_path) {
  return std::make_unique<MacBrowserSet>(std::move(search_path));
}

std::unique_ptr<Browsers> LinuxBrowsers(std::string search_path) {
  return std::make_unique<LinuxBrowserSet>(std::move(search_path));
}

std::unique_ptr<Browsers> SystemBrowsers() {
#if defined(__APPLE__)
  return MacBrowsers();
#else
  return LinuxBrowsers();
#endif
}

}  // namespace orvane::platform
