#include "relay/internal/wire.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "relay/internal/json_members.h"

namespace orvane::relay {

namespace {

bool ReadString(const JsonMember& m, std::string& out) {
  if (m.type == JsonType::kNull) return true;
  if (m.type != JsonType::kString) return false;
  out = StringValue(m.value);
  return true;
}

bool ReadInt(const JsonMember& m, int& out) {
  if (m.type == JsonType::kNull) return true;
  if (m.type != JsonType::kNumber) return false;
  const char* end = m.value.data() + m.value.size();
  auto [ptr, ec] = std::from_chars(m.value.data(), end, out);
  return ec == std::errc() && ptr == end;
}

Status ReadParams(std::string_view text, Call& call) {
  auto members = ReadObject(text);
  if (!members) return Fail(kInvalidCall);
  for (const JsonMember& m : *members) {
    if (m.key == "name") {
      if (!ReadString(m, call.name)) return Fail(kInvalidCall);
    } else if (m.key == "arguments") {
      call.arguments = m.value;
    }
  }
  return {};
}

}  // namespace

Result<Envelope> DecodeEnvelope(std::string_view message) {
  auto members = ReadObject(message);
  if (!members) return Fail(members.error());
  Envelope env;
  for (const JsonMember& m : *members) {
    bool ok = true;
    if (m.key == "type") {
      ok = ReadString(m, env.type);
    } else if (m.key == "nonce") {
      ok = ReadString(m, env.nonce);
    } else if (m.key == "id") {
      ok = ReadString(m, env.id);
    } else if (m.key == "payload") {
      env.payload = m.value;
    } else if (m.key == "on") {
      ok = m.type == JsonType::kNull || m.type == JsonType::kBool;
      if (m.type == JsonType::kBool) env.on = m.value == "true";
    }
    if (!ok) return Failf("the message's \"{}\" has the wrong type", m.key);
  }
  return env;
}

Result<Call> DecodeCall(std::string_view payload) {
  auto members = ReadObject(payload);
  if (!members) return Fail(kInvalidCall);
  Call call;
  for (const JsonMember& m : *members) {
    if (m.key == "params") {
      if (m.type == JsonType::kNull) continue;
      if (m.type != JsonType::kObject) return Fail(kInvalidCall);
      if (auto read = ReadParams(m.value, call); !read) return Fail(read.error());
    } else if (m.key == "level") {
      if (!ReadInt(m, call.level)) return Fail(kInvalidCall);
    } else if (m.key == "approval") {
      call.approval = m.value;
    }
  }
  if (call.name.empty()) return Fail(kInvalidCall);
  return call;
}

std::chrono::seconds WriteLimit(size_t bytes) {
  return std::min(std::chrono::seconds(10 + bytes / (256 << 10)), std::chrono::seconds(55));
}

std::string AuthMessage(std::string_view signature) {
  std::string out = R"({"type":"auth","signature":)";
  AppendJsonString(out, signature, false);
  out += '}';
  return out;
}

std::string ResultMessage(std::string_view id, const Result<Json>& answer) {
  std::string out = R"({"type":"result","id":)";
  AppendJsonString(out, id, false);
  if (answer) {
    out += R"(,"result":)";
    out += EncodeJson(*answer);
  } else {
    out += R"(,"error":)";
    AppendJsonString(out, answer.error().text(), false);
  }
  out += '}';
  return out;
}

}  // namespace orvane::relay
