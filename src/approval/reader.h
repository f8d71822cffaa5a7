// A JSON reader for the canonical argument form. It checks the syntax of one value and records
// where each token lies in the input, so numbers keep their literal text and strings can be
// copied unchanged when nothing in them needs rewriting. Nothing is converted while reading.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvane::approval {

enum class JsonKind : uint8_t { kNull, kTrue, kFalse, kNumber, kString, kArray, kObject };

struct JsonNode {
  uint32_t start = 0;  // the token's text: a number's literal, a string's content inside its quotes
  uint32_t size = 0;   // length of that text; 0 for literals and containers
  uint32_t end = 0;    // index of the first node after this node's subtree
  JsonKind kind = JsonKind::kNull;
  // A string whose content stands for itself: no escapes and valid UTF-8.
  bool plain = false;
};

// One value's nodes in document order. A container's children follow it up to its `end`; an
// object's children alternate key (a string node) and value.
struct JsonTape {
  std::string_view input;
  std::vector<JsonNode> nodes;

  std::string_view Text(const JsonNode& node) const { return input.substr(node.start, node.size); }
};

// Containers nested deeper than this are refused, so that neither reading nor writing can
// exhaust the stack.
constexpr int kMaxJsonDepth = 1000;

// Reads exactly one value; white space may follow it, anything else fails with "trailing data".
// The tape refers to `input`, which must outlive it.
Result<JsonTape> ReadJson(std::string_view input);

// The text a string's content (as recorded by ReadJson) stands for: escapes resolved, a \u
// escape of a surrogate that is not the first half of a pair followed by its second half as
// U+FFFD, and each byte of invalid UTF-8 as U+FFFD. The result is valid UTF-8.
std::string UnescapeJsonString(std::string_view content);

// The number of bytes from the front of `text` that need no attention in a JSON string: ASCII
// from U+0020 up, other than the double quote and the backslash. Reads eight bytes at a time,
// since argument strings can be megabytes of base64.
size_t PlainAsciiPrefix(std::string_view text);

}  // namespace orvane::approval
