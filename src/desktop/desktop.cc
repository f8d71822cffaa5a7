/*
 * Runs the menu-bar program. Desk asks the shell for an application that serves the built-in
 * pages, two hidden windows (the orb and the main window) and a tray icon, then wires page events
 * and tray items to one current View that is sent to every page as "ui:state". Whether the
 * configuration loads decides the first view and the tray menu. Every change of view goes through
 * Set, which stores it under a mutex and sends it again. Show is posted to the main thread, so any
 * callback may call it.
 */
#include "desktop/desktop.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>

#include "config/config.h"
#include "desktop/embedded.h"
#include "desktop/pages.h"
#include "desktop/shell.h"
#include "desktop/strings.h"
#include "desktop/view.h"

namespace orvane::desktop {

namespace {

constexpr char kAppName[] = "Orvane Link";
constexpr char kDescription[] =
    "Lets Orvane work on this computer, within the folders and level you allow.";
constexpr char kInstanceId[] = "com.tavik.orvane.link";

// The main window has a fixed 420 by 580 size and an opaque light background, and stays hidden
// until Show.
WindowOptions MainWindowOptions(const Strings& t) {
  return {.name = "main",
          .title = Text(t, "app"),
          .width = 420,
          .height = 580,
          .page = "/",
          .fixed_size = true,
          .hidden = true,
          .background = {245, 245, 247, 255}};
}

// A 68 by 68 frameless, transparent panel at status level on every desktop; as a floating panel,
// showing it leaves the focus where it was.
WindowOptions OrbWindowOptions() {
  return {.name = "orb",
          .title = "",
          .width = 68,
          .height = 68,
          .page = "/orb.html",
          .fixed_size = false,
          .hidden = true,
          .frameless = true,
          .transparent = true,
          .always_on_top = true,
          .min_width = 68,
          .min_height = 68,
          .level = WindowLevel::kStatus,
          .floating_panel = true,
          .all_desktops = true,
          .skip_window_cycle = true,
          .no_shadow = true,
          .background = {0, 0, 0, 0}};
}

// The application so far: the main window in its first view and the tray icon. Pairing, the
// service, the presence with the orb's states and the full tray menu build on this.
class Desk {
 public:
  Desk(const Options& options, Strings strings) : o_(options), t_(std::move(strings)) {}

  Status Run() {
    auto app = CreateApp({.name = kAppName,
                          .description = kDescription,
                          .accessory = true,
                          .assets = PageFiles(),
                          .single_instance_id = kInstanceId,
                          .on_second_launch = [this] { Show(); }});
    // This includes ErrAlreadyRunning from a second launch, which Main turns into status 0.
    if (!app) return Fail(app.error());
    app_ = std::move(*app);

    orb_ = app_->CreateWindow(OrbWindowOptions());
    win_ = app_->CreateWindow(MainWindowOptions(t_));
    // Returning false keeps the window, so a later Show brings back the same window and its loaded
    // page.
    win_->OnClosing([this] {
      win_->Hide();
      return false;
    });

    // Without a built-in tray.png the icon bytes are empty and the tray is still created.
    const EmbeddedFile* icon = FindEmbedded(UiFiles(), "tray.png");
    tray_ = app_->CreateTray({.png = icon != nullptr ? std::string(icon->bytes) : "",
                              .template_image = true,
                              .tooltip = Text(t_, "app"),
                              .on_click = [this] { Show(); }});

    // A page that has just loaded gets the current view again, in case the earlier "ui:state"
    // events came before it could hear them.
    app_->On("ui:ready", [this](const Json&) { Emit(); });
    app_->On("ui:close", [this](const Json&) { win_->Hide(); });
    app_->On("ui:again", [this](const Json&) { Set({.view = "code"}); });

    // A failed load counts as not paired, the same as a missing file.
    auto loaded = config::Load();
    bool paired = loaded && *loaded;
    tray_->SetMenu(TrayMenu(paired));
    if (paired) {
      Set({.view = "status"});
    } else {
      Set({.view = "code"});
      // With no pairing the window shows by itself once the event loop runs.
      app_->OnStarted([this] { Show(); });
    }
    Status result = app_->Run();
    // Windows and the tray belong to the application object's thread and go before it.
    tray_.reset();
    orb_.reset();
    win_.reset();
    app_.reset();
    return result;
  }

 private:
  void Show() {
    app_->Later([this] {
      win_->Show();
      win_->Focus();
    });
  }

  // The view is replaced under mu_ and sent at once, so tray callbacks and page listeners can call
  // this from any thread.
  void Set(View view) {
    {
      std::lock_guard lock(mu_);
      cur_ = std::move(view);
    }
    Emit();
  }

  // A copy is taken under the lock with online_ merged in, and it is sent outside the lock.
  void Emit() {
    View view;
    {
      std::lock_guard lock(mu_);
      view = cur_;
      view.online = online_;
    }
    app_->Emit("ui:state", StateEvent(view, t_));
  }

  Menu TrayMenu(bool paired) {
    Menu menu;
    // The top line is a disabled status label; below it, one action depending on pairing opens the
    // window in the matching view.
    menu.push_back(Disabled(Text(t_, paired ? "tray.connecting" : "tray.notPaired")));
    menu.push_back(Separator());
    if (paired) {
      menu.push_back(Item(Text(t_, "tray.open"), [this] {
        Set({.view = "status"});
        Show();
      }));
    } else {
      menu.push_back(Item(Text(t_, "tray.pair"), [this] {
        Set({.view = "code"});
        Show();
      }));
    }
    menu.push_back(Separator());
    // Fill puts o_.version in place of "{v}" in the translated label.
    menu.push_back(Disabled(desktop::Fill(Text(t_, "tray.version"), {{"{v}", o_.version}})));
    menu.push_back(Item(Text(t_, "tray.quit"), [this] { app_->Quit(); }));
    return menu;
  }

  Options o_;
  Strings t_;
  std::unique_ptr<App> app_;
  std::shared_ptr<Window> win_;
  std::shared_ptr<Window> orb_;
  std::shared_ptr<Tray> tray_;
  std::mutex mu_;
  View cur_;
  bool online_ = false;
};

}  // namespace

Status Run(const Options& options) {
  Desk desk(options, LoadSystemStrings());
  return desk.Run();
}

int Main(Options options) {
  const char* server = std::getenv("ORVANE_SERVER");
  // An empty variable is ignored and the server passed in is kept.
  if (server != nullptr && *server != '\0') options.server = server;
  Status result = Run(options);
  if (result) return 0;
  // The running copy shows itself; this launch has done its part.
  if (result.error().Is(ErrAlreadyRunning)) return 0;
  std::cerr << "Error: " << result.error().text() << "\n";
  return 1;
}

}  // namespace orvane::desktop
