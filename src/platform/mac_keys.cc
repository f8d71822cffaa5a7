#include "platform/internal/mac_keys.h"

#include <array>
#include <utility>

#include "base/text.h"
#include "screen/keys.h"

namespace orvane::platform {

namespace {

constexpr std::array<std::pair<std::string_view, uint16_t>, 26> kNamedKeys{{
    {"enter", 36},      {"tab", 48},       {"space", 49},      {"backspace", 51},
    {"escape", 53},     {"delete", 117},   {"home", 115},      {"end", 119},
    {"pageup", 116},    {"pagedown", 121}, {"arrowleft", 123}, {"arrowright", 124},
    {"arrowdown", 125}, {"arrowup", 126},  {"f1", 122},        {"f2", 120},
    {"f3", 99},         {"f4", 118},       {"f5", 96},         {"f6", 97},
    {"f7", 98},         {"f8", 100},       {"f9", 101},        {"f10", 109},
    {"f11", 103},       {"f12", 111},
}};

constexpr std::array<std::pair<char, uint16_t>, 36> kCharKeys{{
    {'a', 0},  {'s', 1},  {'d', 2},  {'f', 3},  {'h', 4},  {'g', 5},  {'z', 6},  {'x', 7},
    {'c', 8},  {'v', 9},  {'b', 11}, {'q', 12}, {'w', 13}, {'e', 14}, {'r', 15}, {'y', 16},
    {'t', 17}, {'o', 31}, {'u', 32}, {'i', 34}, {'p', 35}, {'l', 37}, {'j', 38}, {'k', 40},
    {'n', 45}, {'m', 46}, {'1', 18}, {'2', 19}, {'3', 20}, {'4', 21}, {'6', 22}, {'5', 23},
    {'9', 25}, {'7', 26}, {'8', 28}, {'0', 29},
}};

struct ModifierEntry {
  std::string_view name;
  MacModifier modifier;
};
constexpr std::array<ModifierEntry, 9> kModifiers{{
    {"shift", {56, 0x20000}},
    {"ctrl", {59, 0x40000}},
    {"control", {59, 0x40000}},
    {"alt", {58, 0x80000}},
    {"option", {58, 0x80000}},
    {"win", {55, 0x100000}},
    {"meta", {55, 0x100000}},
    {"cmd", {55, 0x100000}},
    {"command", {55, 0x100000}},
}};

}  // namespace

Result<MacKey> MacKeyOf(std::string_view name) {
  std::string key = screen::NormalKeyName(name);
  for (const auto& [named, code] : kNamedKeys) {
    if (key == named) return MacKey{code, 0};
  }
  if (key.size() == 1) {
    for (const auto& [c, code] : kCharKeys) {
      if (key[0] == c) return MacKey{code, static_cast<char32_t>(c)};
    }
  }
  return Failf("unknown key {}", Quote(name));
}

Result<MacModifier> MacModifierOf(std::string_view name) {
  std::string lower = ToLowerAscii(name);
  for (const auto& entry : kModifiers) {
    if (lower == entry.name) return entry.modifier;
  }
  return Failf("unknown modifier {}", Quote(name));
}

}  // namespace orvane::platform
