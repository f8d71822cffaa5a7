// A small JSON reader that keeps each member's value as the exact text it was received in, so
// that raw values (a call's arguments, an approval) travel on byte for byte. It accepts what
// the relay may send: any bytes from U+0020 up inside strings, nesting of any depth (read
// without recursion).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvane::relay {

enum class JsonType { kNull, kBool, kNumber, kString, kArray, kObject };

struct JsonMember {
  std::string key;         // escapes resolved
  std::string_view value;  // the value's text, without surrounding white space
  JsonType type = JsonType::kNull;
};

// The members of the one JSON object that makes up `text` (white space around it allowed), in
// the order received. Fails when `text` is not exactly one well-formed object.
Result<std::vector<JsonMember>> ReadObject(std::string_view text);

// The text a JSON string literal (with its quotes, as ReadObject gives it) stands for.
std::string StringValue(std::string_view literal);

}  // namespace orvane::relay
