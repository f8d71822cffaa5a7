// The Linux backend for real: an Xvfb server of the test's own, windows drawn by the test,
// pixels checked after decoding, and the events that arrive at the windows.
#include <gtest/gtest.h>

#include <thread>

#include "base/base64.h"
#include "live/streamer.h"
#include "platform/screen.h"
#include "screen/encode.h"
#include "screen/errors.h"
#include "screen/geometry.h"
#include "screen/watcher.h"
#include "testing/manual_clock.h"
#include "testing/xvfb.h"

// Last: Xlib's macros (None, Bool, Status, ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#undef Status

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;
using screen::Input;

// A client of the test's own on the display: plain windows of one colour that collect the
// events they receive.
class TestClient {
 public:
  explicit TestClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    // Tests stop the server under this client too: Xlib would end the process then.
    if (display_ != nullptr)
      XSetIOErrorExitHandler(
          display_, [](Display*, void*) {}, nullptr);
  }
  ~TestClient() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  Display* display() const { return display_; }

  // A window at (x, y) on the screen, filled with `rgb`, taking mouse and key events.
  Window Open(int x, int y, int width, int height, unsigned long rgb) {
    XSetWindowAttributes attributes{};
    attributes.background_pixel = rgb;  // a 24-bit TrueColor visual: the pixel is the colour
    attributes.override_redirect = True;
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask | ExposureMask;
    Window window = XCreateWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0,
                                  CopyFromParent, InputOutput, CopyFromParent,
                                  CWBackPixel | CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(display_, window);
    XSync(display_, False);
    return window;
  }

  void Focus(Window window) {
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
  }

  // Every event that has arrived; the keyboard mapping is followed as it changes.
  std::vector<XEvent> Events() {
    XSync(display_, False);
    std::vector<XEvent> events;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
      events.push_back(event);
    }
    return events;
  }

  // The text that the key presses among `events` type.
  static std::string Typed(std::vector<XEvent>& events) {
    std::string text;
    for (XEvent& event : events) {
      if (event.type != KeyPress) continue;
      char buffer[16];
      KeySym keysym;
      int n = XLookupString(&event.xkey, buffer, sizeof buffer, &keysym, nullptr);
      text.append(buffer, n);
    }
    return text;
  }

 private:
  Display* display_;
};

struct Rgb {
  int r, g, b;
};

Rgb PixelOf(const screen::Image& image, int x, int y) {
  const uint8_t* p = &image.pixels[(size_t(y) * image.width + x) * 3];
  return {p[0], p[1], p[2]};
}

bool Near(Rgb a, Rgb b) {
  return std::abs(a.r - b.r) < 10 && std::abs(a.g - b.g) < 10 && std::abs(a.b - b.b) < 10;
}

class X11ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start";
    ASSERT_NE(client_.display(), nullptr);
  }

  testing::Xvfb xvfb_;
  TestClient client_{xvfb_.display()};
  std::shared_ptr<screen::Backend> backend_ = X11Screen(xvfb_.display());
  Context ctx_ = Context::Background();
};

TEST_F(X11ScreenTest, CaptureShowsWhatTheWindowsDrew) {
  client_.Open(0, 0, 960, 1080, 0xE01010);     // red left half
  client_.Open(960, 0, 960, 1080, 0x1010E0);   // blue right half
  client_.Open(300, 300, 300, 300, 0x10E010);  // a green square on the red
  auto captured = backend_->Capture(ctx_);
  ASSERT_TRUE(captured) << captured.error().text();
  EXPECT_EQ(captured->frame, (screen::Frame{1920, 1080, 1280, 720}));
  EXPECT_EQ(captured->shot.mime, "image/jpeg");
  auto image = screen::DecodeJpeg(*DecodeBase64(captured->shot.image));
  ASSERT_TRUE(image) << image.error().text();
  ASSERT_EQ(image->width, 1280);
  ASSERT_EQ(image->height, 720);
  EXPECT_TRUE(Near(PixelOf(*image, 100, 600), {0xE0, 0x10, 0x10}));
  EXPECT_TRUE(Near(PixelOf(*image, 1000, 100), {0x10, 0x10, 0xE0}));
  EXPECT_TRUE(Near(PixelOf(*image, 300, 300), {0x10, 0xE0, 0x10}));  // screen (450, 450)

  // A second capture reuses the connection and sees the change.
  client_.Open(0, 0, 1920, 1080, 0xFFFFFF);
  auto again = backend_->Capture(ctx_);
  ASSERT_TRUE(again);
  auto white = screen::DecodeJpeg(*DecodeBase64(again->shot.image));
  EXPECT_TRUE(Near(PixelOf(*white, 640, 360), {255, 255, 255}));
}

TEST_F(X11ScreenTest, ClicksLandOnTheScreenPixelOfTheScreenshotPoint) {
  Window window = client_.Open(100, 100, 400, 300, 0x808080);
  screen::Frame frame = screen::Fit(1920, 1080);
  struct Case {
    Input input;
    unsigned button;
    int presses;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{.action = "click", .x = 100, .y = 80}, 1, 1},
           {{.action = "right_click", .x = 100, .y = 80}, 3, 1},
           {{.action = "double_click", .x = 100, .y = 80}, 1, 2},
       }) {
    SCOPED_TRACE(c.input.action);
    ASSERT_TRUE(backend_->Do(ctx_, c.input, frame));
    std::vector<XEvent> events = client_.Events();
    int presses = 0;
    for (const XEvent& event : events) {
      if (event.type != ButtonPress) continue;
      ++presses;
      EXPECT_EQ(event.xbutton.window, window);
      EXPECT_EQ(event.xbutton.button, c.button);
      // Screenshot pixel (100, 80) is centred on screen point (150.75, 120.75).
      EXPECT_EQ(event.xbutton.x_root, 150);
      EXPECT_EQ(event.xbutton.y_root, 120);
      EXPECT_EQ(event.xbutton.x, 50);
      EXPECT_EQ(event.xbutton.y, 20);
    }
    EXPECT_EQ(presses, c.presses);
  }
}

TEST_F(X11ScreenTest, ScrollPressesTheWheelButtons) {
  client_.Open(0, 0, 1920, 1080, 0x808080);
  screen::Frame frame = screen::Fit(1920, 1080);
  ASSERT_TRUE(backend_->Do(ctx_, {.action = "move", .x = 10, .y = 10}, frame));
  for (auto [direction, button] : {std::pair{"up", 4u}, std::pair{"down", 5u}}) {
    client_.Events();
    ASSERT_TRUE(backend_->Do(ctx_, {.action = "scroll", .direction = direction}, frame));
    int presses = 0;
    for (const XEvent& event : client_.Events()) {
      if (event.type == ButtonPress) {
        EXPECT_EQ(event.xbutton.button, button);
        ++presses;
      }
    }
    EXPECT_EQ(presses, 2);
  }
}

TEST_F(X11ScreenTest, TypedTextAndKeysArrive) {
  Window window = client_.Open(0, 0, 1920, 1080, 0x808080);
  client_.Focus(window);
  screen::Frame frame = screen::Fit(1920, 1080);
  ASSERT_TRUE(
      backend_->Do(ctx_, {.action = "type", .text = "Hello, World! 42 ~_\t\u00e9\u00df"}, frame));
  std::vector<XEvent> events = client_.Events();
  // Without a locale the client reads the characters as Latin-1.
  EXPECT_EQ(TestClient::Typed(events), "Hello, World! 42 ~_\t\xe9\xdf");

  ASSERT_TRUE(backend_->Do(ctx_, {.action = "key", .key = "a", .modifiers = {"shift"}}, frame));
  ASSERT_TRUE(backend_->Do(ctx_, {.action = "key", .key = "Enter"}, frame));
  events = client_.Events();
  EXPECT_EQ(TestClient::Typed(events), "A\r");
  // The modifier was let go again.
  ASSERT_TRUE(backend_->Do(ctx_, {.action = "type", .text = "b"}, frame));
  events = client_.Events();
  EXPECT_EQ(TestClient::Typed(events), "b");
}

TEST_F(X11ScreenTest, TheProgramsOwnInputIsNotThePersons) {
  screen::Watcher watcher(*backend_, SystemClock());
  screen::Frame frame = screen::Fit(1920, 1080);
  // The server counts idle time in real time, so this test waits for real.
  std::this_thread::sleep_for(300ms);
  SystemTime before = watcher.LastHuman();  // the server's start counts as input
  ASSERT_TRUE(backend_->Do(ctx_, {.action = "click", .x = 10, .y = 10}, frame));
  ASSERT_TRUE(backend_->Do(ctx_, {.action = "type", .text = "abc"}, frame));
  EXPECT_EQ(watcher.LastHuman(), before);

  // The person moves the mouse a moment later, through a connection of their own.
  std::this_thread::sleep_for(200ms);
  XTestFakeMotionEvent(client_.display(), 0, 500, 500, CurrentTime);
  XSync(client_.display(), False);
  SystemTime seen = watcher.LastHuman();
  EXPECT_GT(seen, before);
  EXPECT_LE(seen, std::chrono::system_clock::now());
}

TEST_F(X11ScreenTest, PermissionsAreGranted) {
  EXPECT_EQ(backend_->Allowed(), (screen::Permissions{true, true, true, true}));
  backend_->Ask("screen");  // nothing to ask on this system
}

TEST_F(X11ScreenTest, ADisplayThatGoesAwayIsAnErrorNotACrash) {
  ASSERT_TRUE(backend_->Capture(ctx_));
  xvfb_.Stop();
  auto captured = backend_->Capture(ctx_);
  ASSERT_FALSE(captured);
  // Either the broken connection or the display that no longer opens.
  EXPECT_TRUE(captured.error().text() == "the display went away" ||
              captured.error().Is(screen::ErrUnsupported))
      << captured.error().text();
  auto again = backend_->Capture(ctx_);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(screen::ErrUnsupported)) << again.error().text();
  Status done = backend_->Do(ctx_, {.action = "key", .key = "a"}, screen::Fit(1920, 1080));
  EXPECT_TRUE(done.error().Is(screen::ErrUnsupported));
  EXPECT_LT(backend_->Activity().seconds_since_input, 0);
}

TEST_F(X11ScreenTest, TheLiveStreamReportsTheDisplayGoingAway) {
  auto clock = testing::ManualClock::Make();
  std::vector<std::string> states;
  int frames = 0;
  live::Streamer streamer({.capture = [&]() -> Result<screen::Shot> {
    auto captured = backend_->Capture(ctx_);
    if (!captured) return Fail(captured.error());
    return captured->shot;
  }});
  streamer.Set(Context::Background(clock), true, [&](const OrderedJson& message) -> Status {
    if (message["type"] == "frame") ++frames;
    if (message["type"] == "watching") states.push_back(message["state"].get<std::string>());
    return {};
  });
  clock->Advance(0s);
  clock->Advance(1s);
  xvfb_.Stop();
  clock->Advance(1s);
  clock->Advance(1s);
  EXPECT_EQ(frames, 2);
  EXPECT_EQ(states, (std::vector<std::string>{"on", "unavailable"}));
}

TEST(X11ScreenWithoutDisplayTest, EverythingIsUnsupported) {
  for (const char* name : {"", ":987"}) {
    SCOPED_TRACE(name);
    auto backend = X11Screen(name);
    auto captured = backend->Capture(Context::Background());
    ASSERT_FALSE(captured);
    EXPECT_TRUE(captured.error().Is(screen::ErrUnsupported));
    Status done =
        backend->Do(Context::Background(), {.action = "key", .key = "a"}, screen::Fit(100, 100));
    EXPECT_TRUE(done.error().Is(screen::ErrUnsupported));
    // Input that is refused anyway is refused before any display is needed.
    EXPECT_EQ(
        backend->Do(Context::Background(), {.action = "drag"}, screen::Fit(1, 1)).error().text(),
        "\"drag\" is not something Orvane can do with the mouse or keyboard");
  }
}

}  // namespace
}  // namespace orvane::platform
