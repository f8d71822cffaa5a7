// JSON as this program writes it. nlohmann::json holds the records; this encoder decides the
// bytes: keys in the object's own order (sorted for `json`, insertion order for
// `ordered_json`), invalid UTF-8 written as U+FFFD, and optionally <, > and & escaped.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace orvane {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct JsonStyle {
  int indent = 0;  // 0: compact, no spaces between tokens
  bool escape_html = false;
};

std::string EncodeJson(const Json& value, JsonStyle style = {});
std::string EncodeJson(const OrderedJson& value, JsonStyle style = {});

// Appends `text` as a JSON string literal.
void AppendJsonString(std::string& out, std::string_view text, bool escape_html);

}  // namespace orvane
