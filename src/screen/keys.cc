#include "screen/keys.h"

#include <array>
#include <utility>

#include "base/text.h"

namespace orvane::screen {

namespace {

constexpr std::array<std::pair<std::string_view, int>, 14> kNamedKeys{{
    {"enter", 0x0D},
    {"tab", 0x09},
    {"escape", 0x1B},
    {"backspace", 0x08},
    {"delete", 0x2E},
    {"arrowup", 0x26},
    {"arrowdown", 0x28},
    {"arrowleft", 0x25},
    {"arrowright", 0x27},
    {"home", 0x24},
    {"end", 0x23},
    {"pageup", 0x21},
    {"pagedown", 0x22},
    {"space", 0x20},
}};

constexpr std::array<std::string_view, 9> kModifiers{"shift", "ctrl", "control", "alt",    "option",
                                                     "win",   "meta", "cmd",     "command"};

// f1 to f12: "f" and a number from 1 to 12 without leading zeros.
int FunctionKeyNumber(std::string_view name) {
  if (name.size() < 2 || name.size() > 3 || name[0] != 'f' || name[1] == '0') return 0;
  int n = 0;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n <= 12 ? n : 0;
}

}  // namespace

std::string NormalKeyName(std::string_view name) { return ToLowerAscii(TrimSpace(name)); }

KeyCodeResult KeyCode(std::string_view name) {
  std::string key = NormalKeyName(name);
  for (const auto& [named, code] : kNamedKeys) {
    if (key == named) return {code, true};
  }
  if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') return {'A' + (key[0] - 'a'), true};
  if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return {key[0], true};
  if (int n = FunctionKeyNumber(key); n > 0) return {0x70 + n - 1, true};
  return {};
}

bool IsModifier(std::string_view name) {
  std::string lower = ToLowerAscii(name);
  for (std::string_view m : kModifiers) {
    if (lower == m) return true;
  }
  return false;
}

}  // namespace orvane::screen
