/*
 * Checks one JSON object with a hand-written recursive-descent scanner that keeps a single
 * position into the input, and records each top-level member's key together with the exact text of
 * its value. Nested values are only checked, never stored, and a depth counter refuses nesting
 * beyond kMaxDepth. Keys are copied straight from between their quotes unless they held an escape,
 * in which case the JSON library decodes them.
 */
#include "bridge/internal/scan.h"

#include <cstdint>

#include "base/json.h"

namespace orvane::bridge::internal {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  // Top-level members are read here rather than in Container because their spans are kept; their
  // values start at depth 1.
  std::optional<std::vector<RawMember>> Object() {
    std::vector<RawMember> members;
    SkipSpace();
    if (!Eat('{')) return std::nullopt;
    SkipSpace();
    if (!Eat('}')) {
      do {
        SkipSpace();
        size_t key_start = p_;
        bool escaped = false;
        if (!String(escaped)) return std::nullopt;
        // The key's span still includes both quotes, which DecodeKey strips or parses.
        std::string_view key = s_.substr(key_start, p_ - key_start);
        SkipSpace();
        if (!Eat(':')) return std::nullopt;
        SkipSpace();
        size_t value_start = p_;
        if (!Value(1)) return std::nullopt;
        members.push_back({DecodeKey(key, escaped), s_.substr(value_start, p_ - value_start)});
        SkipSpace();
      } while (Eat(','));
      if (!Eat('}')) return std::nullopt;
    }
    SkipSpace();
    // Anything but white space after the closing brace makes the whole text fail.
    if (p_ != s_.size()) return std::nullopt;
    return members;
  }

 private:
  static std::string DecodeKey(std::string_view quoted, bool escaped) {
    // Without escapes the text between the quotes is the key itself: "ab" gives ab.
    if (!escaped) return std::string(quoted.substr(1, quoted.size() - 2));
    Json key = Json::parse(quoted, nullptr, /*allow_exceptions=*/false);
    // A failed parse gives an empty key rather than refusing the object.
    return key.is_string() ? key.get<std::string>() : std::string();
  }

  bool Eat(char c) {
    if (p_ < s_.size() && s_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }

  void SkipSpace() {
    while (p_ < s_.size() && IsSpace(s_[p_])) ++p_;
  }

  bool Value(int depth) {
    if (p_ >= s_.size()) return false;
    switch (s_[p_]) {
      case '{':
        return Container(depth, '}', true);
      case '[':
        return Container(depth, ']', false);
      case '"': {
        bool escaped;
        return String(escaped);
      }
      case 't':
        return Word("true");
      case 'f':
        return Word("false");
      case 'n':
        return Word("null");
      default:
        return Number();
    }
  }

  bool Container(int depth, char close, bool object) {
    // The top-level object's values sit at depth 1, so at most kMaxDepth - 1 containers can nest
    // below it.
    if (depth >= kMaxDepth) return false;
    ++p_;
    SkipSpace();
    // An empty container closes right after its opener; a trailing comma fails because a value is
    // then expected.
    if (Eat(close)) return true;
    do {
      SkipSpace();
      if (object) {
        bool escaped;
        if (!String(escaped)) return false;
        SkipSpace();
        if (!Eat(':')) return false;
        SkipSpace();
      }
      if (!Value(depth + 1)) return false;
      SkipSpace();
    } while (Eat(','));
    return Eat(close);
  }

  bool Word(std::string_view word) {
    // substr stops at the end of the input, so a cut-off word such as tru just fails to match.
    if (s_.substr(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  bool Digits() {
    size_t start = p_;
    while (p_ < s_.size() && IsDigit(s_[p_])) ++p_;
    return p_ > start;
  }

  bool Number() {
    // Follows JSON's number grammar: -, 1. and 1e fail. A leading 0 ends the integer part, so in
    // 01 the 1 is left over and fails at the caller.
    Eat('-');
    if (Eat('0')) {
      // No leading zeros.
    } else if (!Digits()) {
      return false;
    }
    if (Eat('.') && !Digits()) return false;
    if (Eat('e') || Eat('E')) {
      if (!Eat('+')) Eat('-');
      if (!Digits()) return false;
    }
    return true;
  }

  // Reads \uXXXX after the backslash and the "u"; -1 when malformed.
  int Hex4() {
    // Needs four characters left; each hex digit shifts in four bits, so 00e9 gives 233.
    if (s_.size() - p_ < 4) return -1;
    int value = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = HexValue(s_[p_ + i]);
      if (digit < 0) return -1;
      value = value << 4 | digit;
    }
    p_ += 4;
    return value;
  }

  // A string with its quotes. The input is valid UTF-8 already, so only escapes and control
  // characters need a look.
  bool String(bool& escaped) {
    escaped = false;
    if (!Eat('"')) return false;
    for (;;) {
      // Most of a large answer is plain text: skip it quickly.
      while (p_ < s_.size()) {
        unsigned char c = static_cast<unsigned char>(s_[p_]);
        // Stops at a quote, a backslash or a control byte; bytes 0x80 and above are UTF-8 and
        // pass.
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++p_;
      }
      if (p_ >= s_.size()) return false;
      char c = s_[p_++];
      if (c == '"') return true;
      if (c != '\\') return false;  // a control character
      escaped = true;
      if (p_ >= s_.size()) return false;
      char e = s_[p_++];
      if (e == 'u') {
        int unit = Hex4();
        if (unit < 0) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a second half alone
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (!Eat('\\') || !Eat('u')) return false;
          int low = Hex4();
          if (low < 0xDC00 || low > 0xDFFF) return false;
        }
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return false;
      }
    }
  }

  std::string_view s_;
  size_t p_ = 0;
};

}  // namespace

std::optional<std::vector<RawMember>> ScanObject(std::string_view text) {
  // A fresh scanner for each call, so the position always starts at 0.
  return Scanner(text).Object();
}

}  // namespace orvane::bridge::internal
