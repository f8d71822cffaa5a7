// The window shell on a private X server: page windows and their events both ways, the tray
// menu, dialogs, the folder chooser, screens, window hints, the global shortcut and the
// single-instance lock. Each test runs in its own process (one application per process): the
// main thread runs the event loop while the test's steps run on a second thread.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status
#undef Bool
#undef None

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/process.h"
#include "desktop/pages.h"
#include "desktop/shell.h"
#include "desktop/strings.h"
#include "desktop/view.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"

namespace orvane::desktop {
namespace {

using namespace std::chrono_literals;

// Polls `done` until it holds or a generous limit passes.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  // Checks once more after the deadline, so a condition that became true during the last sleep
  // still counts.
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// What the pages sent, by event name.
class Received {
 public:
  // Each recorder appends under the lock, because handlers may run on the event loop's thread
  // while the test thread reads.
  std::function<void(const Json&)> Recorder(const std::string& name) {
    return [this, name](const Json& value) {
      std::lock_guard lock(mu_);
      events_.emplace_back(name, value);
    };
  }
  // Returns a copy of the matching values in arrival order, so callers can inspect it without
  // holding the lock.
  std::vector<Json> Of(const std::string& name) {
    std::lock_guard lock(mu_);
    std::vector<Json> values;
    for (const auto& [n, v] : events_) {
      if (n == name) values.push_back(v);
    }
    return values;
  }
  bool Has(const std::string& name) { return !Of(name).empty(); }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, Json>> events_;
};

class ShellTest : public ::testing::Test {
 protected:
  // Skips the test when the private X server did not start; otherwise it points Qt at that server
  // over xcb, turns off the WebEngine sandbox and GPU, and sends autostart entries into the
  // temporary home.
  void SetUp() override {
    if (xvfb_.display().empty()) GTEST_SKIP() << "Xvfb did not start";
    ::setenv("DISPLAY", xvfb_.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 1);
    ::setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
  }

  // The process id in the instance id keeps test processes that run at the same time from finding
  // each other's lock.
  AppOptions Options() {
    return {.name = "Orvane Link Test",
            .accessory = true,
            .assets = PageFiles(),
            .single_instance_id = "test.orvane.shell." + std::to_string(::getpid())};
  }

  // Creates the application, runs its loop here and `steps` on a second thread, which ends
  // the loop when it returns.
  void WithApp(AppOptions options, const std::function<void(App&)>& steps) {
    // CreateApp runs on this thread, the one that then runs the event loop.
    auto created = CreateApp(std::move(options));
    ASSERT_TRUE(created) << created.error().text();
    App& app = **created;
    // The worker holds app by reference; app.Run blocks here until Quit, and the join keeps app
    // alive until the worker is done.
    std::thread worker([&] {
      steps(app);
      app.Quit();
    });
    Status ran = app.Run();
    worker.join();
    EXPECT_TRUE(ran) << ran.error().text();
  }

  // The script's result as JSON text, from the test's thread.
  static std::string Eval(App&, Window& window, const std::string& script) {
    auto result = std::make_shared<std::promise<std::string>>();
    auto future = result->get_future();
    window.RunScript(script, [result](std::string json) { result->set_value(std::move(json)); });
    // A timeout returns a bare word that is not valid JSON, so it never equals a real result.
    if (future.wait_for(60s) != std::future_status::ready) return "timeout";
    return future.get();
  }

  // Polls a script until it gives `want`.
  static bool EvalUntil(App& app, Window& window, const std::string& script,
                        const std::string& want) {
    return WaitFor([&] { return Eval(app, window, script) == want; });
  }

  // A single 1280x800 screen at 24-bit depth, which ScreensWindowsAndMainThreadDispatch expects as
  // the screen's bounds and work area.
  testing::Xvfb xvfb_{"1280x800x24"};
  testing::TempDir home_;
};

// The main window's options, shared by several tests: a fixed-size 420 by 580 window loading the
// root page.
WindowOptions MainWindow() {
  return {.name = "main", .title = "Orvane Link", .width = 420, .height = 580, .page = "/",
          .fixed_size = true, .background = {245, 245, 247, 255}};
}

TEST_F(ShellTest, MainPageLoadsRendersStatesAndSendsTheClicks) {
  Received got;
  WithApp(Options(), [&](App& app) {
    for (const char* name : {"ui:ready", "ui:again", "pair:code", "ui:close"}) {
      app.On(name, got.Recorder(name));
    }
    auto window = app.CreateWindow(MainWindow());
    ASSERT_TRUE(window);
    // The page sends ui:ready once loaded; states are emitted only after it, so the page is there
    // to receive them.
    ASSERT_TRUE(WaitFor([&] { return got.Has("ui:ready"); })) << "the page never said it was ready";
    EXPECT_TRUE(window->IsVisible());

    Strings en = LoadStrings({"en"});
    // An error view with a custom message should also show the code title and the again button.
    app.Emit("ui:state", StateEvent(View{.view = "error", .error = "That code is wrong"}, en));
    EXPECT_TRUE(EvalUntil(app, *window, "document.getElementById('error').textContent",
                          "\"That code is wrong\""));
    EXPECT_EQ(Eval(app, *window, "document.getElementById('title').textContent"),
              "\"" + Text(en, "window.codeTitle") + "\"");
    EXPECT_EQ(Eval(app, *window, "document.getElementById('again').hidden"), "false");

    // A click in the page reaches the program.
    Eval(app, *window, "document.getElementById('again').click(); true");
    EXPECT_TRUE(WaitFor([&] { return got.Has("ui:again"); }));

    // The code field keeps six digits of what is typed and sends them as text.
    app.Emit("ui:state", StateEvent(View{.view = "code"}, en));
    EXPECT_TRUE(EvalUntil(app, *window, "document.getElementById('code-form').hidden", "false"));
    // Setting value does not fire input by itself, so the script dispatches the event that runs
    // the page's filter.
    Eval(app, *window,
         "const c = document.getElementById('code'); c.value = '12a3 45-6789';"
         "c.dispatchEvent(new Event('input')); c.value");
    // Letters, a dash and any digits past the sixth are dropped, and the six digits show as two
    // groups of three.
    EXPECT_EQ(Eval(app, *window, "document.getElementById('code').value"), "\"123 456\"");
    Eval(app, *window, "document.getElementById('continue').click(); true");
    ASSERT_TRUE(WaitFor([&] { return got.Has("pair:code"); }));
    // The digits arrive as one string, without the space.
    EXPECT_EQ(got.Of("pair:code").front(), "123456");

    // Five digits are not sent.
    Eval(app, *window,
         "c2 = document.getElementById('code'); c2.value = '12345';"
         "document.getElementById('continue').click(); true");
    // Escape then closes the page; waiting for ui:close puts the count check after the page has
    // handled the earlier click, so a sent code would already be recorded.
    Eval(app, *window, "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})); 1");
    ASSERT_TRUE(WaitFor([&] { return got.Has("ui:close"); }));
    EXPECT_EQ(got.Of("pair:code").size(), 1u);

    // The done view fills the page's placeholders and leaves unknown ones as written.
    Strings custom = en;
    // {folder} and {where} are filled, {where} from the strings table, while {unknown} has no
    // value and stays as written.
    custom["window.doneLead"] = "In {folder} {where} {unknown}";
    app.Emit("ui:state", StateEvent(View{.view = "done", .folder = "/a, /b"}, custom));
    EXPECT_TRUE(EvalUntil(app, *window, "document.getElementById('lead').textContent",
                          "\"In /a, /b in the menu bar {unknown}\""));
  });
}

TEST_F(ShellTest, OrbPageShowsAQuestionAsksForItsWidthAndSendsTheAnswer) {
  Received got;
  WithApp(Options(), [&](App& app) {
    for (const char* name : {"orb:ready", "orb:size", "orb:allow"}) app.On(name, got.Recorder(name));
    // The orb is a small, frameless, transparent panel that stays above other windows on every
    // desktop and is kept out of window cycling.
    auto orb = app.CreateWindow({.name = "orb", .width = 68, .height = 68, .page = "/orb.html",
                                 .frameless = true, .transparent = true, .always_on_top = true,
                                 .min_width = 68, .min_height = 68, .level = WindowLevel::kStatus,
                                 .floating_panel = true, .all_desktops = true,
                                 .skip_window_cycle = true, .no_shadow = true,
                                 .background = {0, 0, 0, 0}});
    ASSERT_TRUE(WaitFor([&] { return got.Has("orb:ready"); }));
    // An ask state with session set; the strings table is added below so the page has its button
    // labels.
    OrderedJson state = {{"state", "ask"}, {"line", "Orvane asks to open apps"}, {"link", false},
                         {"busy", false}, {"session", true}};
    state["strings"] = StateEvent(View{}, LoadStrings({"en"}))["strings"];
    app.Emit("orb:state", state);
    // Lists, in order, whether each of six controls is visible; a question shows only allow and
    // deny.
    const std::string visible =
        "['allow','deny','pause','stop','carry','open'].map(id => !document.getElementById(id).hidden)";
    EXPECT_TRUE(EvalUntil(app, *orb, visible, "[true,true,false,false,false,false]"));
    EXPECT_EQ(Eval(app, *orb, "document.getElementById('allow').textContent"), "\"Allow\"");
    // Clicking the dot during a question keeps it open with the same two answers.
    Eval(app, *orb, "document.getElementById('dot').click(); 1");
    EXPECT_EQ(Eval(app, *orb, visible), "[true,true,false,false,false,false]");

    // The page asks for the pill's width plus its margins.
    ASSERT_TRUE(WaitFor([&] {
      auto sizes = got.Of("orb:size");
      return !sizes.empty() && sizes.back().is_number() && sizes.back().get<double>() > 120;
    }));

    Eval(app, *orb, "document.getElementById('allow').click(); 1");
    EXPECT_TRUE(WaitFor([&] { return got.Has("orb:allow"); }));
  });
}

TEST_F(ShellTest, BadPageEventsAreDroppedAndTheChannelGoesOn) {
  Received got;
  WithApp(Options(), [&](App& app) {
    for (const char* name : {"ui:ready", "x", "probe", "ui:again"}) app.On(name, got.Recorder(name));
    auto window = app.CreateWindow(MainWindow());
    ASSERT_TRUE(WaitFor([&] { return got.Has("ui:ready"); }));
    // Straight at the channel object, past the page runtime's own encoding.
    Eval(app, *window, R"(
      new QWebChannel(qt.webChannelTransport, (channel) => {
        const b = channel.objects.shell;
        b.send(123, "{}");
        b.send("x", 42);
        b.send("x", {a: 1});
        b.send("x", "not json {");
        b.send("x", JSON.stringify("y".repeat(2 << 20)));
        b.send(null, null);
        b.send("x");
        b.send("unknown:name", "1");
        b.send("ui:again", "[\"in a list\"]");
        b.send("probe", JSON.stringify({after: true}));
      });
      1)");
    // probe is sent last, so once it arrives every earlier send has been handled.
    ASSERT_TRUE(WaitFor([&] { return got.Has("probe"); }));
    EXPECT_EQ(got.Of("probe").front(), Json({{"after", true}}));
    EXPECT_FALSE(got.Has("x"));
    // A value only needs to be a string holding JSON; an array is accepted as readily as an
    // object.
    ASSERT_EQ(got.Of("ui:again").size(), 1u);
    EXPECT_EQ(got.Of("ui:again").front(), Json::array({"in a list"}));
    // Program events with odd values do not break the page either.
    app.Emit("ui:state", OrderedJson{{"view", 5}, {"strings", "none"}});
    app.Emit("ui:state", OrderedJson::array({1, 2}));
    // The page's own emit still reaches the program after the odd states, which shows the page
    // kept running.
    Eval(app, *window, "shell.emit('probe', 2); 1");
    EXPECT_TRUE(WaitFor([&] { return got.Of("probe").size() == 2; }));
  });
}

TEST_F(ShellTest, TrayShowsTheMenuModelAndChoosesItems) {
  WithApp(Options(), [&](App& app) {
    std::atomic<int> level = 0;
    std::atomic<bool> quit = false;
    std::shared_ptr<Tray> tray = app.CreateTray({.png = "", .template_image = true, .tooltip = "t"});
    ASSERT_TRUE(tray);
    Menu menu = {Disabled("Not connected"),
                 Separator(),
                 Submenu("Level", {Radio("1", false, [&] { level = 1; }),
                                   Radio("2", true, [&] { level = 2; }),
                                   Radio("3", false, [&] { level = 3; })}),
                 Item("Quit", [&] { quit = true; })};
    // Tray calls go through RunAndWait, so they run on the main thread and finish before the
    // checks read the results.
    app.RunAndWait([&] { tray->SetMenu(menu); });
    Menu shown;
    app.RunAndWait([&] { shown = tray->Shown(); });
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].label, "Not connected");
    EXPECT_FALSE(shown[0].enabled);
    EXPECT_EQ(shown[1].kind, MenuKind::kSeparator);
    ASSERT_EQ(shown[2].kind, MenuKind::kSubmenu);
    ASSERT_EQ(shown[2].children.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(shown[2].children[i].kind, MenuKind::kRadio);
      EXPECT_EQ(shown[2].children[i].checked, i == 1) << i;
    }

    Status chosen = Fail("not run");
    // {2, 2} is a path of indexes: the third top item, the Level submenu, then its third radio.
    app.RunAndWait([&] { chosen = tray->Choose({2, 2}); });
    EXPECT_TRUE(chosen);
    EXPECT_EQ(level, 3);
    app.RunAndWait([&] { shown = tray->Shown(); });
    EXPECT_TRUE(shown[2].children[2].checked);
    EXPECT_FALSE(shown[2].children[1].checked) << "radio items of one group exclude each other";

    struct Bad {
      std::vector<size_t> path;
    };
    // Disabled items, separators and submenus cannot be chosen, and neither can an index past the
    // end, a child of a plain item, or an empty path.
    for (const Bad& bad : {Bad{{0}}, Bad{{1}}, Bad{{2}}, Bad{{9}}, Bad{{3, 0}}, Bad{{}}}) {
      app.RunAndWait([&] { chosen = tray->Choose(bad.path); });
      EXPECT_FALSE(chosen);
    }

    // An update replaces the whole menu and drops the old callbacks.
    app.RunAndWait([&] { tray->SetMenu({Item("Quit", [&] { quit = true; })}); });
    app.RunAndWait([&] {
      shown = tray->Shown();
      chosen = tray->Choose({0});
    });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(chosen);
    EXPECT_TRUE(quit);
    // The level stays 3 because the old radio callbacks were dropped with the old menu.
    EXPECT_EQ(level, 3);
  });
}

TEST_F(ShellTest, DialogButtonsAndTheFolderChooserAnswerTheirCallers) {
  WithApp(Options(), [&](App& app) {
    std::atomic<int> allowed = 0, cancelled = 0;
    app.ShowDialog({.kind = DialogKind::kQuestion,
                    .title = "Allow full control?",
                    .message = "At level 3 ...",
                    .buttons = {{.label = "Allow", .on_choose = [&] { ++allowed; }},
                                {.label = "Cancel", .is_default = true,
                                 .on_choose = [&] { ++cancelled; }}}});
    // The dialog opens on the event loop, so the test polls until it is listed.
    ASSERT_TRUE(WaitFor([&] { return app.OpenDialogs().size() == 1; }));
    OpenDialog open = app.OpenDialogs().front();
    EXPECT_FALSE(open.folder_chooser);
    EXPECT_EQ(open.title, "Allow full control?");
    EXPECT_EQ(open.message, "At level 3 ...");
    EXPECT_EQ(open.buttons, (std::vector<std::string>{"Allow", "Cancel"}));
    // Answer takes a button label and fails for a label the dialog does not have.
    EXPECT_FALSE(app.Answer("Maybe"));
    EXPECT_TRUE(app.Answer("Allow"));
    EXPECT_TRUE(WaitFor([&] { return allowed == 1 && app.OpenDialogs().empty(); }));
    EXPECT_EQ(cancelled, 0);
    EXPECT_FALSE(app.Answer("Allow")) << "no dialog is open any more";

    testing::TempDir folder;
    std::promise<std::string> first, second;
    app.ChooseFolder({.title = "Add a folder"}, [&](std::string path) { first.set_value(path); });
    ASSERT_TRUE(WaitFor([&] {
      auto dialogs = app.OpenDialogs();
      return dialogs.size() == 1 && dialogs[0].folder_chooser;
    }));
    EXPECT_EQ(app.OpenDialogs()[0].title, "Add a folder");
    // A path that does not exist is refused and the chooser stays open, as the next answer shows.
    EXPECT_FALSE(app.AnswerFolder((folder.path() / "missing").string()));
    EXPECT_TRUE(app.AnswerFolder(folder.path().string()));
    auto chosen = first.get_future();
    ASSERT_EQ(chosen.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(chosen.get(), folder.path().string());

    app.ChooseFolder({.title = "Add a folder"}, [&](std::string path) { second.set_value(path); });
    ASSERT_TRUE(WaitFor([&] { return app.OpenDialogs().size() == 1; }));
    // An empty answer cancels the chooser, and the callback still runs, with an empty path.
    EXPECT_TRUE(app.AnswerFolder(""));
    auto cancelled_choice = second.get_future();
    ASSERT_EQ(cancelled_choice.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(cancelled_choice.get(), "");
  });
}

TEST_F(ShellTest, ScreensWindowsAndMainThreadDispatch) {
  WithApp(Options(), [&](App& app) {
    auto screens = app.Screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_TRUE(screens[0].primary);
    EXPECT_EQ(screens[0].bounds, (Rect{0, 0, 1280, 800}));
    EXPECT_EQ(app.PrimaryScreen()->work_area, (Rect{0, 0, 1280, 800}));

    std::atomic<int> moves = 0;
    WindowOptions options = MainWindow();
    // A window created hidden reports no native handle.
    options.hidden = true;
    auto window = app.CreateWindow(options);
    EXPECT_FALSE(window->IsVisible());
    EXPECT_EQ(window->NativeHandle(), nullptr);
    window->OnMoved([&] { ++moves; });
    window->Show();
    EXPECT_TRUE(window->IsVisible());
    window->SetBounds({100, 120, 420, 580});
    // The window manager applies the move later, so the bounds are polled, and the printed
    // coordinates explain a failure.
    EXPECT_TRUE(WaitFor([&] { return window->Bounds() == Rect{100, 120, 420, 580}; }))
        << window->Bounds().x << "," << window->Bounds().y;
    EXPECT_GT(moves, 0);
    window->Hide();
    EXPECT_FALSE(window->IsVisible());

    // Later runs in order on the main thread; RunAndWait waits for it.
    std::vector<int> order;
    std::thread::id main_id;
    // Later only queues its task; RunAndWait queues one more and waits for it, so all five have
    // run, in order, when it returns.
    for (int i = 0; i < 5; ++i) app.Later([&, i] { order.push_back(i); });
    EXPECT_TRUE(app.RunAndWait([&] { main_id = std::this_thread::get_id(); }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    // The tasks ran on the event loop's thread, not on this test thread.
    EXPECT_NE(main_id, std::this_thread::get_id());
  });
}

// The X11 window's _NET_WM_STATE atoms, by name.
std::vector<std::string> WindowStates(const std::string& display_name, unsigned long window) {
  std::vector<std::string> names;
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return names;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  // Reads up to 64 longs of the property as atoms; a failed read or an empty property leaves the
  // list empty.
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 64,
                         False, XA_ATOM, &type, &format, &count, &after, &data) == 0 &&
      data != nullptr) {
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      // Each atom's name is copied into a string before the name Xlib returned is freed.
      char* name = XGetAtomName(display, atoms[i]);
      names.emplace_back(name);
      XFree(name);
    }
    XFree(data);
  }
  XCloseDisplay(display);
  return names;
}

TEST_F(ShellTest, AccessoryWindowsStayOffTheTaskbar) {
  WithApp(Options(), [&](App& app) {
    auto window = app.CreateWindow(MainWindow());
    auto orb = app.CreateWindow({.name = "orb", .width = 68, .height = 68, .page = "/orb.html",
                                 .frameless = true, .always_on_top = true,
                                 .level = WindowLevel::kStatus, .floating_panel = true,
                                 .all_desktops = true, .skip_window_cycle = true});
    orb->Show();
    auto handle = reinterpret_cast<unsigned long>(window->NativeHandle());
    ASSERT_NE(handle, 0u);
    auto states = WindowStates(xvfb_.display(), handle);
    // Accessory windows carry skip-taskbar; the orb's options also add sticky and above.
    EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_SKIP_TASKBAR"), states.end());
    auto orb_states = WindowStates(xvfb_.display(), reinterpret_cast<unsigned long>(orb->NativeHandle()));
    for (const char* want : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_STICKY",
                             "_NET_WM_STATE_ABOVE"}) {
      EXPECT_NE(std::find(orb_states.begin(), orb_states.end(), want), orb_states.end()) << want;
    }
  });
}

// Asks the window to close as a window manager does.
void SendDelete(const std::string& display_name, unsigned long window) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return;
  XEvent event{};
  // A WM_PROTOCOLS client message carrying WM_DELETE_WINDOW is the request a window manager sends
  // to close a window.
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  // XSync flushes the event to the server before the connection closes.
  XSync(display, False);
  XCloseDisplay(display);
}

TEST_F(ShellTest, ClosingHookMayKeepTheWindowOpen) {
  WithApp(Options(), [&](App& app) {
    auto window = app.CreateWindow(MainWindow());
    std::atomic<int> asked = 0;
    std::atomic<bool> allow = false;
    // The hook's return value decides whether the close goes ahead.
    window->OnClosing([&] {
      ++asked;
      return allow.load();
    });
    auto handle = reinterpret_cast<unsigned long>(window->NativeHandle());
    ASSERT_NE(handle, 0u);
    SendDelete(xvfb_.display(), handle);
    ASSERT_TRUE(WaitFor([&] { return asked == 1; }));
    // The hook returned false, so the close was refused and the window still shows.
    EXPECT_TRUE(window->IsVisible());
    allow = true;
    SendDelete(xvfb_.display(), handle);
    EXPECT_TRUE(WaitFor([&] { return asked == 2 && !window->IsVisible(); }));
  });
}

TEST_F(ShellTest, StartAtLoginWritesTheAutostartEntryAndAddressesAreChecked) {
  AppOptions options = Options();
  std::string id = options.single_instance_id;
  WithApp(std::move(options), [&](App& app) {
    // XDG_CONFIG_HOME points into the temporary home, so the entry lands there, named after the
    // single-instance id.
    std::filesystem::path entry = home_.path() / "config" / "autostart" / (id + ".desktop");
    ASSERT_TRUE(app.EnableStartAtLogin());
    ASSERT_TRUE(std::filesystem::exists(entry));
    std::ifstream in(entry);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\nExec="), std::string::npos) << text;
    // Exec names this test binary, the program that would start at login.
    EXPECT_NE(text.find("desktop_shell_test"), std::string::npos) << text;
    EXPECT_TRUE(app.DisableStartAtLogin());
    EXPECT_FALSE(std::filesystem::exists(entry));
    // OpenUrl refuses an empty string, text with no scheme and an address containing a space.
    for (const char* bad : {"", "not an address", "http://exa mple.com"}) {
      EXPECT_FALSE(app.OpenUrl(bad)) << bad;
    }
  });
}

TEST_F(ShellTest, GlobalShortcutRunsOnEveryPressWhileRegistered) {
  WithApp(Options(), [&](App& app) {
    std::atomic<int> presses = 0;
    // A key name that cannot be resolved fails to register.
    EXPECT_FALSE(app.RegisterShortcut("NoSuchKeyName", [] {}));
    ASSERT_TRUE(app.RegisterShortcut("Escape", [&] { ++presses; }));
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    KeyCode escape = XKeysymToKeycode(display, XStringToKeysym("Escape"));
    auto press = [&] {
      // XTest sends a press and then a release, which make one keystroke.
      XTestFakeKeyEvent(display, escape, True, 0);
      XTestFakeKeyEvent(display, escape, False, 0);
      XFlush(display);
    };
    press();
    EXPECT_TRUE(WaitFor([&] { return presses == 1; }));
    press();
    EXPECT_TRUE(WaitFor([&] { return presses == 2; }));
    // After this the shortcut's callback must no longer run.
    app.UnregisterShortcut("Escape");
    press();
    XSync(display, False);
    // Let the event loop see what it would have seen; the count stays.
    app.RunAndWait([] {});
    std::this_thread::sleep_for(300ms);
    app.RunAndWait([] {});
    EXPECT_EQ(presses, 2);
    XCloseDisplay(display);
  });
}

TEST_F(ShellTest, SecondLaunchReachesTheRunningCopyAndEnds) {
  AppOptions options = Options();
  std::atomic<int> launches = 0;
  options.on_second_launch = [&] { ++launches; };
  std::string id = options.single_instance_id;
  WithApp(std::move(options), [&](App& app) {
    std::string out;
    // The probe is a separate program started with the same id, so it must find this running copy
    // and exit with 3.
    auto result = RunProcess(Context::Background(),
                             {.args = {ORVANE_LAUNCH_PROBE, id},
                              .out = [&](std::string_view s) { out += s; },
                              .merge_stderr = true,
                              .timeout = 120s});
    ASSERT_TRUE(result);
    // out holds the probe's merged output, to explain any other exit code.
    EXPECT_EQ(result->exit_code, 3) << out;
    // The running copy's on_second_launch callback runs once for the probe's launch.
    EXPECT_TRUE(WaitFor([&] { return launches == 1; }));
  });
}

TEST_F(ShellTest, NotificationsFailClearlyWithoutTheirService) {
  // A session bus address where nothing listens.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home_.path() / "no-bus").string()).c_str(), 1);
  WithApp(Options(), [&](App& app) {
    Status started = app.StartNotifications();
    ASSERT_FALSE(started);
    // The error must name the session bus, the service that was missing.
    EXPECT_NE(started.error().text().find("session bus"), std::string::npos) << started.error().text();
    Status sent = app.Notify("ask", "Orvane Link", "body");
    // Sending fails too once notifications could not start.
    EXPECT_FALSE(sent);
  });
}

// Uses no fixture, so no X server is started; with DISPLAY and the platform override unset,
// creation fails with ErrNoDisplay.
TEST(ShellDisplayTest, NoDisplayIsAClearError) {
  ::unsetenv("DISPLAY");
  ::unsetenv("QT_QPA_PLATFORM");
  auto app = CreateApp({.name = "x"});
  ASSERT_FALSE(app);
  EXPECT_TRUE(app.error().Is(ErrNoDisplay));
  EXPECT_EQ(app.error().text(), "no display: DISPLAY is not set");
  ::setenv("DISPLAY", ":99999", 1);
  app = CreateApp({.name = "x"});
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().text(), "cannot open display :99999");
}

}  // namespace
}  // namespace orvane::desktop
