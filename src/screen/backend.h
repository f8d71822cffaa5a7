// The system side of screen control: one implementation per operating system (in platform/),
// and fakes in tests. Callers hold a Backend and never know which system is behind it.
#pragma once

#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "screen/input.h"
#include "screen/permissions.h"
#include "screen/shot.h"

namespace orvane::screen {

struct Captured {
  Shot shot;
  Frame frame;
};

// What the system knows about recent input, for telling the person's apart from the program's.
struct InputActivity {
  // Seconds since the last input event of any kind, the program's own included; negative or
  // not finite when the system cannot tell.
  double seconds_since_input = -1;
  // When the program last posted input of its own; the zero time when never.
  SystemTime last_own{};
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Takes a screenshot of the main display, downscaled and encoded, with its geometry.
  virtual Result<Captured> Capture(const Context& ctx) = 0;

  // Checks `input` and carries it out against the screenshot geometry `frame`. Waits between
  // events end early when `ctx` ends.
  virtual Status Do(const Context& ctx, const Input& input, const Frame& frame) = 0;

  virtual Permissions Allowed() = 0;

  // Asks the system to grant "screen" or "input"; anything else is ignored.
  virtual void Ask(std::string_view what) = 0;

  virtual InputActivity Activity() = 0;
};

}  // namespace orvane::screen
