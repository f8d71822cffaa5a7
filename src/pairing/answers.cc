#include "pairing/internal/answers.h"

#include "base/json.h"

namespace orvane::pairing {

namespace {

// The device id goes into an address unchanged, so it must not be able to change where the
// address leads: only the characters that need no escaping in a path.
bool UsableDeviceId(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  for (unsigned char c : id) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '-' && c != '.' && c != '_' && c != '~') return false;
  }
  return true;
}

Result<std::string> StringMember(const Json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Failf("\"{}\" is not a text", name);
  return it->get<std::string>();
}

Result<config::Approver> DecodeApprover(const Json& j) {
  if (!j.is_object()) return Fail("the approver is not a JSON object");
  config::Approver a;
  for (auto [name, field] :
       {std::pair{"credentialId", &a.credential_id}, {"rpId", &a.rp_id}, {"origin", &a.origin}}) {
    auto v = StringMember(j, name);
    if (!v) return Fail(v.error());
    *field = std::move(*v);
  }
  if (auto it = j.find("key"); it != j.end() && !it->is_null()) {
    auto key = phrase::KeyFromJson(*it);
    if (!key) return Fail(key.error());
    a.key = std::move(*key);
  }
  return a;
}

}  // namespace

Result<std::string> DecodeDeviceId(std::string_view body) {
  Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded()) return Fail("the service's pairing answer is not valid JSON");
  if (!j.is_object()) return Fail("the service's pairing answer is not a JSON object");
  auto it = j.find("deviceId");
  if (it == j.end() || !it->is_string()) {
    return Fail("the service's pairing answer has no device id");
  }
  std::string id = it->get<std::string>();
  if (!UsableDeviceId(id)) return Failf("the service sent an unusable device id");
  return id;
}

Result<PairStatus> DecodeStatus(std::string_view body) {
  Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Fail("not a JSON object");
  auto it = j.find("status");
  if (it == j.end() || !it->is_string()) return Fail("no status");
  PairStatus s{.status = it->get<std::string>()};
  auto relay = StringMember(j, "relayUrl");
  if (!relay) return Fail(relay.error());
  s.relay_url = std::move(*relay);
  if (auto a = j.find("approver"); a != j.end() && !a->is_null()) {
    auto approver = DecodeApprover(*a);
    if (!approver) return Fail(approver.error());
    s.approver = std::move(*approver);
  }
  return s;
}

}  // namespace orvane::pairing
