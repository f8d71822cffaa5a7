/*
 * UTF-8 helpers built on DecodeRune, which every other routine uses to step through text one
 * character at a time. An invalid byte is recognised by the pair (U+FFFD, size 1), so a real
 * encoded U+FFFD, which has size 3, is not taken for one. Invalid bytes are handled differently by
 * each caller: Quote escapes them, ToValidUtf8 replaces them and LowerText keeps them. Case
 * mapping beyond ASCII goes through one UTF-8 C locale, created on first use and kept for the life
 * of the process.
 */
#include "base/text.h"

#include <fmt/format.h>
#include <locale.h>
#include <wctype.h>

namespace orvane {

DecodedRune DecodeRune(std::string_view s) {
  constexpr DecodedRune kBad{kReplacementChar, 1};
  // Size 0 here means callers must test for empty text before looping on remove_prefix, as every
  // loop in this file does.
  if (s.empty()) return {kReplacementChar, 0};
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  size_t n;
  char32_t rune, min;
  // The lead-byte ranges leave out 0xC0, 0xC1 and 0xF5 to 0xFF, which could only begin overlong
  // forms or values above U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, rune = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, rune = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, rune = c & 0x07, min = 0x10000;
  } else {
    return kBad;
  }
  // A truncated sequence counts as one bad byte, so callers advance by a single byte and
  // resynchronise on the next one.
  if (s.size() < n) return kBad;
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return kBad;
    // Each continuation byte adds six bits; E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    rune = (rune << 6) | (b(i) & 0x3F);
  }
  // The minimum rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800.
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return kBad;
  return {rune, n};
}

bool ValidUtf8(std::string_view s) {
  while (!s.empty()) {
    auto [rune, size] = DecodeRune(s);
    // Only an invalid byte fails here; a valid U+FFFD has size 3.
    if (rune == kReplacementChar && size == 1) return false;
    s.remove_prefix(size);
  }
  return true;
}

void AppendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::string ToValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto [rune, size] = DecodeRune(s);
    if (rune == kReplacementChar && size == 1) {
      AppendUtf8(out, kReplacementChar);
    } else {
      // Valid sequences are copied as their original bytes rather than re-encoded.
      out.append(s.substr(0, size));
    }
    s.remove_prefix(size);
  }
  return out;
}

namespace {

// Characters that print as themselves: everything but controls, separators other than the
// plain space, format characters, private use and non-characters.
bool Printable(char32_t r) {
  if (r < 0x20 || r == 0x7F || (r >= 0x80 && r <= 0xA0) || r == 0xAD) return false;
  if (r == 0x1680 || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) ||
      (r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF) {
    return false;
  }
  if ((r >= 0xE000 && r <= 0xF8FF) || (r >= 0xFFF0 && r <= 0xFFFB) || r >= 0xF0000) return false;
  if (r >= 0xE0000 && r <= 0xE007F) return false;  // tag characters
  if ((r & 0xFFFE) == 0xFFFE || (r >= 0xFDD0 && r <= 0xFDEF)) return false;
  return true;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    auto [rune, size] = DecodeRune(s);
    if (rune == kReplacementChar && size == 1) {
      // The raw byte is escaped and the loop advances by one byte only.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[0]));
    } else if (rune == '"' || rune == '\\') {
      out += '\\';
      out += static_cast<char>(rune);
    } else if (Printable(rune)) {
      out.append(s.substr(0, size));
    } else {
      switch (rune) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (rune < 0x80) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(rune));
          } else if (rune < 0x10000) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(rune));
          } else {
            out += fmt::format("\\U{:08x}", static_cast<unsigned>(rune));
          }
      }
    }
    s.remove_prefix(size);
  }
  return out + "\"";
}

// The separator goes only between parts; an empty span gives an empty string.
std::string Join(std::span<const std::string> parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes at or above 0x80 are left alone, so valid UTF-8 stays valid.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

// The C library's case tables for a UTF-8 locale, fixed here so that the process's own locale
// does not change the mapping.
locale_t Utf8Locale() {
  // The static is initialised once, even across threads; the names are tried in order, and a
  // locale that was found is never freed.
  static const locale_t locale = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "UTF-8"}) {
      if (locale_t l = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0))) return l;
    }
    return static_cast<locale_t>(0);
  }();
  return locale;
}

}  // namespace

char32_t LowerRune(char32_t r) {
  if (r < 0x80) return r >= 'A' && r <= 'Z' ? r + ('a' - 'A') : r;
  locale_t locale = Utf8Locale();
  // When none of the listed locales exists, characters beyond ASCII come back unchanged.
  if (locale == static_cast<locale_t>(0)) return r;
  return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(r), locale));
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

namespace {

// The last character of `text`, decoded.
DecodedRune LastRune(std::string_view text) {
  // Suffixes of one to four bytes are tried, and the first one that decodes to exactly its own
  // length is taken; for "é" (C3 A9), A9 alone is rejected and C3 A9 is returned with size 2.
  for (size_t back = 1; back <= 4 && back <= text.size(); ++back) {
    DecodedRune r = DecodeRune(text.substr(text.size() - back));
    // A lone final byte with the high bit set is a continuation or stray byte, so the search keeps
    // stepping back.
    if (r.size == back && !(r.rune == kReplacementChar && back == 1 && (text.back() & 0x80))) {
      return r;
    }
  }
  // With no valid ending found, the text counts as ending in one invalid byte, which stops
  // TrimSpace.
  return {kReplacementChar, 1};
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty()) {
    DecodedRune r = DecodeRune(text);
    if (r.rune == kReplacementChar || !IsSpace(r.rune)) break;
    text.remove_prefix(r.size);
  }
  while (!text.empty()) {
    DecodedRune r = LastRune(text);
    if (r.rune == kReplacementChar || !IsSpace(r.rune)) break;
    text.remove_suffix(r.size);
  }
  return text;
}

std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  size_t start = std::string_view::npos;
  while (i < text.size()) {
    DecodedRune d = DecodeRune(text.substr(i));
    // An invalid byte decodes as U+FFFD, which is not space, so it becomes part of a field; "a
    // b\n" gives "a" and "b".
    bool space = static_cast<unsigned char>(text[i]) < 0x80 ? IsSpace(text[i]) : IsSpace(d.rune);
    if (space && start != std::string_view::npos) {
      fields.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    // The step is never 0 here, because the substring is never empty inside the loop.
    i += d.size;
  }
  if (start != std::string_view::npos) fields.push_back(text.substr(start));
  return fields;
}

std::string LowerText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    unsigned char c = static_cast<unsigned char>(text.front());
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      text.remove_prefix(1);
      continue;
    }
    DecodedRune r = DecodeRune(text);
    if (r.rune == kReplacementChar && r.size == 1) {
      out += text.front();  // invalid byte: kept as it is
    } else {
      // The mapped character is re-encoded, so the output's byte length may differ from the
      // input's.
      AppendUtf8(out, LowerRune(r.rune));
    }
    text.remove_prefix(r.size);
  }
  return out;
}

}  // namespace orvane
