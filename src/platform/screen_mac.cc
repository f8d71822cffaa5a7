// The macOS screen backend: CoreGraphics events tagged as the program's own, screenshots
// through /usr/sbin/screencapture, and the screen-recording and accessibility permissions.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <vector>

#include "base/file.h"
#include "base/process.h"
#include "base/text.h"
#include "platform/internal/mac_keys.h"
#include "platform/internal/mac_system.h"
#include "platform/screen.h"
#include "screen/encode.h"
#include "screen/errors.h"
#include "screen/geometry.h"

namespace orvane::platform {

namespace {

using namespace std::chrono_literals;
using screen::Captured;
using screen::Frame;
using screen::Input;

// Event types, fields and places of the CoreGraphics event API.
constexpr uint32_t kMouseMoved = 5;
constexpr uint32_t kLeftDown = 1, kLeftUp = 2, kRightDown = 3, kRightUp = 4;
constexpr uint32_t kLeftButton = 0, kRightButton = 1;
constexpr uint32_t kClickStateField = 1;
constexpr uint32_t kUserDataField = 42;
constexpr int32_t kPrivateState = -1;
constexpr int32_t kHidSystemState = 1;
constexpr uint32_t kAnyInputEvent = ~0u;
constexpr uint32_t kHidEventTap = 0;
constexpr uint32_t kLineUnits = 1;
constexpr int32_t kScrollLines = 6;
constexpr uint16_t kTabKey = 48, kReturnKey = 36;

// "ORVN", the first letter in the most significant byte: marks the events the program posts so
// that they are told apart from the person's.
constexpr int64_t kOwnEventTag = ('O' << 24) | ('R' << 16) | ('V' << 8) | 'N';

constexpr size_t kMaxScreenshotBytes = 256u << 20;
constexpr size_t kMaxCaptureOutput = 4096;

const Error& NotTaken() {
  static const Error error("macOS did not take the input");
  return error;
}

// Removes the file when the scope ends, on every path.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
  ~RemoveOnExit() { ::unlink(path_.c_str()); }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  std::string path_;
};

class MacScreenImpl : public screen::Backend {
 public:
  explicit MacScreenImpl(MacScreenOptions options) : options_(std::move(options)) {
    if (!options_.clock) options_.clock = SystemClock();
  }

  Result<Captured> Capture(const Context& ctx) override {
    const MacSystem& cg = System();
    if (cg.load_error) return Fail(*cg.load_error);
    if (!cg.CGPreflightScreenCaptureAccess()) {
      cg.CGRequestScreenCaptureAccess();
      return Fail(screen::ErrScreenPermission);
    }
    CGRect bounds = cg.CGDisplayBounds(cg.CGMainDisplayID());
    Frame frame = screen::Fit(static_cast<int>(std::round(bounds.size.width)),
                              static_cast<int>(std::round(bounds.size.height)));
    auto path = CreateTempFile();
    if (!path) return Fail(path.error());
    RemoveOnExit remove(*path);
    if (auto taken = RunScreencapture(ctx, *path); !taken) return Fail(taken.error());
    auto jpeg = ReadFile(*path, kMaxScreenshotBytes);
    if (!jpeg) return Fail(jpeg.error());
    auto image = screen::DecodeJpeg(*jpeg);
    if (!image) return Fail(image.error().Wrap("macOS could not take a screenshot"));
    auto shot = screen::Encode(image->View(), frame);
    if (!shot) return Fail(shot.error());
    return Captured{std::move(*shot), frame};
  }

  Status Do(const Context& ctx, const Input& input, const Frame& frame) override {
    if (auto checked = screen::Check(input); !checked) return checked;
    const MacSystem& cg = System();
    if (cg.load_error) return Fail(*cg.load_error);
    if (!cg.CGPreflightPostEventAccess()) {
      if (cg.ax && cg.AXIsProcessTrusted()) return Fail(screen::ErrInputReopen);
      AskInput(cg);
      return Fail(screen::ErrInputPermission);
    }
    CFRef source = cg.CGEventSourceCreate(kPrivateState);
    if (source == nullptr) return Fail(NotTaken());
    MarkOwn();
    Status done = Perform(cg, source, ctx, input, frame);
    cg.CFRelease(source);
    MarkOwn();
    return done;
  }

  screen::Permissions Allowed() override {
    const MacSystem& cg = System();
    if (cg.load_error) return {};
    bool post = cg.CGPreflightPostEventAccess();
    return {.screen = cg.CGPreflightScreenCaptureAccess(),
            .input = post,
            .accessibility = cg.ax && cg.AXIsProcessTrusted(),
            .post_event = post};
  }

  void Ask(std::string_view what) override {
    const MacSystem& cg = System();
    if (cg.load_error) return;
    if (what == "screen") {
      cg.CGRequestScreenCaptureAccess();
    } else if (what == "input") {
      AskInput(cg);
    }
  }

  screen::InputActivity Activity() override {
    const MacSystem& cg = System();
    screen::InputActivity activity{.last_own = LastOwn()};
    if (!cg.load_error) {
      activity.seconds_since_input =
          cg.CGEventSourceSecondsSinceLastEventType(kHidSystemState, kAnyInputEvent);
    }
    return activity;
  }

 private:
  const MacSystem& System() {
    std::call_once(loaded_, [&] { system_ = LoadMacSystem(options_.frameworks); });
    return system_;
  }

  // The accessibility prompt when it can be shown, else the event-posting request.
  static void AskInput(const MacSystem& cg) {
    if (cg.ax) {
      const void* keys[] = {cg.kAXTrustedCheckOptionPrompt};
      const void* values[] = {cg.kCFBooleanTrue};
      CFRef options =
          cg.CFDictionaryCreate(nullptr, keys, values, 1, cg.kCFTypeDictionaryKeyCallBacks,
                                cg.kCFTypeDictionaryValueCallBacks);
      if (options != nullptr) {
        cg.AXIsProcessTrustedWithOptions(options);
        cg.CFRelease(options);
        return;
      }
    }
    cg.CGRequestPostEventAccess();
  }

  void MarkOwn() {
    last_own_ns_.store(options_.clock->Now().time_since_epoch() / 1ns, std::memory_order_relaxed);
  }
  SystemTime LastOwn() const {
    auto ns = std::chrono::nanoseconds(last_own_ns_.load(std::memory_order_relaxed));
    return SystemTime(std::chrono::duration_cast<SystemTime::duration>(ns));
  }

  Result<std::string> CreateTempFile() const {
    fs::path dir = options_.temp_dir;
    if (dir.empty()) {
      std::error_code ec;
      dir = fs::temp_directory_path(ec);
      if (ec) dir = "/tmp";
    }
    std::string pattern = (dir / "orvane-screen-XXXXXX.jpg").string();
    int fd = ::mkstemps(pattern.data(), 4);
    if (fd < 0) return Fail(ErrnoError("create", pattern, errno));
    ::close(fd);
    return pattern;
  }

  Status RunScreencapture(const Context& ctx, const std::string& path) const {
    TailBuffer output(kMaxCaptureOutput);
    ProcessOptions run{.args = {options_.screencapture, "-x", "-m", "-t", "jpg", path},
                       .out = output.Sink(),
                       .merge_stderr = true,
                       .timeout = options_.capture_timeout};
    auto result = RunProcess(ctx, run);
    if (!result) return Fail(result.error().Wrap("macOS could not take a screenshot"));
    if (result->canceled && ctx.Err()) return Fail(*ctx.Err());
    if (result->exit_code == 0 && !result->timed_out) return {};
    std::string said(TrimSpace(output.Text()));
    if (said.empty()) said = Unexplained(*result);
    return Failf("macOS could not take a screenshot: {}", said);
  }

  // What to say about a failed screencapture that printed nothing.
  std::string Unexplained(const ProcessResult& result) const {
    if (result.timed_out) {
      return fmt::format("it did not finish within {} seconds",
                         options_.capture_timeout.count() / 1000.0);
    }
    if (result.signal != 0) return fmt::format("it was ended by signal {}", result.signal);
    return fmt::format("it exited with status {}", result.exit_code);
  }

  Status Perform(const MacSystem& cg, CFRef source, const Context& ctx, const Input& in,
                 const Frame& frame) {
    const std::string& action = in.action;
    if (action == "move") {
      auto moved = Move(cg, source, in, frame);
      if (!moved) return Fail(moved.error());
      return {};
    }
    if (action == "click" || action == "right_click" || action == "double_click") {
      return Click(cg, source, ctx, in, frame);
    }
    if (action == "type") return Type(cg, source, ctx, in.text);
    if (action == "key") return Key(cg, source, in);
    if (action == "scroll") return Scroll(cg, source, in.direction);
    return {};
  }

  Result<CGPoint> Move(const MacSystem& cg, CFRef source, const Input& in, const Frame& frame) {
    auto point = screen::Point(frame, *in.x, *in.y);
    if (!point) return Fail(point.error());
    CGPoint at{point->x, point->y};
    if (auto posted = PostMouse(cg, source, kMouseMoved, at, kLeftButton, 0); !posted) {
      return Fail(posted.error());
    }
    return at;
  }

  Status Click(const MacSystem& cg, CFRef source, const Context& ctx, const Input& in,
               const Frame& frame) {
    auto at = Move(cg, source, in, frame);
    if (!at) return Fail(at.error());
    if (auto waited = Wait(ctx, 30ms); !waited) return waited;
    bool right = in.action == "right_click";
    uint32_t down = right ? kRightDown : kLeftDown;
    uint32_t up = right ? kRightUp : kLeftUp;
    uint32_t button = right ? kRightButton : kLeftButton;
    int clicks = in.action == "double_click" ? 2 : 1;
    for (int n = 1; n <= clicks; ++n) {
      if (auto s = PostMouse(cg, source, down, *at, button, n); !s) return s;
      if (auto s = PostMouse(cg, source, up, *at, button, n); !s) return s;
      if (auto waited = Wait(ctx, 60ms); !waited) return waited;
    }
    return {};
  }

  Status Type(const MacSystem& cg, CFRef source, const Context& ctx, std::string_view text) {
    while (!text.empty()) {
      DecodedRune r = DecodeRune(text);
      text.remove_prefix(std::max<size_t>(1, r.size));
      uint16_t code = 0;
      char32_t character = r.rune;
      if (r.rune == U'\t') {
        code = kTabKey;
        character = 0;
      } else if (r.rune == U'\n' || r.rune == U'\r') {
        code = kReturnKey;
        character = 0;
      }
      if (auto s = PostKey(cg, source, code, true, 0, character); !s) return s;
      if (auto s = PostKey(cg, source, code, false, 0, character); !s) return s;
      if (auto waited = Wait(ctx, 4ms); !waited) return waited;
    }
    return {};
  }

  Status Key(const MacSystem& cg, CFRef source, const Input& in) {
    auto key = MacKeyOf(in.key);
    if (!key) return Fail(key.error());
    Status first;
    uint64_t flags = 0;
    std::vector<MacModifier> held;
    for (const std::string& name : in.modifiers) {
      auto modifier = MacModifierOf(name);
      if (!modifier) {
        first = Fail(modifier.error());
        break;
      }
      flags |= modifier->flag;
      first = PostKey(cg, source, modifier->code, true, flags, 0);
      if (!first) break;
      held.push_back(*modifier);
    }
    if (first) first = PostKey(cg, source, key->code, true, flags, key->character);
    if (first) first = PostKey(cg, source, key->code, false, flags, key->character);
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
      flags &= ~it->flag;
      Status released = PostKey(cg, source, it->code, false, flags, 0);
      if (first && !released) first = released;
    }
    return first;
  }

  Status Scroll(const MacSystem& cg, CFRef source, std::string_view direction) {
    int32_t delta = direction == "up" ? kScrollLines : -kScrollLines;
    CFRef event = cg.CGEventCreateScrollWheelEvent2(source, kLineUnits, 1, delta, 0, 0);
    return Post(cg, event);
  }

  Status PostMouse(const MacSystem& cg, CFRef source, uint32_t type, CGPoint at, uint32_t button,
                   int click_state) {
    CFRef event = cg.CGEventCreateMouseEvent(source, type, at, button);
    if (event != nullptr && click_state >= 1) {
      cg.CGEventSetIntegerValueField(event, kClickStateField, click_state);
    }
    return Post(cg, event);
  }

  Status PostKey(const MacSystem& cg, CFRef source, uint16_t code, bool down, uint64_t flags,
                 char32_t character) {
    CFRef event = cg.CGEventCreateKeyboardEvent(source, code, down);
    if (event != nullptr) {
      cg.CGEventSetFlags(event, flags);
      if (character != 0) {
        uint16_t units[2];
        unsigned long length = 1;
        if (character < 0x10000) {
          units[0] = static_cast<uint16_t>(character);
        } else {
          char32_t c = character - 0x10000;
          units[0] = static_cast<uint16_t>(0xD800 + (c >> 10));
          units[1] = static_cast<uint16_t>(0xDC00 + (c & 0x3FF));
          length = 2;
        }
        cg.CGEventKeyboardSetUnicodeString(event, length, units);
      }
    }
    return Post(cg, event);
  }

  // Tags the event as the program's own, posts it and releases it.
  static Status Post(const MacSystem& cg, CFRef event) {
    if (event == nullptr) return Fail(NotTaken());
    cg.CGEventSetIntegerValueField(event, kUserDataField, kOwnEventTag);
    cg.CGEventPost(kHidEventTap, event);
    cg.CFRelease(event);
    return {};
  }

  static Status Wait(const Context& ctx, std::chrono::milliseconds pause) {
    if (ctx.Sleep(pause)) return {};
    return Fail(ctx.Err().value_or(ErrCanceled));
  }

  MacScreenOptions options_;
  std::once_flag loaded_;
  MacSystem system_;
  std::atomic<int64_t> last_own_ns_{0};
};

}  // namespace

std::unique_ptr<screen::Backend> MacScreen(MacScreenOptions options) {
  return std::make_unique<MacScreenImpl>(std::move(options));
}

}  // namespace orvane::platform
