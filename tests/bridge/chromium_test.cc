// End to end with a real browser: Chromium loads the test extension, starts the real program as
// its native-messaging host from the manifest the program wrote, the host connects to the
// bridge server, and a call from the server reaches the extension and its answer comes back.
#include <gtest/gtest.h>

#include <thread>

#include "base/process.h"
#include "bridge/manifest.h"
#include "bridge/server.h"
#include "testing/background_process.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace orvane::bridge {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// The test extension's id follows from the key in its manifest.
constexpr char kTestExtension[] = "chrome-extension://lglfmpbefjcdhhdjjcepohakglnebggg/";

std::string Tail(const std::string& text) {
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

TEST(ChromiumTest, CallReachesTheExtensionThroughTheRealHost) {
  std::string path = "/usr/bin:/bin:/usr/local/bin";
  auto chromium = LookPath("chromium", path);
  if (!chromium) GTEST_SKIP() << "Chromium cannot start here: chromium is not installed";
  if (!LookPath("Xvfb", path)) GTEST_SKIP() << "Chromium cannot start here: Xvfb is not installed";

  testing::TempHome home;
  fs::path extension = home.path() / "extension";
  fs::create_directories(extension);
  for (const char* file : {"manifest.json", "background.js"}) {
    fs::copy_file(fs::path(ORVANE_TEST_EXTENSION_DIR) / file, extension / file);
  }

  auto started =
      Server::Start(home.path() / ".orvane", {.launch = [](const Context&, const auto&) -> Status {
                      return Fail("the test starts the browser itself");
                    }});
  ASSERT_TRUE(started) << started.error().text();
  std::unique_ptr<Server> server = std::move(*started);
  ASSERT_TRUE(Register(ORVANE_LINK_BINARY, {.extra_origins = {kTestExtension}}));
  ASSERT_TRUE(
      fs::exists(home.path() / ".config/chromium/NativeMessagingHosts/com.tavik.orvane.json"));

  // Xvfb picks a free display and prints its number.
  testing::BackgroundProcess xvfb(
      {.args = {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
       .search_path = path});
  std::string display;
  for (int i = 0; i < 200 && display.empty(); ++i) {
    std::string out = xvfb.Output();
    if (size_t nl = out.find('\n'); nl != std::string::npos) display = ":" + out.substr(0, nl);
    if (display.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (display.empty())
    GTEST_SKIP() << "Chromium cannot start here: Xvfb did not start\n" << Tail(xvfb.Output());

  std::vector<std::string> env = {"HOME=" + home.path().string(), "DISPLAY=" + display,
                                  "PATH=" + path};
  testing::BackgroundProcess browser(
      {.args = {*chromium, "--no-sandbox", "--disable-gpu", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--no-default-browser-check",
                "--disable-features=DisableLoadExtensionCommandLineSwitch",
                "--user-data-dir=" + (home.path() / ".config/chromium").string(),
                "--load-extension=" + extension.string(), "about:blank"},
       .env = env});

  // The extension connects as soon as the browser has loaded it.
  for (int i = 0; i < 1200 && !server->Connected() && browser.Running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!browser.Running() && !server->Connected()) {
    GTEST_SKIP() << "Chromium cannot start here:\n" << Tail(browser.Output());
  }
  ASSERT_TRUE(server->Connected()) << "the extension never connected; Chromium said:\n"
                                   << Tail(browser.Output());

  Context ctx = Context::Background().WithTimeout(seconds(60));
  auto got = server->Call(ctx, "snapshot", Json{{"tab", 1}, {"text", "h\u00e9llo"}});
  ASSERT_TRUE(got) << got.error().text() << "\n" << Tail(browser.Output());
  EXPECT_EQ(Json::parse(*got), (Json{{"op", "snapshot"},
                                     {"args", {{"tab", 1}, {"text", "h\u00e9llo"}}},
                                     {"from", "test extension"}}));
  EXPECT_EQ(testing::Slurp(home.path() / ".orvane" / "browser"), "chrome\n");
}

}  // namespace
}  // namespace orvane::bridge
