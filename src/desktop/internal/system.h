// What differs between the systems: the display, accessory mode, window hints, the global
// shortcut and notifications. Toolkit types appear only as forward declarations.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "desktop/shell.h"

class QWidget;

namespace orvane::desktop::internal {

// Global key grabs; main thread only.
class Shortcuts {
 public:
  virtual ~Shortcuts() = default;
  virtual Status Register(const std::string& key, std::function<void()> pressed) = 0;
  virtual void Unregister(const std::string& key) = 0;
};

// System notifications; any thread.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual Status Start() = 0;
  virtual void AskPermission(std::function<void(bool, std::optional<Error>)> done) = 0;
  virtual Status Send(const std::string& id, const std::string& title, const std::string& body) = 0;
  virtual void Stop() = 0;
};

class System {
 public:
  virtual ~System() = default;
  // Before the application object exists: whether there is a display, and the toolkit
  // settings this system needs.
  virtual Status PrepareDisplay() = 0;
  // After the application object exists: a menu-bar application without a Dock or taskbar
  // entry.
  virtual void MakeAccessory() = 0;
  // Once the window's native window exists and before it is first shown.
  virtual void ApplyWindowTraits(QWidget* window, const WindowOptions& options, bool accessory) = 0;
  // Main thread only, after the application object exists.
  virtual std::unique_ptr<Shortcuts> NewShortcuts() = 0;
  virtual std::unique_ptr<Notifier> NewNotifier(const std::string& app_name) = 0;
};

// macOS: AppKit through the Objective-C runtime, AppleScript notifications, no global
// shortcut. Builds everywhere.
std::unique_ptr<System> MacSystem();
// Linux: X11 and the freedesktop notification service. Built on Linux only.
std::unique_ptr<System> X11System();
// The one for the running system.
std::unique_ptr<System> RunningSystem();

}  // namespace orvane::desktop::internal
