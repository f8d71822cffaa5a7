// macOS virtual key codes (US layout positions) and modifier flags for key names.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace orvane::platform {

struct MacKey {
  uint16_t code = 0;
  char32_t character = 0;  // the letter or digit the key types; 0 for named keys
};
// Trims and lower-cases `name`; "unknown key %q" (the name as written) when there is no such key.
Result<MacKey> MacKeyOf(std::string_view name);

struct MacModifier {
  uint16_t code = 0;
  uint64_t flag = 0;  // the event flag held while it is down
};
// Lower-cases `name` (no trimming); "unknown modifier %q" when there is no such modifier.
Result<MacModifier> MacModifierOf(std::string_view name);

}  // namespace orvane::platform
