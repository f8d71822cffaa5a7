#include "approval/internal/json_string.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

#include "base/text.h"

namespace orvane::approval {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hexadecimal digits at the front of `text`, or -1.
int32_t Hex4(std::string_view text) {
  if (text.size() < 4) return -1;
  int32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    int d = HexValue(text[i]);
    if (d < 0) return -1;
    v = v << 4 | d;
  }
  return v;
}

// One character in canonical form. Only those below U+0020, the quote and the backslash are
// escaped.
void AppendCanonicalChar(std::string& out, char32_t c) {
  switch (c) {
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    default:
      if (c < 0x20) {
        out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
      } else {
        AppendUtf8(out, c);
      }
  }
}

// Copies the non-ASCII character at the front of `s`, or U+FFFD for an invalid byte; returns
// the bytes read.
size_t AppendNonAscii(std::string& out, std::string_view s) {
  DecodedRune r = DecodeRune(s);
  if (r.rune == kReplacementChar && r.size == 1) {
    AppendUtf8(out, kReplacementChar);
  } else {
    out.append(s.substr(0, r.size));
  }
  return r.size;
}

// Reads the escape at the front of `s` (a backslash) into `c`; returns the bytes read.
size_t ReadEscape(std::string_view s, char32_t& c) {
  if (s.size() < 2) {  // not produced by the reader
    c = kReplacementChar;
    return s.size();
  }
  switch (s[1]) {
    case 'b':
      c = '\b';
      return 2;
    case 'f':
      c = '\f';
      return 2;
    case 'n':
      c = '\n';
      return 2;
    case 'r':
      c = '\r';
      return 2;
    case 't':
      c = '\t';
      return 2;
    case 'u':
      break;
    default:
      c = static_cast<unsigned char>(s[1]);
      return 2;  // '"', '\\' and '/'
  }
  int32_t r = Hex4(s.substr(2));
  if (r < 0) {  // not produced by the reader
    c = kReplacementChar;
    return 2;
  }
  if (r < 0xD800 || r > 0xDFFF) {
    c = static_cast<char32_t>(r);
    return 6;
  }
  // Only a first half directly followed by an escaped second half makes a character.
  int32_t low = -1;
  if (r <= 0xDBFF && s.substr(6, 2) == "\\u") low = Hex4(s.substr(8));
  if (low >= 0xDC00 && low <= 0xDFFF) {
    c = static_cast<char32_t>(0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00));
    return 12;
  }
  c = kReplacementChar;
  return 6;
}

// Walks a string's content as written in JSON, copying plain runs and valid UTF-8 and handing
// every escaped character to `put`.
template <typename Put>
void Decode(std::string& out, std::string_view s, Put put) {
  while (!s.empty()) {
    size_t run = PlainAsciiPrefix(s);
    out.append(s.substr(0, run));
    s.remove_prefix(run);
    if (s.empty()) break;
    if (s[0] == '\\') {
      char32_t c;
      s.remove_prefix(ReadEscape(s, c));
      put(c);
    } else if (static_cast<unsigned char>(s[0]) >= 0x80) {
      s.remove_prefix(AppendNonAscii(out, s));
    } else {  // a raw control character or quote; the reader refuses these
      put(static_cast<char32_t>(s[0]));
      s.remove_prefix(1);
    }
  }
}

}  // namespace

size_t PlainAsciiPrefix(std::string_view text) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHigh = 0x8080808080808080;
  // Nonzero when some byte of v is zero (exact as a test of the whole word).
  auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
    if ((w & kHigh) | below_space | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'))) {
      break;
    }
  }
  for (; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
  }
  return i;
}

std::string UnescapeJsonString(std::string_view content) {
  std::string out;
  out.reserve(content.size());
  Decode(out, content, [&](char32_t c) { AppendUtf8(out, c); });
  return out;
}

void AppendCanonicalStringFromJson(std::string& out, std::string_view content) {
  out += '"';
  Decode(out, content, [&](char32_t c) { AppendCanonicalChar(out, c); });
  out += '"';
}

void AppendCanonicalString(std::string& out, std::string_view s) {
  out += '"';
  while (!s.empty()) {
    size_t run = PlainAsciiPrefix(s);
    out.append(s.substr(0, run));
    s.remove_prefix(run);
    if (s.empty()) break;
    if (static_cast<unsigned char>(s[0]) >= 0x80) {
      s.remove_prefix(AppendNonAscii(out, s));
    } else {
      AppendCanonicalChar(out, static_cast<unsigned char>(s[0]));
      s.remove_prefix(1);
    }
  }
  out += '"';
}

}  // namespace orvane::approval
