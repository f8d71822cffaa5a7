// The Linux side of the shell: X11 for the display check, window hints and the global key
// grab; the freedesktop notification service on the session bus.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QGuiApplication>
#include <QWidget>

#include <cstdlib>
#include <map>
#include <mutex>

#include "desktop/internal/system.h"

// Xlib last: its macros (Status, Bool, None) would rename the declarations above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>
#undef Status
#undef Bool

namespace orvane::desktop::internal {

namespace {

Display* X11Display() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->display() : nullptr;
}

// Adds atoms to the _NET_WM_STATE of a window that is not mapped yet; the window manager
// reads them when it maps the window, and Qt keeps atoms it did not set itself.
void AddWindowStates(Display* display, ::Window window, const std::vector<const char*>& names) {
  Atom state = XInternAtom(display, "_NET_WM_STATE", False);
  std::vector<Atom> atoms;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, state, 0, 64, False, XA_ATOM, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    if (type == XA_ATOM && format == 32) {
      auto* existing = reinterpret_cast<Atom*>(data);
      atoms.assign(existing, existing + count);
    }
    XFree(data);
  }
  for (const char* name : names) atoms.push_back(XInternAtom(display, name, False));
  XChangeProperty(display, window, state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
  XFlush(display);
}

class X11Shortcuts : public Shortcuts, public QAbstractNativeEventFilter {
 public:
  X11Shortcuts() { qApp->installNativeEventFilter(this); }
  ~X11Shortcuts() override {
    qApp->removeNativeEventFilter(this);
    std::vector<std::string> keys;
    for (const auto& [key, grab] : grabs_) keys.push_back(key);
    for (const auto& key : keys) Unregister(key);
  }

  Status Register(const std::string& key, std::function<void()> pressed) override {
    Display* display = X11Display();
    if (display == nullptr) return Fail("global shortcuts need an X11 display");
    KeySym sym = XStringToKeysym(key.c_str());
    if (sym == NoSymbol) return Failf("unknown key name {}", key);
    KeyCode code = XKeysymToKeycode(display, sym);
    if (code == 0) return Failf("the keyboard has no key {}", key);
    Unregister(key);
    // Another program holding the key answers with an error that arrives later: wait for it.
    XSync(display, False);
    grab_failed_ = false;
    XErrorHandler previous = XSetErrorHandler(&X11Shortcuts::OnError);
    for (unsigned mods : LockVariants()) {
      XGrabKey(display, code, mods, DefaultRootWindow(display), True, GrabModeAsync, GrabModeAsync);
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    if (grab_failed_) {
      for (unsigned mods : LockVariants()) XUngrabKey(display, code, mods, DefaultRootWindow(display));
      XFlush(display);
      return Failf("the key {} is taken by another program", key);
    }
    grabs_[key] = {code, std::move(pressed)};
    return {};
  }

  void Unregister(const std::string& key) override {
    auto found = grabs_.find(key);
    if (found == grabs_.end()) return;
    if (Display* display = X11Display()) {
      for (unsigned mods : LockVariants()) {
        XUngrabKey(display, found->second.code, mods, DefaultRootWindow(display));
      }
      XFlush(display);
    }
    grabs_.erase(found);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t" || grabs_.empty()) return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS) return false;
    auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
    // Only presses without modifiers, whatever the state of Caps Lock and Num Lock.
    if ((press->state & ~(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2)) != 0) return false;
    for (auto& [key, grab] : grabs_) {
      if (grab.code == press->detail) {
        auto pressed = grab.pressed;
        if (pressed) pressed();
        return true;
      }
    }
    return false;
  }

 private:
  struct Grab {
    KeyCode code = 0;
    std::function<void()> pressed;
  };

  static std::vector<unsigned> LockVariants() {
    return {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
  }

  static int OnError(Display*, XErrorEvent* error) {
    if (error->error_code == BadAccess) grab_failed_ = true;
    return 0;
  }

  static inline bool grab_failed_ = false;
  std::map<std::string, Grab> grabs_;
};

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";

class DBusNotifier : public Notifier {
 public:
  explicit DBusNotifier(std::string app_name) : app_name_(std::move(app_name)) {}

  Status Start() override {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
      return Failf("no session bus for notifications: {}", bus.lastError().message().toStdString());
    }
    std::lock_guard lock(mu_);
    started_ = true;
    return {};
  }

  // The freedesktop service has no permission to ask for.
  void AskPermission(std::function<void(bool, std::optional<Error>)> done) override {
    if (done) done(true, std::nullopt);
  }

  Status Send(const std::string& id, const std::string& title, const std::string& body) override {
    uint replaces = 0;
    {
      std::lock_guard lock(mu_);
      if (!started_) return Fail("notifications are not started");
      auto found = shown_.find(id);
      if (found != shown_.end()) replaces = found->second;
    }
    QDBusInterface service(kService, kPath, kService, QDBusConnection::sessionBus());
    service.setTimeout(5000);
    QDBusReply<uint> reply = service.call(
        "Notify", QString::fromStdString(app_name_), replaces, QString(),
        QString::fromStdString(title), QString::fromStdString(body), QStringList(),
        QVariantMap(), -1);
    if (!reply.isValid()) {
      return Failf("cannot show a notification: {}", reply.error().message().toStdString());
    }
    std::lock_guard lock(mu_);
    shown_[id] = reply.value();
    return {};
  }

  void Stop() override {
    std::lock_guard lock(mu_);
    started_ = false;
  }

 private:
  std::string app_name_;
  std::mutex mu_;
  bool started_ = false;
  // The service's number of the last notification under each id, so that the next replaces it.
  std::map<std::string, uint> shown_;
};

class X11 : public System {
 public:
  Status PrepareDisplay() override {
  // The shell's window hints and key grabs are X11's; under Wayland it runs through XWayland.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform == nullptr || *platform == '\0') ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  platform = std::getenv("QT_QPA_PLATFORM");
  if (std::string(platform) != "xcb") return {};
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return Fail(Error::Like(ErrNoDisplay, "no display: DISPLAY is not set"));
  // Qt ends the process when it cannot reach the display; ask first.
  Display* display = XOpenDisplay(name);
  if (display == nullptr) return Fail(Error::Like(ErrNoDisplay, fmt::format("cannot open display {}", name)));
  XCloseDisplay(display);
  return {};
}

  // Accessory windows are kept off the taskbar one by one (ApplyWindowTraits).
  void MakeAccessory() override {}

  void ApplyWindowTraits(QWidget* window, const WindowOptions& options, bool accessory) override {
  Display* display = X11Display();
  if (display == nullptr) return;
  auto id = static_cast<::Window>(window->winId());
  std::vector<const char*> states;
  if (accessory || options.skip_window_cycle) {
    states.push_back("_NET_WM_STATE_SKIP_TASKBAR");
    states.push_back("_NET_WM_STATE_SKIP_PAGER");
  }
  if (options.all_desktops) states.push_back("_NET_WM_STATE_STICKY");
  if (options.always_on_top || options.level != WindowLevel::kNormal) {
    states.push_back("_NET_WM_STATE_ABOVE");
  }
  if (!states.empty()) AddWindowStates(display, id, states);
  if (options.all_desktops) {
    Atom desktop = XInternAtom(display, "_NET_WM_DESKTOP", False);
    long all = 0xFFFFFFFF;
    XChangeProperty(display, id, desktop, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&all), 1);
    XFlush(display);
  }
}

  std::unique_ptr<Shortcuts> NewShortcuts() override { return std::make_unique<X11Shortcuts>(); }

  std::unique_ptr<Notifier> NewNotifier(const std::string& app_name) override {
    return std::make_unique<DBusNotifier>(app_name);
  }
};

}  // namespace

std::unique_ptr<System> X11System() { return std::make_unique<X11>(); }

}  // namespace orvane::desktop::internal
