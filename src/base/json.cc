/*
 * Writes JSON text by walking nlohmann values directly: strings and containers are written here,
 * while null, booleans and numbers are left to nlohmann's dump. One template serves both sorted
 * and insertion-ordered objects, and indentation comes from a newline helper keyed on nesting
 * depth.
 */
#include "base/json.h"

#include <fmt/format.h>

#include "base/text.h"

namespace orvane {

// Decodes one rune at a time; a one-byte U+FFFD result means an invalid byte, since a real U+FFFD
// takes three bytes in UTF-8.
void AppendJsonString(std::string& out, std::string_view s, bool escape_html) {
  out += '"';
  while (!s.empty()) {
    auto [rune, size] = DecodeRune(s);
    if (rune == kReplacementChar && size == 1) {
      out += "\\ufffd";
    } else if (rune == '"' || rune == '\\') {
      out += '\\';
      out += static_cast<char>(rune);
    } else if (rune == '\n') {
      out += "\\n";
    } else if (rune == '\r') {
      out += "\\r";
    } else if (rune == '\t') {
      out += "\\t";
    } else if (rune < 0x20 || (escape_html && (rune == '<' || rune == '>' || rune == '&')) ||
               rune == 0x2028 || rune == 0x2029) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(rune));
    } else {
      // Any other rune is copied as its original bytes.
      out.append(s.substr(0, size));
    }
    s.remove_prefix(size);
  }
  out += '"';
}

namespace {

template <typename J>
void Encode(std::string& out, const J& v, const JsonStyle& style, int depth) {
  // With indent 2 at depth 1 this starts a line with two spaces; compact output adds nothing.
  auto newline = [&](int level) {
    if (style.indent == 0) return;
    out += '\n';
    out.append(static_cast<size_t>(level * style.indent), ' ');
  };
  switch (v.type()) {
    case nlohmann::json::value_t::string:
      AppendJsonString(out, v.template get_ref<const std::string&>(), style.escape_html);
      return;
    case nlohmann::json::value_t::array: {
      // Empty containers stay on one line even when indenting.
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        Encode(out, item, style, depth + 1);
      }
      newline(depth);
      out += ']';
      return;
    }
    case nlohmann::json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        AppendJsonString(out, key, style.escape_html);
        out += style.indent ? ": " : ":";
        Encode(out, item, style, depth + 1);
      }
      newline(depth);
      out += '}';
      return;
    }
    default:
      // null, booleans and numbers: nlohmann writes them as JSON does.
      out += v.dump();
  }
}

}  // namespace

std::string EncodeJson(const Json& value, JsonStyle style) {
  std::string out;
  Encode(out, value, style, 0);
  return out;
}

std::string EncodeJson(const OrderedJson& value, JsonStyle style) {
  std::string out;
  Encode(out, value, style, 0);
  return out;
}

}  // namespace orvane
