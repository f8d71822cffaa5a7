// What the system lets the program do with the screen and input.
#pragma once

#include "base/json.h"

namespace orvane::screen {

struct Permissions {
  bool screen = false;         // may capture the screen
  bool input = false;          // may post input events
  bool accessibility = false;  // is a trusted accessibility client
  bool post_event = false;     // may post input events (the same check as `input`)
  bool operator==(const Permissions&) const = default;
};

// {"screen", "input", "accessibility", "postEvent"}, every key always present.
OrderedJson ToJson(const Permissions& permissions);

}  // namespace orvane::screen
