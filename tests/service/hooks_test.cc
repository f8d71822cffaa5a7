// The adapters between the policy's hooks and the real modules: what crosses over, and which
// errors keep their identity on the way.
#include "service/hooks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "screen/errors.h"
#include "testing/files.h"
#include "testing/temp_dir.h"
#include "tools/reach.h"

namespace orvane::service {
namespace {

namespace fs = std::filesystem;

TEST(FileCheckHookTest, ScanWithoutScannerKeepsThePolicysIdentity) {
  orvane::testing::TempDir dir;
  fs::create_directories(dir.path() / "empty-path");
  fs::create_directories(dir.path() / "files");
  orvane::testing::Spit(dir.path() / "files" / "a.txt", "text");
  orvane::testing::Spit(dir.path() / "files" / "run.sh", "#!/bin/sh\necho hi\n");
  SystemFileCheck check({.system = check::LinuxSystem({.search_path = (dir.path() / "empty-path").string()})});
  tools::Folders folders{(dir.path() / "files").string()};

  auto scanned = check.Scan(Context::Background(), (dir.path() / "files" / "a.txt").string(), folders);
  ASSERT_FALSE(scanned);
  EXPECT_TRUE(scanned.error().Is(policy::ErrNoScanner)) << scanned.error().text();

  auto outside = check.Scan(Context::Background(), "/etc/hostname", folders);
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().Is(tools::ErrOutside)) << outside.error().text();

  index::Entry script{.path = (dir.path() / "files" / "run.sh").string(), .size = 10};
  Json report = check.Files(Context::Background(), {script}, "");
  EXPECT_EQ(report["checked"], 1) << report.dump();
  ASSERT_EQ(report["findings"].size(), 1u) << report.dump();
  EXPECT_EQ(report["findings"][0]["path"], script.path);
}

TEST(BrowserHookTest, NoExtensionAndNoBrowserFailsCleanly) {
  orvane::testing::TempDir dir;
  auto server = bridge::Server::Start(
      dir.path(), {.launch = [](const Context&, const std::vector<std::string>&) -> Status {
        return Fail("neither Chrome nor Edge is installed");
      }});
  ASSERT_TRUE(server) << server.error().text();
  BridgeBrowser browser(std::shared_ptr<bridge::Server>(std::move(*server)));
  auto answer = browser.Call(Context::Background(), "tabs", Json::object());
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().Is(bridge::ErrNoExtension)) << answer.error().text();
}

class FakeBackend : public screen::Backend {
 public:
  Result<screen::Captured> Capture(const Context&) override {
    if (capture_error) return Fail(*capture_error);
    return screen::Captured{.shot = {.image = "aW1n", .width = 640, .height = 400},
                            .frame = {.real_w = 1280, .real_h = 800, .w = 640, .h = 400}};
  }
  Status Do(const Context&, const screen::Input& input, const screen::Frame& frame) override {
    std::lock_guard lock(mu);
    done.emplace_back(input, frame);
    return {};
  }
  screen::Permissions Allowed() override { return {.screen = true}; }
  void Ask(std::string_view) override {}
  screen::InputActivity Activity() override { return {}; }

  std::mutex mu;
  std::vector<std::pair<screen::Input, screen::Frame>> done;
  std::optional<Error> capture_error;
};

TEST(ScreenHookTest, CarriesShotsInputAndPermissions) {
  auto backend = std::make_shared<FakeBackend>();
  BackendScreen screen(backend, nullptr);

  auto captured = screen.Capture();
  ASSERT_TRUE(captured);
  EXPECT_EQ(captured->shot,
            (policy::Shot{.image = "aW1n", .mime = "image/jpeg", .width = 640, .height = 400}));
  EXPECT_EQ(captured->frame, (policy::Frame{.real_w = 1280, .real_h = 800, .w = 640, .h = 400}));

  policy::Input click{.action = "click", .x = 10, .y = 20};
  ASSERT_TRUE(screen.Check(click));
  ASSERT_TRUE(screen.Do(click, captured->frame));
  ASSERT_EQ(backend->done.size(), 1u);
  EXPECT_EQ(backend->done[0].first, (screen::Input{.action = "click", .x = 10, .y = 20}));
  EXPECT_EQ(backend->done[0].second.real_w, 1280);
  EXPECT_FALSE(screen.Check({.action = "drag"}));

  backend->capture_error = screen::ErrScreenPermission;
  auto refused = screen.Capture();
  ASSERT_FALSE(refused);
  auto permissions = screen.PermissionsFor(refused.error());
  ASSERT_TRUE(permissions);
  EXPECT_EQ((*permissions)["screen"], true);
  EXPECT_FALSE(screen.PermissionsFor(Error("something else")));
  // The policy's error for a computer without a screen is the screen module's.
  EXPECT_TRUE(Error(policy::ErrScreenUnsupported).Is(screen::ErrUnsupported));
}

}  // namespace
}  // namespace orvane::service
