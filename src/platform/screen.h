// Screen capture and synthetic input of the running system, behind the screen module's Backend.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "base/clock.h"
#include "screen/backend.h"

namespace orvane::platform {

// Where the macOS backend finds the system frameworks; tests hand in a fake library.
struct MacFrameworks {
  std::string core_graphics = "/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics";
  std::string core_foundation =
      "/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation";
  std::string application_services =
      "/System/Library/Frameworks/ApplicationServices.framework/ApplicationServices";
};

struct MacScreenOptions {
  MacFrameworks frameworks;
  std::string screencapture = "/usr/sbin/screencapture";
  // Where the temporary screenshot files go; the system's temporary folder when empty.
  std::filesystem::path temp_dir;
  std::chrono::milliseconds capture_timeout{10000};
  // The time of the program's own events and of the person's last input; the system clock
  // when absent.
  std::shared_ptr<Clock> clock;
};

// macOS: CoreGraphics events, /usr/sbin/screencapture, and the system's permission checks, all
// reached by name at run time, so this builds and is tested on any system.
std::unique_ptr<screen::Backend> MacScreen(MacScreenOptions options = {});

#if !defined(__APPLE__)
// Linux: the X display `display` (":0"; the DISPLAY variable's value), captured directly and
// driven through XTest. Without a display every operation fails with ErrUnsupported.
std::unique_ptr<screen::Backend> X11Screen(std::string display,
                                           std::shared_ptr<Clock> clock = nullptr);
#endif

// The backend of the running system.
std::unique_ptr<screen::Backend> SystemScreen();

}  // namespace orvane::platform
