/*
 * Checks the exact manifest text, that Register writes it into each browser's native-messaging
 * folder under a temporary home with fixed modes, and that one failed folder does not stop the
 * others. It also checks that LaunchWith tries the requested browsers in order. Each launch test
 * puts small shell scripts in a temporary folder; each script appends its own path and every
 * argument, one per line, to a shared log and exits with a chosen status. Log polls that file
 * because the launched commands run detached and may write after LaunchWith returns.
 */
#include "bridge/manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "bridge/launch.h"
#include "platform/browser.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace orvane::bridge {
namespace {

namespace fs = std::filesystem;

TEST(ManifestTest, ExactBytes) {
  // Keys are in alphabetical order and indented by two spaces, and the fixed origin is listed
  // before any extra ones.
  EXPECT_EQ(Manifest("/Applications/Orvane Link.app/Contents/MacOS/orvane-link"),
            R"({
  "allowed_origins": [
    "chrome-extension://dkhofmapenbgilcjdkhofmapenbgilcj/"
  ],
  "description": "Orvane Link",
  "name": "com.tavik.orvane",
  "path": "/Applications/Orvane Link.app/Contents/MacOS/orvane-link",
  "type": "stdio"
})");
  // The path is kept as given, even when relative or odd.
  std::string odd = Manifest("./bin/../x \"y\"", {"chrome-extension://abc/"});
  // The path is written as a JSON string with its quotes escaped, and is not normalized.
  EXPECT_NE(odd.find(R"("path": "./bin/../x \"y\"")"), std::string::npos);
  EXPECT_NE(odd.find("dkhofmapenbgilcj/\",\n    \"chrome-extension://abc/\"\n  ]"),
            std::string::npos);
}

TEST(ManifestTest, RegisterWritesIntoEveryBrowsersFolder) {
  testing::TempHome home;
  fs::path extra = home.path() / "extra" / "deep";
  // The extra folder does not exist yet, so Register must create missing parents as well.
  ASSERT_TRUE(Register("/opt/orvane-link", {.extra_dirs = {extra}}));
  for (const fs::path& dir : {home.path() / ".config/google-chrome/NativeMessagingHosts",
                              home.path() / ".config/chromium/NativeMessagingHosts",
                              home.path() / ".config/microsoft-edge/NativeMessagingHosts", extra}) {
    fs::path file = dir / "com.tavik.orvane.json";
    EXPECT_EQ(testing::Slurp(file), Manifest("/opt/orvane-link")) << file;
    EXPECT_EQ(testing::Mode(file), 0644u) << file;
    EXPECT_EQ(testing::Mode(dir), 0755u) << dir;
  }
}

TEST(ManifestTest, MacFoldersAndFailuresThatLeaveTheRestWritten) {
  testing::TempHome home;
  auto mac = platform::MacBrowsers();
  // Chrome's folder cannot be made: a file stands where it would go.
  fs::create_directories(home.path() / "Library/Application Support/Google");
  // A regular file stands where the Chrome folder would be, so making the folder under it fails.
  // Register then reports failure, but the remaining browsers must still get their manifest.
  testing::Spit(home.path() / "Library/Application Support/Google/Chrome", "not a folder");
  Status result = Register("/opt/orvane-link", {.browsers = mac.get()});
  EXPECT_FALSE(result);
  for (const char* dir : {"Chromium/NativeMessagingHosts", "Microsoft Edge/NativeMessagingHosts"}) {
    EXPECT_TRUE(
        fs::exists(home.path() / "Library/Application Support" / dir / "com.tavik.orvane.json"))
        << dir;
  }
}

// A stand-in for the browser commands: records its arguments and ends with the given status.
class LaunchTest : public ::testing::Test {
 protected:
  void FakeCommand(const std::string& name, int status) {
    fs::path file = bin_.path() / name;
    testing::Spit(file, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" >> " +
                            (bin_.path() / "log").string() + "\nexit " + std::to_string(status) +
                            "\n");
    // owner_all makes the script executable, so the launcher can run it.
    fs::permissions(file, fs::perms::owner_all);
  }
  // The recorded lines, once the detached commands had time to write them.
  std::string Log(size_t lines) {
    std::string log;
    // This waits up to about 20000 one-millisecond sleeps. It returns whatever was logged by then,
    // so a shortfall shows up in the assertion's output.
    for (int i = 0; i < 20000; ++i) {
      log = testing::Slurp(bin_.path() / "log");
      if (static_cast<size_t>(std::count(log.begin(), log.end(), '\n')) >= lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return log;
  }
  testing::TempDir bin_;
};

TEST_F(LaunchTest, MacOpensTheApplicationByName) {
  FakeCommand("open", 1);
  auto mac = platform::MacBrowsers(bin_.path().string());
  Status result = LaunchWith(*mac, Context::Background(), {"edge", "chrome"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "neither Chrome nor Edge is installed");
  std::string open = (bin_.path() / "open").string();
  // Both opens fail, so both run in the requested order. 12 lines = 2 runs × 6 lines (script path,
  // -na, application name, --args, --new-window, page).
  EXPECT_EQ(Log(12), open +
                         "\n-na\nMicrosoft Edge\n--args\n--new-window\n"
                         "data:text/html,<title>Orvane</title>\n" +
                         open +
                         "\n-na\nGoogle Chrome\n--args\n--new-window\n"
                         "data:text/html,<title>Orvane</title>\n");
}

TEST_F(LaunchTest, MacStopsAtTheFirstThatOpens) {
  FakeCommand("open", 0);
  auto mac = platform::MacBrowsers(bin_.path().string());
  EXPECT_TRUE(LaunchWith(*mac, Context::Background(), {"chrome", "edge"}));
  std::string log = Log(6);
  // The first open succeeds, so exactly one run of 6 lines is logged.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 6);
}

TEST_F(LaunchTest, LinuxStartsTheFirstCommandFound) {
  auto browsers = platform::LinuxBrowsers(bin_.path().string());
  // The folder holds no commands yet, so no browser is found.
  EXPECT_FALSE(LaunchWith(*browsers, Context::Background(), {"chrome", "edge", "firefox"}));
  FakeCommand("chromium", 0);
  FakeCommand("microsoft-edge-stable", 0);
  // Both commands now exist, but edge is requested first, so only its command runs. That gives 3
  // lines: its path and two arguments.
  ASSERT_TRUE(LaunchWith(*browsers, Context::Background(), {"edge", "chrome"}));
  EXPECT_EQ(Log(3), (bin_.path() / "microsoft-edge-stable").string() +
                        "\n--new-window\ndata:text/html,<title>Orvane</title>\n");
}

}  // namespace
}  // namespace orvane::bridge
