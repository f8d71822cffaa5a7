// The Linux screen backend: the X display captured straight into the encoder (shared memory
// when the display offers it), input through XTest, and the idle time of the screen saver
// extension for the person's last input.
#include <atomic>
#include <cmath>
#include <mutex>

#include "base/text.h"
#include "platform/internal/x11_display.h"
#include "platform/internal/x11_keys.h"
#include "platform/screen.h"
#include "screen/encoder.h"
#include "screen/errors.h"
#include "screen/geometry.h"

namespace orvane::platform {

namespace {

using namespace std::chrono_literals;
using screen::Captured;
using screen::Frame;
using screen::Input;

constexpr unsigned kLeftButton = 1, kRightButton = 3, kWheelUp = 4, kWheelDown = 5;
// Most programs scroll three lines a wheel step: two steps come close to the six lines that
// one scroll action moves elsewhere.
constexpr int kScrollSteps = 2;

const Error& DisplayLost() {
  static const Error error("the display went away");
  return error;
}

Result<screen::PixelFormat> FormatOf(const XImage& image) {
  if (image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.green_mask == 0xFF00) {
    if (image.red_mask == 0xFF0000 && image.blue_mask == 0xFF) return screen::PixelFormat::kBgrx;
    if (image.red_mask == 0xFF && image.blue_mask == 0xFF0000) return screen::PixelFormat::kRgbx;
  }
  return Failf("the display's pixel format ({} bits, masks {:x} {:x} {:x}) is not supported",
               image.bits_per_pixel, image.red_mask, image.green_mask, image.blue_mask);
}

class X11Backend final : public screen::Backend {
 public:
  X11Backend(std::string name, std::shared_ptr<Clock> clock)
      : name_(std::move(name)), clock_(clock ? std::move(clock) : SystemClock()) {}

  Result<Captured> Capture(const Context& ctx) override {
    std::lock_guard lock(mu_);
    auto x = Connect();
    if (!x) return Fail(x.error());
    XWindowAttributes root{};
    if (!XGetWindowAttributes((*x)->display(), (*x)->root(), &root) || (*x)->lost()) {
      return Fail(Lost());
    }
    Frame frame = screen::Fit(root.width, root.height);
    encoder_.Expect();
    XImage* image = (*x)->Grab(root.width, root.height);
    if (image == nullptr) {
      if ((*x)->lost()) return Fail(Lost());
      return Fail("the display could not be captured");
    }
    auto format = FormatOf(*image);
    if (!format) return Fail(format.error());
    screen::ImageView view{.pixels = reinterpret_cast<const uint8_t*>(image->data),
                           .width = image->width,
                           .height = image->height,
                           .stride = static_cast<size_t>(image->bytes_per_line),
                           .format = *format};
    auto shot = encoder_.Encode(view, frame);
    if (!shot) return Fail(shot.error());
    return Captured{std::move(*shot), frame};
  }

  Status Do(const Context& ctx, const Input& input, const Frame& frame) override {
    if (auto checked = screen::Check(input); !checked) return checked;
    {
      std::lock_guard lock(mu_);
      auto x = Connect();
      if (!x) return Fail(x.error());
      if (!(*x)->has_xtest()) return Fail("the display does not take synthetic input");
      (*x)->RefreshKeyboard();
    }
    MarkOwn();
    Status done = Perform(ctx, input, frame);
    {
      // Every event has reached the display before the mark, so none of them is taken for
      // the person's.
      std::lock_guard lock(mu_);
      if (display_) display_->Sync();
    }
    MarkOwn();
    return done;
  }

  screen::Permissions Allowed() override {
    return {.screen = true, .input = true, .accessibility = true, .post_event = true};
  }

  void Ask(std::string_view) override {}

  screen::InputActivity Activity() override {
    screen::InputActivity activity{.last_own = LastOwn()};
    std::lock_guard lock(mu_);
    auto x = Connect();
    if (!x) return activity;
    long idle = (*x)->IdleMilliseconds();
    if (idle >= 0) activity.seconds_since_input = idle / 1000.0;
    return activity;
  }

 private:
  // The open connection, opened again when it broke. Called under `mu_`.
  Result<X11Display*> Connect() {
    if (display_ && display_->lost()) display_.reset();
    if (!display_) {
      auto opened = X11Display::Open(name_);
      if (!opened) return Fail(opened.error());
      display_ = std::move(*opened);
    }
    return display_.get();
  }

  // Forgets a broken connection. Called under `mu_`.
  const Error& Lost() {
    display_.reset();
    return DisplayLost();
  }

  // Runs `events` on the connection and sends them on. Called without `mu_`.
  template <typename Fn>
  Status Send(Fn&& events) {
    std::lock_guard lock(mu_);
    if (!display_ || display_->lost()) return Fail(DisplayLost());
    Status sent = events(*display_);
    XFlush(display_->display());
    if (display_->lost()) return Fail(DisplayLost());
    return sent;
  }

  Status Perform(const Context& ctx, const Input& in, const Frame& frame) {
    const std::string& action = in.action;
    if (action == "move") return Move(in, frame);
    if (action == "click" || action == "right_click" || action == "double_click") {
      return Click(ctx, in, frame);
    }
    if (action == "type") return Type(ctx, in.text);
    if (action == "key") return Key(in);
    if (action == "scroll") return Scroll(in.direction);
    return {};
  }

  Status Move(const Input& in, const Frame& frame) {
    auto point = screen::Point(frame, *in.x, *in.y);
    if (!point) return Fail(point.error());
    int x = static_cast<int>(std::floor(point->x));
    int y = static_cast<int>(std::floor(point->y));
    return Send([&](X11Display& d) -> Status {
      XTestFakeMotionEvent(d.display(), DefaultScreen(d.display()), x, y, CurrentTime);
      return {};
    });
  }

  Status Click(const Context& ctx, const Input& in, const Frame& frame) {
    if (auto moved = Move(in, frame); !moved) return moved;
    if (auto waited = Wait(ctx, 30ms); !waited) return waited;
    unsigned button = in.action == "right_click" ? kRightButton : kLeftButton;
    int clicks = in.action == "double_click" ? 2 : 1;
    for (int n = 1; n <= clicks; ++n) {
      Status pressed = Send([&](X11Display& d) -> Status {
        XTestFakeButtonEvent(d.display(), button, True, CurrentTime);
        XTestFakeButtonEvent(d.display(), button, False, CurrentTime);
        return {};
      });
      if (!pressed) return pressed;
      if (auto waited = Wait(ctx, 60ms); !waited) return waited;
    }
    return {};
  }

  Status Type(const Context& ctx, std::string_view text) {
    while (!text.empty()) {
      DecodedRune r = DecodeRune(text);
      text.remove_prefix(std::max<size_t>(1, r.size));
      unsigned long keysym = X11KeysymOfCharacter(r.rune);
      Status typed = Send([&](X11Display& d) -> Status {
        auto key = d.KeyFor(keysym);
        if (!key) return Fail(key.error());
        return Press(d, key->code, key->shift);
      });
      if (!typed) return typed;
      if (auto waited = Wait(ctx, 4ms); !waited) return waited;
    }
    return {};
  }

  static Status Press(X11Display& d, KeyCode code, bool shift) {
    KeyCode shift_code = shift ? XKeysymToKeycode(d.display(), XK_Shift_L) : 0;
    if (shift && shift_code == 0) return Fail("the keyboard has no Shift key");
    if (shift) XTestFakeKeyEvent(d.display(), shift_code, True, CurrentTime);
    XTestFakeKeyEvent(d.display(), code, True, CurrentTime);
    XTestFakeKeyEvent(d.display(), code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(d.display(), shift_code, False, CurrentTime);
    return {};
  }

  Status Key(const Input& in) {
    return Send([&](X11Display& d) -> Status {
      unsigned long keysym = X11KeysymOfKey(in.key);
      if (keysym == 0) return Failf("unknown key {}", Quote(in.key));
      auto key = d.KeyFor(keysym);
      if (!key) return Fail(key.error());
      Status first;
      std::vector<KeyCode> held;
      for (const std::string& name : in.modifiers) {
        unsigned long modifier = X11KeysymOfModifier(name);
        KeyCode code = modifier != 0 ? XKeysymToKeycode(d.display(), modifier) : 0;
        if (code == 0) {
          first = Failf("unknown modifier {}", Quote(name));
          break;
        }
        XTestFakeKeyEvent(d.display(), code, True, CurrentTime);
        held.push_back(code);
      }
      if (first) {
        XTestFakeKeyEvent(d.display(), key->code, True, CurrentTime);
        XTestFakeKeyEvent(d.display(), key->code, False, CurrentTime);
      }
      for (auto it = held.rbegin(); it != held.rend(); ++it) {
        XTestFakeKeyEvent(d.display(), *it, False, CurrentTime);
      }
      return first;
    });
  }

  Status Scroll(std::string_view direction) {
    unsigned button = direction == "up" ? kWheelUp : kWheelDown;
    return Send([&](X11Display& d) -> Status {
      for (int step = 0; step < kScrollSteps; ++step) {
        XTestFakeButtonEvent(d.display(), button, True, CurrentTime);
        XTestFakeButtonEvent(d.display(), button, False, CurrentTime);
      }
      return {};
    });
  }

  static Status Wait(const Context& ctx, std::chrono::milliseconds pause) {
    if (ctx.Sleep(pause)) return {};
    return Fail(ctx.Err().value_or(ErrCanceled));
  }

  void MarkOwn() {
    last_own_ns_.store(clock_->Now().time_since_epoch() / 1ns, std::memory_order_relaxed);
  }
  SystemTime LastOwn() const {
    auto ns = std::chrono::nanoseconds(last_own_ns_.load(std::memory_order_relaxed));
    return SystemTime(std::chrono::duration_cast<SystemTime::duration>(ns));
  }

  const std::string name_;
  const std::shared_ptr<Clock> clock_;
  std::mutex mu_;  // guards the connection; never held while waiting between events
  std::unique_ptr<X11Display> display_;
  screen::Encoder encoder_;  // used under mu_
  std::atomic<int64_t> last_own_ns_{0};
};

}  // namespace

std::unique_ptr<screen::Backend> X11Screen(std::string display, std::shared_ptr<Clock> clock) {
  return std::make_unique<X11Backend>(std::move(display), std::move(clock));
}

}  // namespace orvane::platform
