// Opening web addresses, documents and applications the way the person would from the
// desktop.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvane::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // The command lines that open each kind of target; the first string is the program.
  virtual std::vector<std::string> OpenUrl(std::string_view url) const = 0;
  virtual std::vector<std::string> OpenFile(std::string_view path) const = 0;
  virtual std::vector<std::string> OpenApp(std::string_view name) const = 0;
  // Starts a command line directly (no shell) without waiting for it; fails when it cannot
  // be started.
  virtual Status Start(const std::vector<std::string>& command) const = 0;
};

// macOS: "open" for addresses and documents, "open -a" for applications by name.
// `search_path` is where "open" is looked up (the program's own PATH when empty).
std::unique_ptr<Opener> MacOpener(std::string search_path = "");

// Linux: "xdg-open" for addresses and documents; "gtk-launch" for applications, which
// starts only installed desktop applications by their name, never a file.
std::unique_ptr<Opener> LinuxOpener(std::string search_path = "");

// The one for the running system.
std::unique_ptr<Opener> SystemOpener();

}  // namespace orvane::platform
