#include "platform/internal/x11_keys.h"

#include <array>
#include <utility>

#include "base/text.h"
#include "platform/internal/x11.h"
#include "screen/keys.h"

namespace orvane::platform {

namespace {

constexpr std::array<std::pair<std::string_view, unsigned long>, 14> kNamedKeys{{
    {"enter", XK_Return},
    {"tab", XK_Tab},
    {"escape", XK_Escape},
    {"backspace", XK_BackSpace},
    {"delete", XK_Delete},
    {"arrowup", XK_Up},
    {"arrowdown", XK_Down},
    {"arrowleft", XK_Left},
    {"arrowright", XK_Right},
    {"home", XK_Home},
    {"end", XK_End},
    {"pageup", XK_Prior},
    {"pagedown", XK_Next},
    {"space", XK_space},
}};

constexpr std::array<std::pair<std::string_view, unsigned long>, 9> kModifiers{{
    {"shift", XK_Shift_L},
    {"ctrl", XK_Control_L},
    {"control", XK_Control_L},
    {"alt", XK_Alt_L},
    {"option", XK_Alt_L},
    {"win", XK_Super_L},
    {"meta", XK_Super_L},
    {"cmd", XK_Super_L},
    {"command", XK_Super_L},
}};

}  // namespace

unsigned long X11KeysymOfKey(std::string_view name) {
  std::string key = screen::NormalKeyName(name);
  for (const auto& [named, keysym] : kNamedKeys) {
    if (key == named) return keysym;
  }
  if (key.size() == 1 && ((key[0] >= 'a' && key[0] <= 'z') || (key[0] >= '0' && key[0] <= '9'))) {
    return static_cast<unsigned char>(key[0]);  // XK_a.., XK_0.. equal their ASCII codes
  }
  auto code = screen::KeyCode(key);
  if (code.known && code.code >= 0x70 && code.code <= 0x7B) return XK_F1 + (code.code - 0x70);
  return 0;
}

unsigned long X11KeysymOfModifier(std::string_view name) {
  std::string lower = ToLowerAscii(name);
  for (const auto& [named, keysym] : kModifiers) {
    if (lower == named) return keysym;
  }
  return 0;
}

unsigned long X11KeysymOfCharacter(char32_t c) {
  if (c == U'\t') return XK_Tab;
  if (c == U'\n' || c == U'\r') return XK_Return;
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
  return 0x01000000 | c;
}

}  // namespace orvane::platform
