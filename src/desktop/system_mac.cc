// The macOS side of the shell. AppKit is reached through the Objective-C runtime by name, so
// this file needs no extra framework and builds on Linux too (where it is only compiled).
#include <dlfcn.h>

#include <QWidget>

#include <cstdint>

#include "base/process.h"
#include "desktop/internal/system.h"

namespace orvane::desktop::internal {

namespace {

using Id = void*;
using Sel = void*;

// The three runtime entry points looked up by name. ok() is false when any one is missing, as in a
// process without the Objective-C runtime loaded, and each caller checks it before sending.
struct ObjcRuntime {
  Id (*get_class)(const char*) = nullptr;
  Sel (*selector)(const char*) = nullptr;
  void* send = nullptr;  // objc_msgSend, cast to each call's own signature
  bool ok() const { return get_class != nullptr && selector != nullptr && send != nullptr; }
};

// The lookup runs once, on first use, and searches only the images already loaded (RTLD_DEFAULT).
// The function-local static makes that first call thread-safe and shares the result for the rest
// of the process.
const ObjcRuntime& Runtime() {
  static const ObjcRuntime runtime = [] {
    ObjcRuntime r;
    r.get_class = reinterpret_cast<Id (*)(const char*)>(dlsym(RTLD_DEFAULT, "objc_getClass"));
    r.selector = reinterpret_cast<Sel (*)(const char*)>(dlsym(RTLD_DEFAULT, "sel_registerName"));
    r.send = dlsym(RTLD_DEFAULT, "objc_msgSend");
    return r;
  }();
  return runtime;
}

// objc_msgSend must be called through a pointer with the callee's exact return and argument types,
// so each call casts it to R(Id, Sel, Args...). The selector is registered by name on every call.
// Send does not check ok() itself, so callers do so first.
template <typename R, typename... Args>
R Send(Id target, const char* selector, Args... args) {
  const ObjcRuntime& rt = Runtime();
  auto fn = reinterpret_cast<R (*)(Id, Sel, Args...)>(rt.send);
  return fn(target, rt.selector(selector), args...);
}

// NSWindow constants.
constexpr int64_t kFloatingLevel = 3;
constexpr int64_t kStatusLevel = 25;
constexpr uint64_t kNonactivatingPanel = 1 << 7;
constexpr uint64_t kJoinAllSpaces = 1 << 0;
constexpr uint64_t kStationary = 1 << 4;
constexpr uint64_t kIgnoresCycle = 1 << 6;
constexpr uint64_t kFullScreenAuxiliary = 1 << 8;

// Register always fails and names the key in its message, so a caller learns that no shortcut was
// set. Unregister has nothing to undo.
class NoShortcuts : public Shortcuts {
 public:
  Status Register(const std::string& key, std::function<void()>) override {
    return Failf("global shortcuts are not available on macOS in this build (key {})", key);
  }
  void Unregister(const std::string&) override {}
};

// Notification Center through AppleScript: no framework and no permission prompt of our own.
class ScriptNotifier : public Notifier {
 public:
  Status Start() override { return {}; }
  // Reports the permission as granted at once, on the caller's own thread, and only when a
  // callback is given.
  void AskPermission(std::function<void(bool, std::optional<Error>)> done) override {
    if (done) done(true, std::nullopt);
  }
  // The first argument is ignored. The title becomes item 1 and the body item 2 of argv, in the
  // order they follow "end run".
  Status Send(const std::string&, const std::string& title, const std::string& body) override {
    // The texts travel as arguments, never inside the script's own text.
    return StartDetached(
        {.args = {"/usr/bin/osascript", "-e", "on run argv",
                  "-e", "display notification (item 2 of argv) with title (item 1 of argv)",
                  "-e", "end run", title, body}});
  }
  void Stop() override {}
};

class Mac : public System {
 public:
  Status PrepareDisplay() override { return {}; }

  void MakeAccessory() override {
  const ObjcRuntime& rt = Runtime();
  if (!rt.ok()) return;
  Id app = Send<Id>(rt.get_class("NSApplication"), "sharedApplication");
  // NSApplicationActivationPolicyAccessory: no Dock icon, no menu bar of its own.
  if (app != nullptr) Send<bool, int64_t>(app, "setActivationPolicy:", 1);
}

  // On macOS a widget's winId is its NSView, and the view's window message gives the NSWindow. A
  // widget that is not yet in a window yields nil, and then nothing is changed. The trailing bool
  // is ignored. kStatus wins over always_on_top, and the level stays as it was when neither level
  // applies.
  void ApplyWindowTraits(QWidget* window, const WindowOptions& options, bool) override {
  const ObjcRuntime& rt = Runtime();
  if (!rt.ok()) return;
  Id view = reinterpret_cast<Id>(window->winId());
  Id ns_window = view != nullptr ? Send<Id>(view, "window") : nullptr;
  if (ns_window == nullptr) return;
  Send<void, bool>(ns_window, "setHidesOnDeactivate:", false);
  if (options.level == WindowLevel::kStatus) {
    Send<void, int64_t>(ns_window, "setLevel:", kStatusLevel);
  } else if (options.level == WindowLevel::kFloating || options.always_on_top) {
    Send<void, int64_t>(ns_window, "setLevel:", kFloatingLevel);
  }
  // The bits are ORed together. For example, all_desktops with skip_window_cycle gives 1|16|256|64
  // = 337. When no option asks for any bit, the window's existing collection behaviour is left
  // alone.
  uint64_t behaviour = 0;
  if (options.all_desktops) behaviour |= kJoinAllSpaces | kStationary | kFullScreenAuxiliary;
  if (options.skip_window_cycle) behaviour |= kIgnoresCycle;
  if (behaviour != 0) Send<void, uint64_t>(ns_window, "setCollectionBehavior:", behaviour);
  if (options.no_shadow) Send<void, bool>(ns_window, "setHasShadow:", false);
  if (options.floating_panel) {
    // The nonactivating bit is ORed into the current mask, so the window's other style bits are
    // kept.
    auto mask = Send<uint64_t>(ns_window, "styleMask");
    Send<void, uint64_t>(ns_window, "setStyleMask:", mask | kNonactivatingPanel);
  }
}

  std::unique_ptr<Shortcuts> NewShortcuts() override { return std::make_unique<NoShortcuts>(); }

  std::unique_ptr<Notifier> NewNotifier(const std::string&) override {
    return std::make_unique<ScriptNotifier>();
  }
};

}  // namespace

std::unique_ptr<System> MacSystem() { return std::make_unique<Mac>(); }

}  // namespace orvane::desktop::internal
