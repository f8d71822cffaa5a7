// A JSON reader for the canonical argument form. It checks the syntax of one value and records
// where each token lies in the input, so numbers keep their literal text and strings can be
// copied unchanged when nothing in them needs rewriting. Nothing is converted while reading.
#pragma once

#include <cstdint>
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

}  // namespace orvane::approval
