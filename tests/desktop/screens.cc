// Writes a PNG of each main-window view and of the orb's states into a folder, for a person to
// look at. Runs on whatever display DISPLAY names (scripts/screens starts an Xvfb).
//   desktop_screens <folder> [language]
#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <string>
#include <thread>

#include "desktop/pages.h"
#include "desktop/shell.h"
#include "desktop/strings.h"
#include "desktop/view.h"

namespace orvane::desktop {
namespace {

using namespace std::chrono_literals;

// Runs a script in the page and blocks the calling thread on its JSON result; the promise is
// shared, so a callback that arrives after the wait gave up still has a live promise to set.
std::string Eval(Window& window, const std::string& script) {
  auto result = std::make_shared<std::promise<std::string>>();
  auto future = result->get_future();
  window.RunScript(script, [result](std::string json) { result->set_value(std::move(json)); });
  // An empty string means no answer came within 30 seconds; it never equals the quoted values
  // callers wait for.
  if (future.wait_for(30s) != std::future_status::ready) return "";
  return future.get();
}

// Tries up to 500 times, 20 ms apart plus each evaluation's own time, so it gives up after at
// least ten seconds.
bool Until(Window& window, const std::string& script, const std::string& want) {
  for (int i = 0; i < 500; ++i) {
    if (Eval(window, script) == want) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Builds both windows, then a worker thread steps through each main-window view and each orb
// state, saving one image per step; it returns 1 if the app fails or any view or image is missing.
int Shoot(const std::filesystem::path& folder, const std::string& language) {
  std::filesystem::create_directories(folder);
  Strings t = LoadStrings({language});
  auto created = CreateApp({.name = "Orvane Link", .accessory = true, .assets = PageFiles()});
  if (!created) {
    std::cerr << "Error: " << created.error().text() << "\n";
    return 1;
  }
  App& app = **created;
  auto main = app.CreateWindow({.name = "main", .title = Text(t, "app"), .width = 420,
                                .height = 580, .page = "/", .fixed_size = true,
                                .background = {245, 245, 247, 255}});
  auto orb = app.CreateWindow({.name = "orb", .width = 68, .height = 68, .page = "/orb.html",
                               .frameless = true, .transparent = true, .always_on_top = true,
                               .min_width = 68, .min_height = 68, .floating_panel = true,
                               .no_shadow = true, .background = {0, 0, 0, 0}});
  // The orb starts at its smallest size; the page asks for a wider one later through orb:size.
  orb->SetBounds({40, 40, 68, 68});
  std::atomic<int> orb_width = 68;
  app.On("orb:size", [&](const Json& v) {
    // The page may send its width as a number or as an array whose first item is a number;
    // anything else reads as 0 and is ignored.
    double w = v.is_number() ? v.get<double>() : v.is_array() && !v.empty() && v[0].is_number()
                                                      ? v[0].get<double>()
                                                      : 0;
    if (w <= 0) return;
    // The width is rounded to whole pixels and held between the orb's minimum of 68 and 640; for
    // example, 131.4 becomes 131 and 900 becomes 640.
    orb_width = std::clamp(static_cast<int>(w + 0.5), 68, 640);
    orb->SetBounds({40, 40, orb_width, 68});
  });
  int failures = 0;

  // The worker drives the pages while app.Run below keeps the event loop on this thread; the
  // worker's Quit at its end lets Run return.
  std::thread worker([&] {
    main->SetBounds({60, 60, 420, 580});
    // Waits until the page's shell object exists before any state is emitted to it.
    Until(*main, "typeof shell", "\"object\"");
    screen::Permissions some{.screen = true, .accessibility = true};
    screen::Permissions all{.screen = true, .input = true, .accessibility = true, .post_event = true};
    const std::pair<std::string, View> views[] = {
        {"code", {.view = "code"}},
        {"working", {.view = "working"}},
        {"phrase", {.view = "phrase", .phrase = "maple  orbit  lantern  river"}},
        {"done", {.view = "done", .folder = "/Users/anna/Orvane"}},
        {"status-online", {.view = "status", .online = true}},
        {"status-offline", {.view = "status"}},
        {"error", {.view = "error", .error = Text(t, "error.code")}},
        {"move", {.view = "move"}},
        {"permissions", {.view = "permissions", .perms = screen::Permissions{}}},
        {"permissions-pending", {.view = "permissions", .perms = some, .reopen = true}},
        {"permissions-ready", {.view = "permissions", .perms = all}},
    };
    for (const auto& [name, view] : views) {
      app.Emit("ui:state", StateEvent(view, t));
      // A view that never appears is counted and skipped, so one broken view does not stop the
      // rest.
      if (!Until(*main, "document.getElementById('card').dataset.view", "\"" + view.view + "\"")) {
        std::cerr << "the main page did not show " << name << "\n";
        ++failures;
        continue;
      }
      // A pause between the view switching and its image being saved.
      std::this_thread::sleep_for(400ms);
      if (auto saved = main->SaveImage(folder / ("main-" + name + ".png")); !saved) {
        std::cerr << saved.error().text() << "\n";
        ++failures;
      }
    }

    orb->Show();
    Until(*orb, "typeof shell", "\"object\"");
    // Takes the strings table from an empty view's state event, so every orb state carries the
    // same labels.
    OrderedJson strings = StateEvent(View{}, t)["strings"];
    struct OrbShot {
      std::string name;
      OrderedJson state;
      std::string click;  // an element to click first
    };
    // Builds one orb state; the three flags and the strings table go alongside the state name and
    // its line of text.
    auto state = [&](std::string st, std::string line, bool link, bool busy, bool session) {
      return OrderedJson{{"state", st}, {"line", line}, {"link", link}, {"busy", busy},
                         {"session", session}, {"strings", strings}};
    };
    std::string file_line = Fill(Text(t, "orb.files.read"), {{"{name}", "Budget 2026.xlsx"}});
    const OrbShot shots[] = {
        {"working", state("working", file_line, false, true, false), ""},
        {"working-folded", state("working", file_line, false, true, false), "fold"},
        {"ask", state("ask", Fill(Text(t, "orb.ask.folder"), {{"{name}", "Invoices"}}), false, false, false), ""},
        {"held", state("held", Text(t, "orb.held"), false, false, true), ""},
        {"waiting", state("waiting", Text(t, "orb.wait.approval"), true, false, false), ""},
        {"session-open", state("session", Fill(Text(t, "orb.session.idle"), {{"{time}", "14:30"}}), false, false, true), "dot"},
        {"paused", state("paused", Fill(Text(t, "orb.paused"), {{"{time}", "15:05"}}), false, false, false), "dot"},
    };
    for (const auto& shot : shots) {
      app.Emit("orb:state", shot.state);
      Until(*orb, "document.getElementById('pill').dataset.state",
            "\"" + shot.state["state"].get<std::string>() + "\"");
      // The dot is clicked before the image is taken for the states marked dot.
      if (shot.click == "dot") {
        Eval(*orb, "document.getElementById('dot').click(); 1");
      } else if (shot.click == "fold") {
        // The words fold away 4 seconds after the work began.
        std::this_thread::sleep_for(4300ms);
      }
      // A pause before each orb image is saved, after any click or fold wait.
      std::this_thread::sleep_for(700ms);
      if (auto saved = orb->SaveImage(folder / ("orb-" + shot.name + ".png")); !saved) {
        std::cerr << saved.error().text() << "\n";
        ++failures;
      }
    }
    app.Quit();
  });
  // Returns once the worker calls Quit; the join follows, so the worker's references to locals
  // stay valid until it ends.
  Status ran = app.Run();
  worker.join();
  if (!ran) {
    std::cerr << "Error: " << ran.error().text() << "\n";
    return 1;
  }
  std::cout << "screenshots in " << folder.string() << "\n";
  // Failures cover views that never showed and images that could not be saved.
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace orvane::desktop

int main(int argc, char** argv) {
  // Without arguments, images go to a fixed temporary folder and the strings are English.
  std::filesystem::path folder = argc > 1 ? argv[1] : "/tmp/orvane-screens";
  std::string language = argc > 2 ? argv[2] : "en";
  return orvane::desktop::Shoot(folder, language);
}
