// The macOS backend against a fake framework library and a fake screencapture: the exact
// calls, arguments and event sequences, and the temporary file's life.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "base/base64.h"
#include "fake_frameworks.h"
#include "platform/screen.h"
#include "screen/encode.h"
#include "screen/errors.h"
#include "screen/geometry.h"
#include "screen/watcher.h"
#include "testing/files.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using screen::Input;

// Splits on '\n' with no empty last element: "a\nb\n" gives {"a", "b"}, a last line without '\n'
// is kept whole because find gives npos, and "" gives no lines.
std::vector<std::string> Lines(const char* text) {
  std::vector<std::string> out;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    out.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return out;
}

// The fake library, opened once; the backend's own dlopen of the same path shares its state.
struct Fake {
  Fake() {
    void* handle = ::dlopen(FAKE_FRAMEWORKS, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << ::dlerror();
    reset = reinterpret_cast<void (*)()>(::dlsym(handle, "FakeFrameworksReset"));
    // The pointer returned is the library's own global, so writes through state change what the
    // fake answers to the backend.
    state = reinterpret_cast<FakeFrameworks* (*)()>(::dlsym(handle, "FakeFrameworksState"))();
    take_calls = reinterpret_cast<const char* (*)()>(::dlsym(handle, "FakeFrameworksTakeCalls"));
    take_posts = reinterpret_cast<const char* (*)()>(::dlsym(handle, "FakeFrameworksTakePosts"));
    drop_prompt = reinterpret_cast<void (*)()>(::dlsym(handle, "FakeFrameworksDropPromptKey"));
  }
  void (*reset)();
  FakeFrameworks* state;
  const char* (*take_calls)();
  const char* (*take_posts)();
  void (*drop_prompt)();
};

// A function-local static, so the library is opened once per process and shared by every test;
// SetUp resets it before each one.
Fake& TheFake() {
  static Fake fake;
  return fake;
}

// A JPEG of `width` × `height`: red on the left half, blue on the right.
std::string TwoColourJpeg(int width, int height) {
  screen::Image image{
      .pixels = std::vector<uint8_t>(size_t(width) * height * 3), .width = width, .height = height};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &image.pixels[(size_t(y) * width + x) * 3];
      // Integer halving: with 3024 columns, columns 0 to 1511 are red and the rest blue.
      p[0] = x < width / 2 ? 230 : 20;
      p[1] = 20;
      p[2] = x < width / 2 ? 20 : 230;
    }
  }
  return *screen::EncodeJpeg(image.View());
}

class MacScreenTest : public ::testing::Test {
 protected:
  // Resetting the fake clears the logs, permissions and live_objects left by the last test; tmp
  // must exist because the backend writes its captures there and TmpEmpty inspects it.
  void SetUp() override {
    fake_.reset();
    fs::create_directories(tmp());
  }

  fs::path tmp() const { return dir_.path() / "tmp"; }

  // A screencapture that records its arguments and then runs `body` (with $5 the file).
  void FakeScreencapture(const std::string& body) {
    // The script writes its arguments one per line to "args" before running the body, so they are
    // on disk even when the body fails or hangs.
    testing::Spit(dir_.path() / "screencapture", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" +
                                                     (dir_.path() / "args").string() + "\"\n" +
                                                     body + "\n");
    fs::permissions(dir_.path() / "screencapture", fs::perms::owner_all);
  }

  // The 500 ms timeout is what the hanging case reports as 0.5 seconds.
  std::unique_ptr<screen::Backend> Backend(MacFrameworks frameworks = Fakes()) {
    return MacScreen({.frameworks = std::move(frameworks),
                      .screencapture = (dir_.path() / "screencapture").string(),
                      .temp_dir = tmp(),
                      .capture_timeout = 500ms,
                      .clock = clock_});
  }

  // All three framework paths name the one fake library, which exports the functions of all three.
  static MacFrameworks Fakes() { return {FAKE_FRAMEWORKS, FAKE_FRAMEWORKS, FAKE_FRAMEWORKS}; }

  std::vector<std::string> Calls() { return Lines(fake_.take_calls()); }
  std::vector<std::string> Posts() { return Lines(fake_.take_posts()); }
  bool TmpEmpty() const { return fs::is_empty(tmp()); }

  Fake& fake_ = TheFake();
  testing::TempDir dir_;
  std::shared_ptr<testing::ManualClock> clock_ = testing::ManualClock::Make();
  screen::Frame frame_ = screen::Fit(2560, 1600);  // 1280 × 800
  Context ctx_ = Context::Background();
};

TEST_F(MacScreenTest, CaptureRunsScreencaptureAndDownscalesFromDevicePixels) {
  std::string jpeg = TwoColourJpeg(3024, 1964);
  testing::Spit(dir_.path() / "source.jpg", jpeg);
  FakeScreencapture("cp '" + (dir_.path() / "source.jpg").string() + "' \"$5\"");
  auto backend = Backend();
  auto captured = backend->Capture(ctx_);
  ASSERT_TRUE(captured) << captured.error().text();
  // The fake display is 1512 × 982 points; the shot is scaled to 1280 wide and 982 × 1280 / 1512 =
  // 831.3 rows, kept as 831, even though the JPEG itself is 3024 × 1964.
  EXPECT_EQ(captured->frame, (screen::Frame{1512, 982, 1280, 831}));
  EXPECT_EQ(captured->shot.width, 1280);
  EXPECT_EQ(captured->shot.height, 831);
  auto image = screen::DecodeJpeg(*DecodeBase64(captured->shot.image));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 1280);
  // Red channel of row 400, column 100 in the RGB buffer; the blue check below reads column 1200
  // at offset 2.
  EXPECT_GT(image->pixels[(400 * 1280 + 100) * 3], 200);       // red on the left
  EXPECT_GT(image->pixels[(400 * 1280 + 1200) * 3 + 2], 200);  // blue on the right

  std::vector<std::string> args = Lines(testing::Slurp(dir_.path() / "args").c_str());
  // Four fixed options, then the file as the fifth argument, the one the scripts call $5.
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ((std::vector<std::string>(args.begin(), args.begin() + 4)),
            (std::vector<std::string>{"-x", "-m", "-t", "jpg"}));
  fs::path file = args[4];
  EXPECT_EQ(file.parent_path(), tmp());
  EXPECT_TRUE(file.filename().string().starts_with("orvane-screen-"));
  EXPECT_EQ(file.extension(), ".jpg");
  // The temporary file is gone once the capture has been read.
  EXPECT_TRUE(TmpEmpty());
  // Capture uses the frameworks only for the permission check and the display size; the pixels
  // come from screencapture.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"CGPreflightScreenCaptureAccess", "CGMainDisplayID",
                                               "CGDisplayBounds 69734208"}));
}

TEST_F(MacScreenTest, CaptureFailures) {
  struct Case {
    const char* name;
    std::string script;
    std::string message;  // the error's beginning
  };
  // The garbage and nothing-written cases check only the prefix because the rest of the message
  // varies; exec lets sleep take over the shell's process, so the process the backend started is
  // the one that hangs.
  const Case cases[] = {
      {"failing command", "echo ' could not create image from display '; exit 1",
       "macOS could not take a screenshot: could not create image from display"},
      {"failing silently", "exit 3", "macOS could not take a screenshot: it exited with status 3"},
      {"garbage written", "echo garbage > \"$5\"", "macOS could not take a screenshot: "},
      {"nothing written", "true", "macOS could not take a screenshot: "},
      {"hanging", "exec sleep 30",
       "macOS could not take a screenshot: it did not finish within 0.5 seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScreencapture(c.script);
    auto captured = Backend()->Capture(ctx_);
    ASSERT_FALSE(captured);
    EXPECT_TRUE(captured.error().text().starts_with(c.message)) << captured.error().text();
    // The temporary file is removed on every failure, the timeout included.
    EXPECT_TRUE(TmpEmpty());
  }
}

TEST_F(MacScreenTest, CaptureWithoutScreenRecordingAsksAndFails) {
  fake_.state->screen_allowed = false;
  FakeScreencapture("exit 0");
  auto captured = Backend()->Capture(ctx_);
  ASSERT_FALSE(captured);
  EXPECT_TRUE(captured.error().Is(screen::ErrScreenPermission));
  // A refused preflight is followed by a request that the fake answers false, and screencapture is
  // never run, so no args file appears.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"CGPreflightScreenCaptureAccess",
                                               "CGRequestScreenCaptureAccess"}));
  EXPECT_FALSE(fs::exists(dir_.path() / "args"));
  EXPECT_TRUE(TmpEmpty());
}

TEST_F(MacScreenTest, MoveCallsInOrder) {
  // In Fit(2560, 1600) each screenshot pixel spans 2 screen units; point (0, 0) goes to its
  // centre, 0.5 × 2 = 1, hence (1, 1) below.
  ASSERT_TRUE(Backend()->Do(ctx_, {.action = "move", .x = 0, .y = 0}, screen::Fit(2560, 1600)));
  // 1330796110 is 0x4F52564E, the tag CGEventPost checks for; the event is released before its
  // source.
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "CGPreflightPostEventAccess",
                         "CGEventSourceCreate -1",
                         "CGEventCreateMouseEvent source 5 (1, 1) 0",
                         "CGEventSetIntegerValueField 42 1330796110",
                         "CGEventPost 0",
                         "CFRelease event",
                         "CFRelease source",
                     }));
  EXPECT_EQ(fake_.state->live_objects, 0);
}

TEST_F(MacScreenTest, EventSequences) {
  struct Case {
    const char* name;
    Input input;
    std::vector<std::string> posts;
  };
  // Double click at (1279, 799) lands at (1279.5 × 2, 799.5 × 2) = (2559, 1599) with click states
  // 1 then 2; "\r\n" types two presses of key 36, not one; the emoji's surrogate pair goes in one
  // event; modifiers go down in order with flags adding up and come up in reverse; a named key is
  // accepted with spaces around it.
  const Case cases[] = {
      {"click",
       {.action = "click", .x = 0, .y = 0},
       {"mouse type=5 at=(1, 1) button=0", "mouse type=1 at=(1, 1) button=0 click=1",
        "mouse type=2 at=(1, 1) button=0 click=1"}},
      {"double click",
       {.action = "double_click", .x = 1279, .y = 799},
       {"mouse type=5 at=(2559, 1599) button=0", "mouse type=1 at=(2559, 1599) button=0 click=1",
        "mouse type=2 at=(2559, 1599) button=0 click=1",
        "mouse type=1 at=(2559, 1599) button=0 click=2",
        "mouse type=2 at=(2559, 1599) button=0 click=2"}},
      {"right click",
       {.action = "right_click", .x = 0, .y = 0},
       {"mouse type=5 at=(1, 1) button=0", "mouse type=3 at=(1, 1) button=1 click=1",
        "mouse type=4 at=(1, 1) button=1 click=1"}},
      {"type with line breaks, a tab and an emoji",
       {.action = "type", .text = "a\r\n\t\U0001F600"},
       {"key 0 down flags=0x0 text=[0061]", "key 0 up flags=0x0 text=[0061]",
        "key 36 down flags=0x0", "key 36 up flags=0x0", "key 36 down flags=0x0",
        "key 36 up flags=0x0", "key 48 down flags=0x0", "key 48 up flags=0x0",
        "key 0 down flags=0x0 text=[D83D DE00]", "key 0 up flags=0x0 text=[D83D DE00]"}},
      {"cmd shift c",
       {.action = "key", .key = "C", .modifiers = {"cmd", "shift"}},
       {"key 55 down flags=0x100000", "key 56 down flags=0x120000",
        "key 8 down flags=0x120000 text=[0063]", "key 8 up flags=0x120000 text=[0063]",
        "key 56 up flags=0x100000", "key 55 up flags=0x0"}},
      {"named key",
       {.action = "key", .key = " PageDown "},
       {"key 121 down flags=0x0", "key 121 up flags=0x0"}},
      {"function key with option",
       {.action = "key", .key = "f5", .modifiers = {"Option"}},
       {"key 58 down flags=0x80000", "key 96 down flags=0x80000", "key 96 up flags=0x80000",
        "key 58 up flags=0x0"}},
      {"scroll up", {.action = "scroll", .direction = "up"}, {"scroll units=1 wheels=1 delta=6"}},
      {"scroll down",
       {.action = "scroll", .direction = "down"},
       {"scroll units=1 wheels=1 delta=-6"}},
  };
  // One backend serves every case; Posts drains the log, so each case sees only its own events.
  auto backend = Backend();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status done = backend->Do(ctx_, c.input, frame_);
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(Posts(), c.posts);
    // Every event and the source are released by the end of each input.
    EXPECT_EQ(fake_.state->live_objects, 0);
  }
}

TEST_F(MacScreenTest, RefusedInputPostsNothing) {
  auto backend = Backend();
  // An unknown action is refused before any framework call is made.
  Status bad = backend->Do(ctx_, {.action = "drag", .x = 1, .y = 1}, frame_);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(),
            "\"drag\" is not something Orvane can do with the mouse or keyboard");
  EXPECT_TRUE(Calls().empty());

  // The frame is 1280 wide, so x runs from 0 to 1279 and 1280 is just outside.
  Status outside = backend->Do(ctx_, {.action = "click", .x = 1280, .y = 0}, frame_);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().text(),
            "the point (1280, 0) is outside the screenshot (1280×800): take a new one");
  EXPECT_TRUE(Posts().empty());
  EXPECT_EQ(fake_.state->live_objects, 0);
}

TEST_F(MacScreenTest, InputPermission) {
  auto backend = Backend();
  fake_.state->post_allowed = false;

  // Accessibility is on but applies only after a restart: no prompt.
  fake_.state->trusted = true;
  // Posting is denied but the process is trusted: ErrInputReopen, without building the prompt
  // dictionary.
  Status reopen = backend->Do(ctx_, {.action = "key", .key = "a"}, frame_);
  ASSERT_FALSE(reopen);
  EXPECT_TRUE(reopen.error().Is(screen::ErrInputReopen));
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"CGPreflightPostEventAccess", "AXIsProcessTrusted"}));

  fake_.state->trusted = false;
  // Untrusted: an options dictionary with the prompt key set to true is built, passed to
  // AXIsProcessTrustedWithOptions and released.
  Status asked = backend->Do(ctx_, {.action = "key", .key = "a"}, frame_);
  ASSERT_FALSE(asked);
  EXPECT_TRUE(asked.error().Is(screen::ErrInputPermission));
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "CGPreflightPostEventAccess", "AXIsProcessTrusted",
                         "CFDictionaryCreate null [prompt] [true] 1 keycallbacks valuecallbacks",
                         "AXIsProcessTrustedWithOptions dictionary", "CFRelease dictionary"}));
  EXPECT_TRUE(Posts().empty());
  EXPECT_EQ(fake_.state->live_objects, 0);
}

TEST_F(MacScreenTest, WithoutTheAccessibilityPartPostingIsRequestedInstead) {
  for (bool missing_library : {true, false}) {
    SCOPED_TRACE(missing_library ? "no ApplicationServices" : "no prompt key");
    // Each pass starts from the defaults, which also puts back the prompt key that the previous
    // pass may have dropped.
    fake_.reset();
    MacFrameworks frameworks = Fakes();
    if (missing_library) {
      // A path with no library, so ApplicationServices cannot be loaded.
      frameworks.application_services = (dir_.path() / "missing").string();
    } else {
      fake_.drop_prompt();
    }
    fake_.state->post_allowed = false;
    auto backend = Backend(frameworks);
    Status asked = backend->Do(ctx_, {.action = "key", .key = "a"}, frame_);
    EXPECT_TRUE(asked.error().Is(screen::ErrInputPermission));
    // Without the accessibility part, the backend asks through CGRequestPostEventAccess and makes
    // no AX call.
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{"CGPreflightPostEventAccess", "CGRequestPostEventAccess"}));
    EXPECT_FALSE(backend->Allowed().accessibility);
  }
}

TEST_F(MacScreenTest, TheSystemRefusingEvents) {
  auto backend = Backend();
  fake_.state->refuse_source = true;
  Status no_source = backend->Do(ctx_, {.action = "key", .key = "a"}, frame_);
  ASSERT_FALSE(no_source);
  // A null event source fails the input with this plain message.
  EXPECT_EQ(no_source.error().text(), "macOS did not take the input");

  fake_.state->refuse_source = false;
  fake_.state->refuse_keyboard_events = true;
  // With shift, a keyboard event is the first thing created after the source; live_objects of 0
  // below shows the source is released on this failing path too.
  Status no_event =
      backend->Do(ctx_, {.action = "key", .key = "a", .modifiers = {"shift"}}, frame_);
  ASSERT_FALSE(no_event);
  EXPECT_EQ(no_event.error().text(), "macOS did not take the input");
  EXPECT_EQ(fake_.state->live_objects, 0);
}

TEST_F(MacScreenTest, AllowedAndAsk) {
  auto backend = Backend();
  fake_.state->screen_allowed = false;
  fake_.state->post_allowed = true;
  fake_.state->trusted = true;
  EXPECT_EQ(backend->Allowed(),
            (screen::Permissions{
                .screen = false, .input = true, .accessibility = true, .post_event = true}));
  // Drains the calls that Allowed made, so the next check sees only those of Ask.
  Calls();
  backend->Ask("screen");
  EXPECT_EQ(Calls(), std::vector<std::string>{"CGRequestScreenCaptureAccess"});
  backend->Ask("input");
  // Only the second recorded call is checked: the prompt is requested with a dictionary.
  EXPECT_EQ(Calls()[1], "AXIsProcessTrustedWithOptions dictionary");
  backend->Ask("microphone");
  // An unknown permission name makes no framework call.
  EXPECT_TRUE(Calls().empty());
}

TEST_F(MacScreenTest, AMissingFunctionDisablesEverything) {
  MacFrameworks frameworks = Fakes();
  // libc loads but has no CoreGraphics functions, so the lookup of CGMainDisplayID fails and the
  // backend disables every part.
  frameworks.core_graphics = "libc.so.6";
  auto backend = Backend(frameworks);
  auto captured = backend->Capture(ctx_);
  ASSERT_FALSE(captured);
  EXPECT_TRUE(captured.error().text().starts_with("macOS lacks CGMainDisplayID: "))
      << captured.error().text();
  Status done = backend->Do(ctx_, {.action = "key", .key = "a"}, frame_);
  // Input fails with the same message as capture.
  EXPECT_EQ(done.error().text(), captured.error().text());
  EXPECT_EQ(backend->Allowed(), screen::Permissions{});
  backend->Ask("screen");
  // Activity is unknown: not a finite value of 0 or more.
  EXPECT_FALSE(std::isfinite(backend->Activity().seconds_since_input) &&
               backend->Activity().seconds_since_input >= 0);
  // No fake function is reached, not even from Allowed or Ask.
  EXPECT_TRUE(Calls().empty());

  // A path that does not load at all fails as well.
  frameworks.core_graphics = (dir_.path() / "missing").string();
  EXPECT_FALSE(Backend(frameworks)->Capture(ctx_));
}

TEST_F(MacScreenTest, TheProgramsOwnInputIsNotThePersons) {
  auto backend = Backend();
  screen::Watcher watcher(*backend, clock_);
  ASSERT_TRUE(backend->Do(ctx_, {.action = "click", .x = 5, .y = 5}, frame_));
  // The click ends by releasing its event source.
  EXPECT_EQ(Calls().back(), "CFRelease source");

  clock_->Advance(100ms);
  // 100 ms after the program's own click, the system reports no idle time; LastHuman stays at the
  // epoch, so that input is not taken as the person's.
  fake_.state->idle_seconds = 0;
  EXPECT_EQ(watcher.LastHuman(), SystemTime{});
  EXPECT_EQ(Calls(),
            std::vector<std::string>{"CGEventSourceSecondsSinceLastEventType 1 0xffffffff"});
  clock_->Advance(100ms);
  // 200 ms after the click, the same zero idle time is counted as the person's, at the clock's
  // current time.
  EXPECT_EQ(watcher.LastHuman(), clock_->Now());
}

}  // namespace
}  // namespace orvane::platform
