// The desktop window shell: the application and its event loop, page windows, page events,
// screens, the tray icon and its menu, dialogs, notifications, a global shortcut, start at
// login and opening addresses. Plain records and callbacks; the toolkit stays behind this
// header. Everything that touches windows or menus runs on the main thread: the shell hands
// calls made elsewhere over to it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "desktop/asset.h"
#include "desktop/menu.h"

namespace orvane::desktop {

// Another copy of the application holds the single-instance identifier; it was told of this
// launch.
inline const Error ErrAlreadyRunning{Error::kSentinel, "another copy is already running"};
// No display to show windows on.
inline const Error ErrNoDisplay{Error::kSentinel, "no display to show windows on"};

// In points, origin at the top left of the primary screen.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

struct Screen {
  Rect bounds;
  Rect work_area;  // without the menu bar, docks and panels
  bool primary = false;
};

struct Colour {
  uint8_t red = 255;
  uint8_t green = 255;
  uint8_t blue = 255;
  uint8_t alpha = 255;
};

enum class WindowLevel { kNormal, kFloating, kStatus };

struct WindowOptions {
  std::string name;
  std::string title;
  int width = 400;
  int height = 300;
  std::string page = "/";  // path of the page among the application's files
  bool fixed_size = false;
  bool hidden = false;
  bool frameless = false;
  bool transparent = false;  // the page's own transparent parts show what lies below
  bool always_on_top = false;
  int min_width = 0;
  int min_height = 0;
  WindowLevel level = WindowLevel::kNormal;
  bool floating_panel = false;  // showing or clicking it leaves the focus where it was
  bool all_desktops = false;    // on every desktop and beside full-screen windows
  bool skip_window_cycle = false;
  bool no_shadow = false;
  Colour background;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual void Focus() = 0;
  virtual bool IsVisible() = 0;
  virtual Rect Bounds() = 0;
  virtual void SetBounds(const Rect& bounds) = 0;
  // The system's own window (an X11 window id, an NSView pointer); null before the first Show.
  virtual void* NativeHandle() = 0;
  // Asked when the person closes the window; returning false keeps it open.
  virtual void OnClosing(std::function<bool()> may_close) = 0;
  // After the window moved, by the person or by the program.
  virtual void OnMoved(std::function<void()> moved) = 0;
  // Runs a script in the page and hands its result, as JSON, to `done` on the main thread
  // ("null" when the page is not loaded or the script failed). For tests and screenshots.
  virtual void RunScript(const std::string& script, std::function<void(std::string)> done) = 0;
  // Writes what the window shows as a PNG file.
  virtual Status SaveImage(const std::filesystem::path& png) = 0;
};

// Started when the event loop starts and stopped when it ends. A failing start is the
// service's own business: the application runs on.
struct Service {
  std::function<void()> start;
  std::function<void()> stop;
};

struct AppOptions {
  std::string name;
  std::string description;
  // A menu-bar application: no Dock icon on macOS, no taskbar entries on Linux.
  bool accessory = false;
  std::vector<Service> services;
  AssetHandler assets;
  // One running copy per identifier; empty allows any number.
  std::string single_instance_id;
  // Called in the running copy, on the main thread, when another launch found it.
  std::function<void()> on_second_launch;
};

struct TrayOptions {
  std::string png;  // the icon image
  bool template_image = false;  // a mask the system colours to suit the menu bar
  std::string tooltip;
  std::function<void()> on_click;
};

// Main thread only (App::Later hands work over to it).
class Tray {
 public:
  virtual ~Tray() = default;
  virtual void SetTooltip(const std::string& tooltip) = 0;
  // Replaces the menu and redraws it; the old callbacks are dropped.
  virtual void SetMenu(const Menu& menu) = 0;
  // The menu as the system shows it: labels, kinds, flags and submenus, without callbacks.
  virtual Menu Shown() = 0;
  // Chooses the item at `path` (indices from the top, one per submenu level), as a click does.
  virtual Status Choose(const std::vector<size_t>& path) = 0;
};

enum class DialogKind { kQuestion, kWarning };

struct DialogButton {
  std::string label;
  bool is_default = false;
  std::function<void()> on_choose;
};

struct Dialog {
  DialogKind kind = DialogKind::kQuestion;
  std::string title;
  std::string message;
  std::vector<DialogButton> buttons;
};

struct FolderRequest {
  std::string title;
  bool folders_only = true;
  bool may_create = true;
};

// A dialog or folder chooser waiting for the person, as tests see it.
struct OpenDialog {
  bool folder_chooser = false;
  std::string title;
  std::string message;
  std::vector<std::string> buttons;
};

class App {
 public:
  virtual ~App() = default;

  // Blocks until Quit; the error tells why the loop could not run.
  virtual Status Run() = 0;
  virtual void Quit() = 0;
  // Called once, on the main thread, when the event loop runs.
  virtual void OnStarted(std::function<void()> started) = 0;

  virtual std::shared_ptr<Window> CreateWindow(const WindowOptions& options) = 0;
  virtual std::vector<Screen> Screens() = 0;
  virtual std::optional<Screen> PrimaryScreen() = 0;

  // Runs `fn` on the main thread: later, or now and waiting for it. After the loop ended
  // nothing runs and RunAndWait returns false.
  virtual void Later(std::function<void()> fn) = 0;
  virtual bool RunAndWait(std::function<void()> fn) = 0;

  // Events between the pages and the program. Listeners run on the main thread with the
  // page's value; a page may send a value inside a list. Emitting reaches every page.
  virtual void On(const std::string& name, std::function<void(const Json&)> listener) = 0;
  virtual void Emit(const std::string& name, const OrderedJson& value) = 0;

  virtual std::shared_ptr<Tray> CreateTray(const TrayOptions& options) = 0;

  // Shown without blocking; a button's callback runs when it is chosen.
  virtual void ShowDialog(Dialog dialog) = 0;
  // Hands the chosen path, or empty when the person cancelled, to `done`.
  virtual void ChooseFolder(const FolderRequest& request,
                            std::function<void(std::string)> done) = 0;
  // The dialogs now open, oldest first; and answering the newest, as a test does.
  virtual std::vector<OpenDialog> OpenDialogs() = 0;
  virtual Status Answer(const std::string& button) = 0;
  virtual Status AnswerFolder(const std::string& path) = 0;

  // System notifications.
  virtual Status StartNotifications() = 0;
  virtual void AskNotificationPermission(
      std::function<void(bool granted, std::optional<Error> error)> done) = 0;
  virtual Status Notify(const std::string& id, const std::string& title,
                        const std::string& body) = 0;
  virtual void StopNotifications() = 0;

  // `pressed` runs on the main thread on every press while registered.
  virtual Status RegisterShortcut(const std::string& key, std::function<void()> pressed) = 0;
  virtual void UnregisterShortcut(const std::string& key) = 0;

  virtual Status EnableStartAtLogin() = 0;
  virtual Status DisableStartAtLogin() = 0;

  virtual Status OpenUrl(const std::string& url) = 0;
};

// Creates the application; one per process. ErrAlreadyRunning when another copy holds the
// single-instance identifier (it was told), ErrNoDisplay when there is nowhere to show windows.
Result<std::unique_ptr<App>> CreateApp(AppOptions options);

}  // namespace orvane::desktop
