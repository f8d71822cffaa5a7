#include "devservice/console_http.h"

#include <fmt/format.h>

#include <initializer_list>

#include "devservice/relay.h"

namespace orvane::devservice {

namespace {

using Outcome = CallAnswer::Outcome;

// HandleConsoleRequest cuts this many characters off the path, so callers must check IsConsolePath
// first.
constexpr std::string_view kPrefix = "/console/";

// The request body: a JSON object with only the members a route knows.
Result<OrderedJson> ReadBody(const std::string& body,
                             std::initializer_list<std::string_view> known) {
  // An empty body counts as an empty object, so routes whose members are all optional accept no
  // body.
  if (body.empty()) return OrderedJson::object();
  // Parses with exceptions off; invalid text gives a discarded value instead of throwing.
  OrderedJson j = OrderedJson::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Fail("the body is not a JSON object");
  // Any member outside `known` is refused by name, e.g. {"lvl": 2} sent to level gives: unknown
  // member "lvl".
  for (const auto& [key, value] : j.items()) {
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      return Failf("unknown member {:?}", key);
    }
  }
  return j;
}

// Reads an optional member of the given kind into `out`.
template <typename T>
Status Optional(const OrderedJson& j, const char* name, T& out) {
  auto it = j.find(name);
  // An absent member succeeds and leaves `out` unchanged; callers that need it check presence
  // themselves.
  if (it == j.end()) return {};
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return Failf("{:?} must be true or false", name);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return Failf("{:?} must be a string", name);
  } else {
    // Range-checked before get<int>, so 3000000000 is refused instead of overflowing; 2.0 is
    // refused as not an integer.
    if (!it->is_number_integer() || *it < std::numeric_limits<int>::min() ||
        *it > std::numeric_limits<int>::max()) {
      return Failf("{:?} must be a whole number", name);
    }
  }
  out = it->get<T>();
  return {};
}

// A tool's own error is still 200 with an error body; only failures to deliver a call map to 4xx
// or 5xx.
int StatusOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::kResult:
    case Outcome::kError:
      return 200;
    case Outcome::kBadRequest:
      return 400;
    case Outcome::kNoDevice:
      return 409;
    case Outcome::kTimedOut:
      return 504;
    case Outcome::kDisconnected:
    case Outcome::kMalformed:
      return 502;
  }
  // Only for an outcome outside the enumerators.
  return 500;
}

Answer AnswerOf(const CallAnswer& a) {
  OrderedJson j;
  if (a.outcome == Outcome::kResult) {
    j["result"] = a.result;
  } else {
    j["error"] = a.error;
  }
  return JsonAnswer(StatusOf(a.outcome), j);
}

void PostCall(Server& server, const std::string& body, std::function<void(Answer)> reply) {
  // name is the one required member and must be a string.
  auto j = ReadBody(body, {"name", "arguments", "approve", "level", "device"});
  if (!j) return reply(ErrorAnswer(400, j.error().text()));
  CallRequest request;
  int level = 0;
  auto name = j->find("name");
  if (name == j->end() || !name->is_string()) {
    return reply(ErrorAnswer(400, "\"name\" must be the tool's name"));
  }
  request.name = name->get<std::string>();
  // All three reads run first; the loop then replies with the first failure, in the order approve,
  // level, device.
  for (Status s : {Optional(*j, "approve", request.approve), Optional(*j, "level", level),
                   Optional(*j, "device", request.device)}) {
    if (!s) return reply(ErrorAnswer(400, s.error().text()));
  }
  // request.level is set only when the body names a level; otherwise it keeps its default.
  if (j->contains("level")) request.level = level;
  auto arguments = j->find("arguments");
  // Any JSON value is re-encoded as the arguments text; a missing member becomes "{}".
  request.arguments = arguments == j->end() ? "{}" : EncodeJson(*arguments);
  // reply moves into the relay's callback and runs when the call is answered, after PostCall has
  // returned.
  server.relay().Call(std::move(request),
                      [reply = std::move(reply)](CallAnswer a) { reply(AnswerOf(a)); });
}

Answer GetHello(Server& server) {
  std::string device = server.relay().Current();
  if (device.empty()) return ErrorAnswer(409, "no device is connected");
  auto seen = server.relay().Seen();
  auto it = seen.find(device);
  if (it == seen.end() || !it->second.hello) {
    return ErrorAnswer(404, fmt::format("no hello from {} yet", device));
  }
  OrderedJson j;
  j["device"] = device;
  j["hello"] = *it->second.hello;
  return JsonAnswer(200, j);
}

Answer GetWatch(Server& server) {
  std::string device = server.relay().Current();
  if (device.empty()) return ErrorAnswer(409, "no device is connected");
  // Indexing with [] yields a default view when the device has no entry yet, so the fields below
  // fall back to their defaults.
  DeviceView view = server.relay().Seen()[device];
  OrderedJson j;
  j["device"] = device;
  j["watch"] = view.watch;
  j["watching"] = view.watching;
  j["frames"] = view.frames;
  // lastFrame appears only once a frame has been seen.
  if (view.last_frame) {
    OrderedJson f;
    f["width"] = view.last_frame->width;
    f["height"] = view.last_frame->height;
    f["mime"] = view.last_frame->mime;
    f["bytes"] = view.last_frame->bytes;
    j["lastFrame"] = f;
  }
  return JsonAnswer(200, j);
}

Answer DeviceAnswer(const Result<std::string>& device, int status_when_failed) {
  if (!device) return ErrorAnswer(status_when_failed, device.error().text());
  OrderedJson j;
  j["device"] = *device;
  return JsonAnswer(200, j);
}

Answer PostWatch(Server& server, const std::string& body) {
  auto j = ReadBody(body, {"on", "device"});
  if (!j) return ErrorAnswer(400, j.error().text());
  auto on = j->find("on");
  if (on == j->end() || !on->is_boolean()) return ErrorAnswer(400, "\"on\" must be true or false");
  std::string device;
  if (auto s = Optional(*j, "device", device); !s) return ErrorAnswer(400, s.error().text());
  // A failed Watch, such as no device to watch, answers 409.
  return DeviceAnswer(server.relay().Watch(device, on->get<bool>()), 409);
}

Answer Level(Server& server, std::string_view method, const std::string& body) {
  if (method == "POST") {
    auto j = ReadBody(body, {"level"});
    if (!j) return ErrorAnswer(400, j.error().text());
    int level = 0;
    // Optional succeeds when level is missing, so its presence is checked separately; POST needs a
    // level.
    if (auto s = Optional(*j, "level", level); !s || !j->contains("level")) {
      return ErrorAnswer(400, "\"level\" must be a whole number");
    }
    server.relay().SetLevel(level);
  }
  OrderedJson out;
  // GET and POST both answer with the level now in effect.
  out["level"] = server.relay().level();
  return JsonAnswer(200, out);
}

Answer PostRevoke(Server& server, const std::string& body) {
  auto j = ReadBody(body, {"device"});
  if (!j) return ErrorAnswer(400, j.error().text());
  std::string device;
  if (auto s = Optional(*j, "device", device); !s) return ErrorAnswer(400, s.error().text());
  // Failure answers 409 when no device was named and the current one was meant, and 404 when a
  // named device was given.
  return DeviceAnswer(server.relay().Revoke(device), device.empty() ? 409 : 404);
}

Answer GetDevices(Server& server) {
  auto connections = server.relay().Connections();
  OrderedJson list = OrderedJson::array();
  for (const Device& d : server.Devices()) {
    int open = 0, ready = 0;
    for (const auto& c : connections) {
      if (c.device != d.id) continue;
      ++open;
      ready += c.ready;
    }
    OrderedJson j;
    j["id"] = d.id;
    j["name"] = d.name;
    j["os"] = d.os;
    j["state"] = d.state;
    j["connections"] = open;
    // Here ready is true when any connection is ready, where the text console prints the count.
    j["ready"] = ready > 0;
    list.push_back(j);
  }
  return JsonAnswer(200, list);
}

}  // namespace

bool IsConsolePath(std::string_view path) { return path.starts_with(kPrefix); }

void HandleConsoleRequest(Server& server, std::string_view method, std::string_view path,
                          const std::string& body, std::function<void(Answer)> reply) {
  // The route is the rest of the path after "/console/", e.g. "/console/watch" gives "watch".
  std::string_view route = path.substr(kPrefix.size());
  bool get = method == "GET", post = method == "POST";
  if (route == "call" && post) return PostCall(server, body, std::move(reply));
  if (route == "hello" && get) return reply(GetHello(server));
  if (route == "watch" && get) return reply(GetWatch(server));
  if (route == "watch" && post) return reply(PostWatch(server, body));
  if (route == "level" && (get || post)) return reply(Level(server, method, body));
  if (route == "revoke" && post) return reply(PostRevoke(server, body));
  if (route == "devices" && get) return reply(GetDevices(server));
  // A known route reached with the wrong method answers 405 rather than 404.
  for (std::string_view known : {"call", "hello", "watch", "level", "revoke", "devices"}) {
    if (route == known) return reply(ErrorAnswer(405, "method not allowed"));
  }
  reply(ErrorAnswer(404, "not found"));
}

}  // namespace orvane::devservice
