// A JSON object split into its members without converting their values: the syntax of the whole
// is checked, and each value is kept as the text it was written as, so that a large answer's
// result can be handed on unchanged and without building it in memory a second time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::bridge::internal {

struct RawMember {
  std::string key;         // the key, escapes resolved
  std::string_view value;  // the value's JSON text, pointing into the input
};

// Containers nested deeper than this are refused, so reading never exhausts the stack.
inline constexpr int kMaxDepth = 512;

// The members of `text` in order, when it is exactly one JSON object (white space around it
// allowed); nothing otherwise. `text` must be valid UTF-8.
std::optional<std::vector<RawMember>> ScanObject(std::string_view text);

}  // namespace orvane::bridge::internal
