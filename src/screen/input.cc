/*
 * Turns a tool call's JSON arguments into an Input, writes an Input back as JSON, and checks that
 * its action can be carried out. DecodeInput parses without exceptions and routes each key through
 * ReadField to a typed reader that fails on a wrong type. Check then applies the action-specific
 * rules in order, so the first rule broken decides the message.
 */
#include "screen/input.h"

#include <algorithm>
#include <limits>

#include "base/text.h"
#include "screen/keys.h"

namespace orvane::screen {

namespace {

// A function-local static, so one Error is built on first use and returned for every failure.
const Error& InvalidArguments() {
  static const Error error("invalid arguments");
  return error;
}

// Null leaves `out` as it was. The unsigned check comes first because an unsigned value also
// counts as an integer; unsigned values above INT64_MAX, floats and strings fail.
bool ReadInteger(const OrderedJson& v, std::optional<int64_t>& out) {
  if (v.is_null()) return true;
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<int64_t>();
    return true;
  }
  if (v.is_number_unsigned() &&
      v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(v.get<uint64_t>());
    return true;
  }
  return false;
}

bool ReadString(const OrderedJson& v, std::string& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

// Unlike the other readers, null clears the list. Items are gathered locally, so a non-string item
// leaves `out` unchanged.
bool ReadStrings(const OrderedJson& v, std::vector<std::string>& out) {
  if (v.is_null()) {
    out.clear();
    return true;
  }
  if (!v.is_array()) return false;
  std::vector<std::string> list;
  for (const auto& item : v) {
    if (!item.is_string()) return false;
    list.push_back(item.get<std::string>());
  }
  out = std::move(list);
  return true;
}

// Fills the field named `key` (any letter case); unknown keys are skipped.
bool ReadField(Input& in, std::string_view key, const OrderedJson& v) {
  // Two keys that differ only in case fill the same field, the one read last winning.
  std::string name = ToLowerAscii(key);
  if (name == "action") return ReadString(v, in.action);
  if (name == "x") return ReadInteger(v, in.x);
  if (name == "y") return ReadInteger(v, in.y);
  if (name == "text") return ReadString(v, in.text);
  if (name == "key") return ReadString(v, in.key);
  if (name == "modifiers") return ReadStrings(v, in.modifiers);
  if (name == "direction") return ReadString(v, in.direction);
  return true;
}

size_t CountChars(std::string_view text) {
  size_t n = 0;
  while (!text.empty()) {
    // Steps at least one byte, so a size of 0 from DecodeRune cannot stall the loop; each step
    // counts as one character.
    text.remove_prefix(std::max<size_t>(1, DecodeRune(text).size));
    ++n;
  }
  return n;
}

bool NeedsPoint(std::string_view action) {
  return action == "move" || action == "click" || action == "right_click" ||
         action == "double_click";
}

}  // namespace

Result<Input> DecodeInput(std::string_view arguments) {
  // With exceptions off, malformed text yields a discarded value instead of throwing.
  OrderedJson doc = OrderedJson::parse(arguments, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return Fail(InvalidArguments());
  Input in;
  // A bare null yields an empty Input, which Check then refuses for its empty action.
  if (doc.is_null()) return in;
  if (!doc.is_object()) return Fail(InvalidArguments());
  for (const auto& [key, value] : doc.items()) {
    if (!ReadField(in, key, value)) return Fail(InvalidArguments());
  }
  return in;
}

OrderedJson ToJson(const Input& input) {
  OrderedJson out = OrderedJson::object();
  out["action"] = input.action;
  // A coordinate of 0 is still written; only an absent one is left out.
  if (input.x) out["x"] = *input.x;
  if (input.y) out["y"] = *input.y;
  if (!input.text.empty()) out["text"] = input.text;
  if (!input.key.empty()) out["key"] = input.key;
  if (!input.modifiers.empty()) out["modifiers"] = input.modifiers;
  if (!input.direction.empty()) out["direction"] = input.direction;
  return out;
}

Status Check(const Input& input) {
  const std::string& action = input.action;
  // Actions compare case-sensitively, unlike the keys they came under.
  if (std::find(kActions.begin(), kActions.end(), action) == kActions.end()) {
    return Failf("{} is not something Orvane can do with the mouse or keyboard", Quote(action));
  }
  if (action == "key") {
    if (!KeyCode(input.key).known) return Failf("unknown key {}", Quote(input.key));
    for (const std::string& modifier : input.modifiers) {
      if (!IsModifier(modifier)) return Failf("unknown modifier {}", Quote(modifier));
    }
  }
  if (action == "type") {
    size_t chars = CountChars(input.text);
    // Counts characters, not bytes, so an empty text fails and multibyte characters each count
    // once.
    if (chars < 1 || chars > kMaxTypeChars) return Fail("type takes 1 to 2000 characters");
  }
  if (action == "scroll" && input.direction != "up" && input.direction != "down") {
    return Fail("scroll direction is up or down");
  }
  // Only presence is checked here, so a negative coordinate passes this rule.
  if (NeedsPoint(action) && (!input.x || !input.y)) {
    return Fail("give x and y on the latest screenshot");
  }
  return {};
}

}  // namespace orvane::screen
