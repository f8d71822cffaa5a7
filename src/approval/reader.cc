/*
 * Checks the syntax of one JSON value by recursive descent and lays its tokens out as a flat tape
 * in document order. Value looks at the first byte and hands off to Container, String, Number or
 * Literal. Each of these moves pos_ past its token and appends a node through Push. A container's
 * node is pushed before its children, and its end is filled in only after the closing bracket, so
 * that end covers its whole subtree. Strings and numbers record spans of the input and are never
 * converted, and errors name the offending byte through Describe.
 */
#include "approval/internal/reader.h"

#include <fmt/format.h>

#include <limits>

#include "approval/internal/json_string.h"
#include "base/text.h"

namespace orvane::approval {

namespace {

// How an offending byte is named in an error: 'x' when it prints, its code otherwise.
std::string Describe(unsigned char c) {
  // The single quote is left out because it would print as ''' here; it is shown by its code
  // instead, as byte 0x27.
  if (c >= 0x20 && c < 0x7F && c != '\'') return fmt::format("'{}'", static_cast<char>(c));
  return fmt::format("byte 0x{:02x}", c);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

class Reader {
 public:
  explicit Reader(std::string_view input) : in_(input) {}

  Result<JsonTape> Read() {
    // Empty input fails inside Value with end of input. After the value only white space may
    // remain, so "1 2" fails with trailing data at the 2.
    if (auto s = Value(0); !s) return std::unexpected(s.error());
    SkipSpace();
    if (pos_ != in_.size()) return Fail("trailing data");
    return JsonTape{in_, std::move(nodes_)};
  }

 private:
  Status Value(int depth) {
    SkipSpace();
    if (pos_ >= in_.size()) return EndOfInput();
    char c = in_[pos_];
    switch (c) {
      case '{':
      case '[':
        return Container(depth, c == '{');
      case '"':
        return String();
      case 't':
        return Literal("true", JsonKind::kTrue);
      case 'f':
        return Literal("false", JsonKind::kFalse);
      case 'n':
        return Literal("null", JsonKind::kNull);
      default:
        if (c == '-' || IsDigit(c)) return Number();
        return Invalid("looking for beginning of value");
    }
  }

  Status Container(int depth, bool object) {
    // depth counts the enclosing containers and the top-level value is at 0, so at most 1000
    // levels can nest; a container at depth 1000 is refused.
    if (depth >= kMaxJsonDepth) {
      return Failf("JSON nested deeper than {} levels", kMaxJsonDepth);
    }
    // Pushed before its children so that it precedes them on the tape. Push sets end to index + 1,
    // and the line after the loop overwrites it once the children are known.
    size_t self = Push(object ? JsonKind::kObject : JsonKind::kArray, pos_, 0);
    const char close = object ? '}' : ']';
    ++pos_;
    SkipSpace();
    // An immediately closing bracket is the only form of an empty container. A trailing comma, as
    // in [1,], fails in Value when it meets the ].
    if (pos_ < in_.size() && in_[pos_] == close) {
      ++pos_;
    } else {
      for (;;) {
        if (object) {
          SkipSpace();
          if (pos_ >= in_.size()) return EndOfInput();
          if (in_[pos_] != '"') return Invalid("looking for beginning of object key string");
          // Keys go through String, so each key becomes a string node directly followed by its
          // value's subtree.
          if (auto s = String(); !s) return s;
          SkipSpace();
          if (pos_ >= in_.size()) return EndOfInput();
          if (in_[pos_] != ':') return Invalid("after object key");
          ++pos_;
        }
        if (auto s = Value(depth + 1); !s) return s;
        SkipSpace();
        if (pos_ >= in_.size()) return EndOfInput();
        if (in_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (in_[pos_] == close) {
          ++pos_;
          break;
        }
        return Invalid(object ? "after object key:value pair" : "after array element");
      }
    }
    nodes_[self].end = static_cast<uint32_t>(nodes_.size());
    return {};
  }

  Status String() {
    // start lies past the opening quote, so the node's text is the content without quotes.
    const size_t start = ++pos_;
    bool plain = true;
    for (;;) {
      // Skips the run that needs no attention; the rest of the loop only deals with the byte that
      // ends it.
      pos_ += PlainAsciiPrefix(in_.substr(pos_));
      if (pos_ >= in_.size()) return EndOfInput();
      unsigned char c = in_[pos_];
      if (c == '"') break;
      if (c == '\\') {
        plain = false;
        if (auto s = Escape(); !s) return s;
      } else if (c < 0x20) {
        return Invalid("in string literal");
      } else {
        // Non-ASCII: invalid UTF-8 is accepted here and repaired when written.
        DecodedRune r = DecodeRune(in_.substr(pos_));
        // Only an invalid byte clears plain. Valid multi-byte characters keep the content copyable
        // unchanged.
        if (r.rune == kReplacementChar && r.size == 1) plain = false;
        pos_ += r.size;
      }
    }
    size_t self = Push(JsonKind::kString, start, pos_ - start);
    nodes_[self].plain = plain;
    // Steps over the closing quote that ended the loop.
    ++pos_;
    return {};
  }

  // Checks the escape at pos_ (a backslash) and steps over it.
  Status Escape() {
    if (pos_ + 1 >= in_.size()) return EndOfInput();
    ++pos_;
    switch (in_[pos_]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        ++pos_;
        return {};
      case 'u':
        ++pos_;
        for (int i = 0; i < 4; ++i, ++pos_) {
          if (pos_ >= in_.size()) return EndOfInput();
          if (!IsHex(in_[pos_])) return Invalid("in \\u hexadecimal character escape");
        }
        return {};
      default:
        return Invalid("in string escape code");
    }
  }

  Status Number() {
    const size_t start = pos_;
    if (in_[pos_] == '-') ++pos_;
    if (pos_ >= in_.size()) return EndOfInput();
    // A leading zero takes no further digits, so "01" stops after the 0 and then fails as trailing
    // data.
    if (in_[pos_] == '0') {
      ++pos_;
    } else if (IsDigit(in_[pos_])) {
      while (pos_ < in_.size() && IsDigit(in_[pos_])) ++pos_;
    } else {
      return Invalid("in numeric literal");
    }
    if (pos_ < in_.size() && in_[pos_] == '.') {
      ++pos_;
      if (auto s = Digits(); !s) return s;
    }
    if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (auto s = Digits(); !s) return s;
    }
    Push(JsonKind::kNumber, start, pos_ - start);
    return {};
  }

  // One or more digits.
  Status Digits() {
    if (pos_ >= in_.size()) return EndOfInput();
    if (!IsDigit(in_[pos_])) return Invalid("in numeric literal");
    while (pos_ < in_.size() && IsDigit(in_[pos_])) ++pos_;
    return {};
  }

  Status Literal(std::string_view word, JsonKind kind) {
    for (char want : word) {
      if (pos_ >= in_.size()) return EndOfInput();
      if (in_[pos_] != want) {
        return Failf("invalid character {} in literal {} (expecting '{}')", Describe(in_[pos_]),
                     word, want);
      }
      ++pos_;
    }
    // The loop has moved pos_ past the word, so subtracting the word's length gives where it
    // began.
    Push(kind, pos_ - word.size(), 0);
    return {};
  }

  size_t Push(JsonKind kind, size_t start, size_t size) {
    size_t index = nodes_.size();
    nodes_.push_back({.start = static_cast<uint32_t>(start),
                      .size = static_cast<uint32_t>(size),
                      .end = static_cast<uint32_t>(index + 1),
                      .kind = kind});
    return index;
  }

  void SkipSpace() {
    while (pos_ < in_.size() && IsSpace(in_[pos_])) ++pos_;
  }

  std::unexpected<Error> Invalid(std::string_view where) const {
    return Failf("invalid character {} {}", Describe(in_[pos_]), where);
  }
  static std::unexpected<Error> EndOfInput() { return Fail("unexpected end of JSON input"); }

  std::string_view in_;
  size_t pos_ = 0;
  std::vector<JsonNode> nodes_;
};

}  // namespace

Result<JsonTape> ReadJson(std::string_view input) {
  // Offsets are kept in 32 bits to keep the tape small.
  if (input.size() >= std::numeric_limits<uint32_t>::max()) return Fail("JSON text too large");
  return Reader(input).Read();
}

}  // namespace orvane::approval
