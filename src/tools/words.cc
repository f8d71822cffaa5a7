#include "tools/words.h"

#include "base/text.h"

namespace orvane::tools {

namespace {

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// The last character of `text`, decoded.
DecodedRune LastRune(std::string_view text) {
  for (size_t back = 1; back <= 4 && back <= text.size(); ++back) {
    DecodedRune r = DecodeRune(text.substr(text.size() - back));
    if (r.size == back && !(r.rune == kReplacementChar && back == 1 && (text.back() & 0x80))) {
      return r;
    }
  }
  return {kReplacementChar, 1};
}

char32_t Lower(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  if ((r >= 0xC0 && r <= 0xDE && r != 0xD7)) return r + 32;
  if (r >= 0x100 && r <= 0x137) return r | 1;
  if (r >= 0x139 && r <= 0x148) return (r & 1) ? r + 1 : r;
  if (r >= 0x14A && r <= 0x177) return r | 1;
  if (r == 0x178) return 0xFF;
  if (r >= 0x179 && r <= 0x17E) return (r & 1) ? r + 1 : r;
  if (r >= 0x391 && r <= 0x3AB && r != 0x3A2) return r + 32;
  if (r >= 0x400 && r <= 0x40F) return r + 80;
  if (r >= 0x410 && r <= 0x42F) return r + 32;
  return r;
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
      AppendUtf8(out, Lower(r.rune));
    }
    text.remove_prefix(r.size);
  }
  return out;
}

std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  while (!text.empty()) {
    DecodedRune r = DecodeRune(text);
    if (r.rune != kReplacementChar && IsSpace(r.rune)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(text.substr(0, r.size));
    }
    text.remove_prefix(r.size);
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace orvane::tools
