#include "relay/internal/json_members.h"

#include <cstdint>

namespace orvane::relay {

namespace {

const Error kMalformed("malformed JSON");

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  void SkipSpace() {
    while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
  }
  bool AtEnd() const { return pos_ >= s_.size(); }
  char Peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool Eat(char c) {
    if (Peek() != c || AtEnd()) return false;
    ++pos_;
    return true;
  }
  size_t pos() const { return pos_; }
  std::string_view Slice(size_t from) const { return s_.substr(from, pos_ - from); }

  bool String() {
    if (!Eat('"')) return false;
    while (pos_ < s_.size()) {
      unsigned char c = s_[pos_++];
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (pos_ >= s_.size()) return false;
      char e = s_[pos_++];
      if (e == 'u') {
        for (int i = 0; i < 4; ++i) {
          if (pos_ >= s_.size() || !IsHex(s_[pos_])) return false;
          ++pos_;
        }
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return false;
      }
    }
    return false;
  }

  bool Number() {
    Eat('-');
    if (Eat('0')) {
    } else if (IsDigit(Peek())) {
      while (IsDigit(Peek())) ++pos_;
    } else {
      return false;
    }
    if (Eat('.')) {
      if (!IsDigit(Peek())) return false;
      while (IsDigit(Peek())) ++pos_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++pos_;
      if (!Eat('+')) Eat('-');
      if (!IsDigit(Peek())) return false;
      while (IsDigit(Peek())) ++pos_;
    }
    return true;
  }

  bool Literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // One value of any depth; containers are tracked on an explicit stack.
  bool Value(JsonType& type) {
    std::vector<char> open;  // the closing bracket of each container being read
    for (;;) {
      SkipSpace();
      char c = Peek();
      JsonType read;
      if (c == '{' || c == '[') {
        ++pos_;
        read = c == '{' ? JsonType::kObject : JsonType::kArray;
        if (open.empty()) type = read;
        char close = c == '{' ? '}' : ']';
        SkipSpace();
        if (!Eat(close)) {
          open.push_back(close);
          if (close == '}' && !KeyColon()) return false;
          continue;
        }
      } else {
        if (c == '"') {
          read = JsonType::kString;
          if (!String()) return false;
        } else if (c == 't' || c == 'f') {
          read = JsonType::kBool;
          if (!Literal(c == 't' ? "true" : "false")) return false;
        } else if (c == 'n') {
          read = JsonType::kNull;
          if (!Literal("null")) return false;
        } else {
          read = JsonType::kNumber;
          if (!Number()) return false;
        }
        if (open.empty()) type = read;
      }
      // A value is complete: close the containers that end here, then go on to the next item.
      for (;;) {
        if (open.empty()) return true;
        SkipSpace();
        if (Eat(open.back())) {
          open.pop_back();
          continue;
        }
        if (!Eat(',')) return false;
        if (open.back() == '}' && !KeyColon()) return false;
        break;
      }
    }
  }

  // A member's key and the colon after it.
  bool KeyColon() {
    SkipSpace();
    if (!String()) return false;
    SkipSpace();
    return Eat(':');
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

uint32_t Hex4(std::string_view s) {
  uint32_t v = 0;
  for (char c : s.substr(0, 4)) {
    v <<= 4;
    if (IsDigit(c))
      v |= c - '0';
    else if (c >= 'a' && c <= 'f')
      v |= c - 'a' + 10;
    else
      v |= c - 'A' + 10;
  }
  return v;
}

}  // namespace

Result<std::vector<JsonMember>> ReadObject(std::string_view text) {
  Scanner in(text);
  std::vector<JsonMember> members;
  in.SkipSpace();
  if (!in.Eat('{')) return Fail(kMalformed);
  in.SkipSpace();
  if (!in.Eat('}')) {
    do {
      in.SkipSpace();
      size_t key_start = in.pos();
      if (!in.String()) return Fail(kMalformed);
      std::string key = StringValue(in.Slice(key_start));
      in.SkipSpace();
      if (!in.Eat(':')) return Fail(kMalformed);
      in.SkipSpace();
      size_t value_start = in.pos();
      JsonType type{};
      if (!in.Value(type)) return Fail(kMalformed);
      members.push_back({std::move(key), in.Slice(value_start), type});
      in.SkipSpace();
    } while (in.Eat(','));
    if (!in.Eat('}')) return Fail(kMalformed);
  }
  in.SkipSpace();
  if (!in.AtEnd()) return Fail(kMalformed);
  return members;
}

std::string StringValue(std::string_view literal) {
  std::string_view s = literal.substr(1, literal.size() - 2);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    char e = s[++i];
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        uint32_t cp = Hex4(s.substr(i + 1));
        i += 4;
        if (cp >= 0xD800 && cp < 0xDC00 && i + 6 < s.size() && s[i + 1] == '\\' &&
            s[i + 2] == 'u') {
          uint32_t low = Hex4(s.substr(i + 3));
          if (low >= 0xDC00 && low < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          }
        }
        if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;  // a surrogate without its partner
        AppendUtf8(out, cp);
        break;
      }
      default:
        out += e;
        break;  // \" \\ \/
    }
  }
  return out;
}

}  // namespace orvane::relay
