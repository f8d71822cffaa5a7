#include "bridge/internal/wire.h"

#include <charconv>
#include <memory>

#include "base/json.h"
#include "base/text.h"
#include "bridge/internal/scan.h"

namespace orvane::bridge::internal {

namespace {

// The line with each byte of invalid UTF-8 replaced, split into its members.
struct Members {
  // Holds the text when it had to be repaired. On the heap, so that the members' views stay
  // valid when the record moves (a short string would move its bytes with it).
  std::unique_ptr<std::string> valid;
  std::vector<RawMember> list;

  const RawMember* Find(std::string_view key) const {
    // The last of repeated keys counts, as in most JSON readers.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      if (it->key == key) return &*it;
    }
    return nullptr;
  }
};

std::optional<Members> Split(std::string_view line) {
  Members m;
  if (!ValidUtf8(line)) {
    m.valid = std::make_unique<std::string>(ToValidUtf8(line));
    line = *m.valid;
  }
  auto list = ScanObject(line);
  if (!list) return std::nullopt;
  m.list = std::move(*list);
  return m;
}

bool IsNull(const RawMember* member) { return member == nullptr || member->value == "null"; }

// A member that must be text when present; null counts as absent.
bool ReadText(const Members& m, std::string_view key, std::string& out) {
  const RawMember* member = m.Find(key);
  if (IsNull(member)) return true;
  if (member->value.front() != '"') return false;
  // A string with bytes that are not UTF-8 is refused, not thrown about.
  Json text = Json::parse(member->value, nullptr, /*allow_exceptions=*/false);
  if (!text.is_string()) return false;
  out = text.get<std::string>();
  return true;
}

// The call number: a whole number from 0 up. A negative number names no call, and a fraction
// is no call number at all.
bool ReadId(const Members& m, uint64_t& id) {
  const RawMember* member = m.Find("id");
  if (IsNull(member)) return true;
  std::string_view digits = member->value;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  return ec == std::errc() && end == digits.data() + digits.size();
}

bool ReadFlag(const Members& m, std::string_view key, bool& out) {
  const RawMember* member = m.Find(key);
  if (IsNull(member)) return true;
  if (member->value != "true" && member->value != "false") return false;
  out = member->value == "true";
  return true;
}

std::string Line(const Json& object) { return EncodeJson(object) + "\n"; }

}  // namespace

std::optional<Message> DecodeLine(std::string_view line) {
  auto m = Split(line);
  if (!m) return std::nullopt;
  uint64_t id = 0;
  if (!ReadId(*m, id)) return std::nullopt;
  if (id == 0) {
    Event event;
    if (!ReadText(*m, "op", event.op) || !ReadText(*m, "browser", event.browser)) {
      return std::nullopt;
    }
    return event;
  }
  Answer answer{.id = id};
  if (!ReadFlag(*m, "ok", answer.ok) || !ReadText(*m, "error", answer.error)) return std::nullopt;
  // The result goes on exactly as the extension wrote it.
  if (const RawMember* result = m->Find("result")) answer.result = std::string(result->value);
  return answer;
}

std::optional<std::string> DecodeHandshake(std::string_view line) {
  auto m = Split(line);
  if (!m) return std::nullopt;
  const RawMember* secret = m->Find("secret");
  if (secret == nullptr || secret->value.front() != '"') return std::nullopt;
  Json text = Json::parse(secret->value, nullptr, /*allow_exceptions=*/false);
  if (!text.is_string()) return std::nullopt;
  return text.get<std::string>();
}

std::string HandshakeLine(std::string_view secret) {
  return Line(Json{{"secret", std::string(secret)}});
}

std::string CallLine(uint64_t id, std::string_view op, const Json& args) {
  return Line(Json{{"args", args}, {"id", id}, {"op", std::string(op)}});
}

std::string CompanyLine(const Company& company) {
  return Line(
      Json{{"device", company.device}, {"id", 0}, {"op", "company"}, {"origin", company.origin}});
}

std::string NoticeLine(std::string_view name) {
  return Line(Json{{"id", 0}, {"op", std::string(name)}});
}

bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace orvane::bridge::internal
