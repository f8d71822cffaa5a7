// One mouse or keyboard action as the assistant asks for it, and the rules it must follow
// before anything is posted.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace orvane::screen {

inline constexpr std::array<std::string_view, 7> kActions{
    "click", "double_click", "right_click", "move", "type", "key", "scroll"};

// Most characters one "type" action may carry.
inline constexpr size_t kMaxTypeChars = 2000;

struct Input {
  std::string action;
  std::optional<int64_t> x;  // a point on the latest screenshot; absent and 0 differ
  std::optional<int64_t> y;
  std::string text;                    // for "type"
  std::string key;                     // for "key"
  std::vector<std::string> modifiers;  // held during "key"
  std::string direction;               // "up" or "down" for "scroll"
  bool operator==(const Input&) const = default;
};

// Reads a tool call's arguments: a JSON object whose keys match without regard to letter
// case, unknown keys ignored, missing keys left empty. "invalid arguments" when the text is not
// such an object or a key holds a value of the wrong type.
Result<Input> DecodeInput(std::string_view arguments);

// "action" always; the other keys only when set.
OrderedJson ToJson(const Input& input);

// Refuses actions that cannot be carried out, with a message for the assistant. The point's
// range is checked later, against the screenshot it refers to.
Status Check(const Input& input);

}  // namespace orvane::screen
