#include "bridge/internal/wire.h"

#include "base/json.h"
#include "base/text.h"

namespace orvane::bridge::internal {

namespace {

// A member that must be text when present; null counts as absent.
bool ReadText(const OrderedJson& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool ReadId(const OrderedJson& object, uint64_t& id) {
  auto it = object.find("id");
  if (it == object.end() || it->is_null()) return true;
  if (it->is_number_unsigned()) {
    id = it->get<uint64_t>();
    return true;
  }
  // A negative number names no call, and a fraction is no call number at all.
  return false;
}

std::optional<OrderedJson> ParseObject(std::string_view line) {
  std::string valid;
  if (!ValidUtf8(line)) {
    valid = ToValidUtf8(line);
    line = valid;
  }
  OrderedJson value = OrderedJson::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  return value;
}

std::string Line(const Json& object) { return EncodeJson(object) + "\n"; }

}  // namespace

std::optional<Message> DecodeLine(std::string_view line) {
  auto object = ParseObject(line);
  if (!object) return std::nullopt;
  uint64_t id = 0;
  if (!ReadId(*object, id)) return std::nullopt;
  if (id == 0) {
    Event event;
    if (!ReadText(*object, "op", event.op) || !ReadText(*object, "browser", event.browser)) {
      return std::nullopt;
    }
    return event;
  }
  Answer answer{.id = id};
  if (auto ok = object->find("ok"); ok != object->end() && !ok->is_null()) {
    if (!ok->is_boolean()) return std::nullopt;
    answer.ok = ok->get<bool>();
  }
  if (!ReadText(*object, "error", answer.error)) return std::nullopt;
  if (auto result = object->find("result"); result != object->end()) {
    answer.result = EncodeJson(*result);
  }
  return answer;
}

std::optional<std::string> DecodeHandshake(std::string_view line) {
  auto object = ParseObject(line);
  if (!object) return std::nullopt;
  auto secret = object->find("secret");
  if (secret == object->end() || !secret->is_string()) return std::nullopt;
  return secret->get<std::string>();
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
