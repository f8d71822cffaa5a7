// The screen as the policy needs it: screenshots, one input action at a time, and when the
// person last used the mouse or keyboard. The desktop application supplies the real screen.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "screen/errors.h"

namespace orvane::policy {

// An encoded screenshot, as the assistant receives it.
struct Shot {
  std::string image;  // JPEG in standard base64 with padding
  std::string mime;
  int width = 0;
  int height = 0;
  bool operator==(const Shot&) const = default;
};
OrderedJson ToJson(const Shot& shot);

// How a screenshot's pixels map to the screen. A zero width means no screenshot.
struct Frame {
  int real_w = 0;
  int real_h = 0;
  int w = 0;
  int h = 0;
  bool operator==(const Frame&) const = default;
};

// One mouse or keyboard action, as the "input" tool's arguments give it.
struct Input {
  std::string action;
  std::optional<int64_t> x;
  std::optional<int64_t> y;
  std::string text;
  std::string key;
  std::vector<std::string> modifiers;
  std::string direction;
  bool operator==(const Input&) const = default;
};
Result<Input> InputFromArgs(std::string_view raw);

class Screen {
 public:
  virtual ~Screen() = default;
  struct Captured {
    Shot shot;
    Frame frame;
  };
  virtual Result<Captured> Capture() = 0;
  // Whether the action is one that can be done (names, keys, lengths), before any screenshot.
  virtual Status Check(const Input& input) = 0;
  virtual Status Do(const Input& input, const Frame& frame) = 0;
  virtual SystemTime LastHuman() = 0;
  // The permission state to record with `error` when it is one of the screen's permission
  // errors; nothing for any other error.
  virtual std::optional<Json> PermissionsFor(const Error& error) = 0;
};

// Screen tools on a computer without a screen backend: the screen module's own error, so that
// a backend's answer and the policy's own compare alike.
inline const Error& ErrScreenUnsupported = screen::ErrUnsupported;

// The person used the mouse or keyboard since the assistant last looked or acted.
inline const Error ErrHeld{
    Error::kSentinel,
    "the person is using the computer: screen control paused for them; if they pressed "
    "Continue, take a new screenshot before the next step, otherwise ask them to press Continue "
    "on the orb when they are done"};

}  // namespace orvane::policy
