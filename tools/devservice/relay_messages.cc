/*
 * Builds the JSON text the relay sends to a device and checks the shape of the messages it gets
 * back. The writers fill an OrderedJson and encode it, except CallMessage, which splices raw text.
 * The readers expect DecodeDeviceMessage to have run first, giving an object with a string "type",
 * after which the caller picks the decoder for that type. Those decoders read members through
 * StringMember and IntegerMember, which treat a missing member and a wrongly typed one alike. Each
 * decoder fails on its first problem, while HelloProblems collects them all.
 */
#include "devservice/relay_messages.h"

#include <fmt/format.h>

#include "base/base64.h"
#include "base/time.h"

namespace orvane::devservice {

namespace {

// Shared by messages that carry nothing but their type, such as ReadyMessage.
std::string Typed(std::string_view type) {
  OrderedJson j;
  j["type"] = type;
  return EncodeJson(j);
}

// The member `name` when it is a string.
std::optional<std::string> StringMember(const OrderedJson& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A float such as 3.0 fails is_number_integer, so it reads as absent just like a missing member.
std::optional<int64_t> IntegerMember(const OrderedJson& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

// Only a string that ParseRfc3339 accepts counts as a time, so null or a number is rejected.
bool IsTime(const OrderedJson& j) { return j.is_string() && ParseRfc3339(j.get<std::string>()); }

}  // namespace

std::string ChallengeMessage(std::string_view nonce) {
  OrderedJson j;
  j["type"] = "challenge";
  j["nonce"] = nonce;
  return EncodeJson(j);
}

std::string ReadyMessage() { return Typed("ready"); }

std::string WatchMessage(bool on) {
  OrderedJson j;
  j["type"] = "watch";
  j["on"] = on;
  return EncodeJson(j);
}

std::string CallMessage(std::string_view id, std::string_view name, std::string_view arguments,
                        int level, std::string_view approval) {
  // Written by hand so that `arguments` and a non-empty `approval` go out unparsed, byte for byte,
  // and the caller must pass valid JSON for them; only `id` and `name` are escaped.
  std::string out = R"({"type":"call","id":)";
  AppendJsonString(out, id, false);
  out += R"(,"payload":{"params":{"name":)";
  AppendJsonString(out, name, false);
  out += R"(,"arguments":)";
  out += arguments;
  // In fmt, "}}" prints one brace, which closes params. For example, level 2 appends
  // },"level":2,"approval": and the final "}}" closes payload and then the outer object.
  out += fmt::format(R"(}},"level":{},"approval":)", level);
  out += approval.empty() ? std::string_view("null") : approval;
  return out + "}}";
}

Result<OrderedJson> DecodeDeviceMessage(std::string_view text) {
  // Parsing with exceptions off returns a discarded value on bad text instead of throwing, which
  // the next line checks.
  OrderedJson j = OrderedJson::parse(text, nullptr, false);
  if (j.is_discarded()) return Fail("not JSON");
  if (!j.is_object()) return Fail("not a JSON object");
  auto type = j.find("type");
  if (type == j.end()) return Fail("no \"type\"");
  if (!type->is_string()) return Fail("\"type\" is not a string");
  return j;
}

Result<std::string> DecodeAuth(const OrderedJson& message) {
  auto sig = StringMember(message, "signature");
  if (!sig) return Fail("the auth message has no string \"signature\"");
  return *sig;
}

std::vector<std::string> HelloProblems(const OrderedJson& hello) {
  std::vector<std::string> out;
  if (!IntegerMember(hello, "level")) out.push_back("\"level\" is not an integer");
  if (!StringMember(hello, "version")) out.push_back("\"version\" is not a string");
  // "session" must be present; null means no session, and an object has its members checked.
  auto session = hello.find("session");
  if (session == hello.end()) {
    out.push_back("\"session\" is missing (null when there is none)");
  } else if (!session->is_null()) {
    if (!session->is_object()) {
      out.push_back("\"session\" is neither null nor an object");
    } else {
      auto until = session->find("until");
      if (until == session->end() || !IsTime(*until)) {
        out.push_back("\"session.until\" is not an RFC 3339 time");
      }
      auto files = session->find("files");
      if (files == session->end() || !files->is_boolean()) {
        out.push_back("\"session.files\" is not a boolean");
      }
      // "plan" may be left out, but when present it must be an object.
      auto plan = session->find("plan");
      if (plan != session->end() && !plan->is_object()) {
        out.push_back("\"session.plan\" is not an object");
      }
    }
  }
  // "paused" may be absent, but when present it must be a time.
  auto paused = hello.find("paused");
  if (paused != hello.end() && !IsTime(*paused)) {
    out.push_back("\"paused\" is not an RFC 3339 time");
  }
  return out;
}

Result<DeviceResult> DecodeResult(const OrderedJson& message) {
  auto id = message.find("id");
  if (id == message.end()) return Fail("the result has no \"id\"");
  if (!id->is_string()) return Fail("the result's \"id\" is not a string");
  DeviceResult out{.id = id->get<std::string>()};
  auto result = message.find("result");
  auto error = message.find("error");
  // Having both members is rejected before either is read, so `out` never carries a value and an
  // error together.
  if (result != message.end() && error != message.end()) {
    return Failf("result {} has both \"result\" and \"error\"", out.id);
  }
  if (result != message.end()) {
    // Any JSON is accepted here, including null, and `error` stays empty.
    out.result = *result;
  } else if (error == message.end()) {
    return Failf("result {} has neither \"result\" nor \"error\"", out.id);
  } else if (!error->is_string()) {
    return Failf("result {} has an \"error\" that is not a string", out.id);
  } else {
    out.error = error->get<std::string>();
  }
  return out;
}

Result<FrameSummary> DecodeFrame(const OrderedJson& message) {
  auto image = StringMember(message, "image");
  auto mime = StringMember(message, "mime");
  auto width = IntegerMember(message, "width");
  auto height = IntegerMember(message, "height");
  if (!image || !mime || !width || !height) {
    return Fail(
        "the frame needs a string \"image\" and \"mime\" and integer \"width\" and \"height\"");
  }
  // Only the decoded length is kept; width and height are not compared with the image.
  auto bytes = DecodeBase64(*image);
  if (!bytes) return Fail("the frame's image is not standard base64");
  return FrameSummary{.width = *width, .height = *height, .mime = *mime, .bytes = bytes->size()};
}

Result<std::string> DecodeWatching(const OrderedJson& message) {
  auto state = StringMember(message, "state");
  if (!state) return Fail("the watching message has no string \"state\"");
  return *state;
}

}  // namespace orvane::devservice
