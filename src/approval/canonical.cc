#include "approval/internal/canonical.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "approval/internal/json_string.h"
#include "approval/internal/reader.h"
#include "base/base64.h"
#include "base/sha256.h"

namespace orvane::approval {

namespace {

// Whether `a` sorts before `b` as sequences of UTF-16 code units. Both are valid UTF-8, whose
// byte order is code point order; the two orders differ only where a character of U+E000 to
// U+FFFF (lead byte 0xEE or 0xEF) meets one above U+FFFF (lead byte 0xF0 to 0xF4), whose
// surrogates sort lower in UTF-16.
bool Utf16Less(std::string_view a, std::string_view b) {
  auto [pa, pb] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (pa == a.end()) return pb != b.end();
  if (pb == b.end()) return false;
  // Equal prefixes of valid UTF-8 end on a character boundary in both, so these are lead bytes.
  auto x = static_cast<unsigned char>(*pa), y = static_cast<unsigned char>(*pb);
  bool x_upper_bmp = x == 0xEE || x == 0xEF, y_upper_bmp = y == 0xEE || y == 0xEF;
  if (x_upper_bmp && y >= 0xF0) return false;
  if (y_upper_bmp && x >= 0xF0) return true;
  return x < y;
}

class Writer {
 public:
  Writer(const JsonTape& tape, std::string& out) : tape_(tape), out_(out) {}

  void Value(uint32_t index) {
    const JsonNode& node = tape_.nodes[index];
    switch (node.kind) {
      case JsonKind::kNull:
        out_ += "null";
        break;
      case JsonKind::kTrue:
        out_ += "true";
        break;
      case JsonKind::kFalse:
        out_ += "false";
        break;
      case JsonKind::kNumber:
        out_ += tape_.Text(node);
        break;
      case JsonKind::kString:
        String(node);
        break;
      case JsonKind::kArray:
        Array(index);
        break;
      case JsonKind::kObject:
        Object(index);
        break;
    }
  }

 private:
  struct Member {
    std::string_view raw;  // the key as written, when it is plain
    std::string decoded;   // the key's text otherwise
    bool plain;
    uint32_t value;
    std::string_view key() const { return plain ? raw : std::string_view(decoded); }
  };

  void String(const JsonNode& node) {
    if (node.plain) {
      // Valid UTF-8 without escapes, and the reader refused raw control characters: the
      // content is its own canonical form. The common case, megabytes of base64 among them.
      out_ += '"';
      out_ += tape_.Text(node);
      out_ += '"';
    } else {
      AppendCanonicalStringFromJson(out_, tape_.Text(node));
    }
  }

  void Array(uint32_t index) {
    const uint32_t end = tape_.nodes[index].end;
    out_ += '[';
    for (uint32_t i = index + 1; i < end; i = tape_.nodes[i].end) {
      if (i != index + 1) out_ += ',';
      Value(i);
    }
    out_ += ']';
  }

  void Object(uint32_t index) {
    const uint32_t end = tape_.nodes[index].end;
    std::vector<Member> members;
    for (uint32_t i = index + 1; i < end; i = tape_.nodes[i + 1].end) {
      const JsonNode& key = tape_.nodes[i];
      if (key.plain) {
        members.push_back({.raw = tape_.Text(key), .plain = true, .value = i + 1});
      } else {
        members.push_back(
            {.decoded = UnescapeJsonString(tape_.Text(key)), .plain = false, .value = i + 1});
      }
    }
    auto less = [](const Member& a, const Member& b) { return Utf16Less(a.key(), b.key()); };
    bool ordered = true;
    for (size_t i = 1; i < members.size() && ordered; ++i) {
      ordered = less(members[i - 1], members[i]);
    }
    if (!ordered) {
      // Out of order or duplicated: sort, keeping input order among equal keys (value nodes
      // come in input order), and let the last of each run of equal keys stand.
      std::sort(members.begin(), members.end(), [&](const Member& a, const Member& b) {
        if (less(a, b)) return true;
        if (less(b, a)) return false;
        return a.value < b.value;
      });
      std::vector<Member> kept;
      kept.reserve(members.size());
      for (size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i].key() == members[i + 1].key()) continue;
        kept.push_back(std::move(members[i]));
      }
      members = std::move(kept);
    }
    out_ += '{';
    for (size_t i = 0; i < members.size(); ++i) {
      if (i) out_ += ',';
      AppendCanonicalString(out_, members[i].key());
      out_ += ':';
      Value(members[i].value);
    }
    out_ += '}';
  }

  const JsonTape& tape_;
  std::string& out_;
};

}  // namespace

Result<std::string> Canonical(std::string_view raw) {
  auto tape = ReadJson(raw);
  if (!tape) return std::unexpected(tape.error());
  std::string out;
  out.reserve(raw.size());
  Writer(*tape, out).Value(0);
  return out;
}

Result<std::string> ArgsHash(std::string_view raw) {
  auto text = Canonical(raw);
  if (!text) return std::unexpected(text.error());
  return HexLower(Sha256(*text));
}

std::string Challenge(std::string_view device_id, std::string_view tool, std::string_view args_hash,
                      std::string_view nonce, int64_t exp) {
  std::string text = "{\"argsHash\":";
  AppendCanonicalString(text, args_hash);
  text += ",\"deviceId\":";
  AppendCanonicalString(text, device_id);
  text += fmt::format(",\"exp\":{},\"nonce\":", exp);
  AppendCanonicalString(text, nonce);
  text += ",\"tool\":";
  AppendCanonicalString(text, tool);
  text += '}';
  Sha256Digest digest = Sha256(text);
  return EncodeBase64Url(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace orvane::approval
