// Key and modifier names that input actions may use.
#pragma once

#include <string>
#include <string_view>

namespace orvane::screen {

struct KeyCodeResult {
  int code = 0;  // the common virtual-key number (Enter 0x0D, A 0x41, F1 0x70, ...)
  bool known = false;
};

// Looks a key name up after trimming white space and lower-casing: the named keys, a single
// letter or digit, or f1 to f12 written without leading zeros.
KeyCodeResult KeyCode(std::string_view name);

// Whether `name`, lower-cased but not trimmed, names a modifier.
bool IsModifier(std::string_view name);

// White space trimmed at both ends (any Unicode space) and ASCII letters lower-cased.
std::string NormalKeyName(std::string_view name);

}  // namespace orvane::screen
