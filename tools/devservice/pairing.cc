/*
 * Serves pairing over HTTP: a POST with the current code and an Ed25519 public key registers a
 * device as "waiting", then GET and DELETE requests carrying a timestamp and signature poll its
 * state or unpair it. Repeated polls move a device from "waiting" to "confirming" or "active",
 * computing the check phrase from the device key and the passkey; Confirm then settles it as
 * "active" or "rejected", and Revoke marks it "revoked". The code, devices, port and request log
 * share one mutex. Handle gathers log lines and any phrase under the lock, then prints them and
 * calls on_phrase after releasing it.
 */
#include "devservice/pairing.h"

#include <fmt/format.h>

#include <charconv>

#include "base/base64.h"
#include "devservice/random.h"
#include "keys/keys.h"
#include "phrase/phrase.h"

namespace orvane::devservice {

namespace {

// Registration uses the exact path; per-device addresses are the prefix followed by the device id.
constexpr std::string_view kPairPath = "/api/link/pair";
constexpr std::string_view kPairPrefix = "/api/link/pair/";
// Signed addresses older or newer than this are refused.
constexpr auto kClockSkew = std::chrono::minutes(5);

// Each of six random bytes becomes one digit, e.g. byte 237 becomes '7'.
std::string RandomCode() {
  std::string code;
  for (unsigned char c : RandomBytes(6)) code.push_back(static_cast<char>('0' + c % 10));
  return code;
}

// "ts=...&sig=..." into its members; later repeats win.
std::map<std::string, std::string> ParseQuery(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    size_t eq = part.find('=');
    // Parts without '=' are skipped and values are kept as raw text; "ts=5&sig=a&x" gives ts=5 and
    // sig=a.
    if (eq != std::string_view::npos) out[std::string(part.substr(0, eq))] = part.substr(eq + 1);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace

Pairing::Pairing(const Options& options, VirtualPasskey& passkey)
    : options_(options), passkey_(passkey) {
  // A fixed code is kept for good; a random one is replaced after each registration in Register.
  code_ = options_.code.empty() ? RandomCode() : options_.code;
}

// Called once the listening port is known; it feeds the default relayUrl.
void Pairing::SetPort(int port) {
  std::lock_guard lock(mu_);
  port_ = port;
}

std::string Pairing::code() const {
  std::lock_guard lock(mu_);
  return code_;
}

bool Pairing::Handles(std::string_view path) {
  return path == kPairPath || path.starts_with(kPairPrefix);
}

SystemTime Pairing::Now() const { return options_.clock->Now(); }

Answer Pairing::Handle(std::string_view method, std::string_view target, const std::string& body,
                       std::string_view content_type) {
  std::string_view path = target.substr(0, target.find('?'));
  // Everything after the first '?', or empty; "/api/link/pair/dev-x?ts=1&sig=s" gives
  // "ts=1&sig=s".
  std::string_view query =
      path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view();
  Record record{.method = std::string(method),
                .path = std::string(path),
                .body = body,
                .content_type = std::string(content_type),
                .at = Now()};
  std::vector<std::string> lines;
  Phrase phrase;
  Answer answer;
  {
    std::lock_guard lock(mu_);
    // A POST to a prefixed path, or a GET on the bare path, falls through to 404.
    if (path == kPairPath && method == "POST") {
      answer = Register(body, lines);
    } else if (path.starts_with(kPairPrefix) && (method == "GET" || method == "DELETE")) {
      std::string id(path.substr(kPairPrefix.size()));
      answer = Signed(method, id, ParseQuery(query), record, lines, phrase);
    } else {
      answer = ErrorAnswer(404, "not found");
    }
    record.status = answer.status;
    // Every request is logged with the status it got, 404s included.
    requests_.push_back(record);
  }
  // The summary comes first, e.g. "GET /api/link/pair/dev-x -> 200".
  lines.insert(lines.begin(), fmt::format("{} {} -> {}", method, path, answer.status));
  for (const auto& line : lines) Print(line);
  // Signed sets a phrase only without auto_confirm, and the callback runs without the mutex held.
  if (phrase && options_.on_phrase && !options_.auto_confirm) {
    options_.on_phrase(phrase->first, phrase->second);
  }
  return answer;
}

void Pairing::Confirm(const std::string& id, bool match) {
  std::string line;
  {
    std::lock_guard lock(mu_);
    auto it = devices_.find(id);
    // Only a "confirming" device is settled, so unknown ids and second answers change nothing.
    if (it == devices_.end() || it->second.device.state != "confirming") return;
    it->second.device.state = match ? "active" : "rejected";
    line = match ? fmt::format("Device {} is paired.", id)
                 : fmt::format("Device {}: the words did not match; pairing refused.", id);
  }
  Print(line);
}

bool Pairing::Revoke(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = devices_.find(id);
  if (it == devices_.end()) return false;
  // The device stays listed; only its state changes.
  it->second.device.state = "revoked";
  return true;
}

std::optional<Device> Pairing::Find(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = devices_.find(id);
  if (it == devices_.end()) return std::nullopt;
  return it->second.device;
}

std::vector<Record> Pairing::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<Device> Pairing::Devices() const {
  std::lock_guard lock(mu_);
  std::vector<Device> out;
  for (const auto& [id, d] : devices_) out.push_back(d.device);
  return out;
}

void Pairing::Print(const std::string& line) const {
  if (options_.print) options_.print(line);
}

Answer Pairing::Register(const std::string& body, std::vector<std::string>& lines) {
  // Parsing without exceptions; bad JSON comes back discarded.
  Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return ErrorAnswer(400, "the body is not JSON");
  // Missing or non-string fields become empty strings.
  auto text = [&](const char* name) {
    auto it = j.find(name);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string code = text("code"), key = text("publicKey");
  auto raw_key = DecodeBase64Url(key);
  // Base64url without padding encodes 32 bytes in exactly 43 characters (32 × 4 / 3, rounded up).
  if (!raw_key || raw_key->size() != 32 || key.size() != 43) {
    return ErrorAnswer(400, "the public key is not a 32-byte Ed25519 key");
  }
  // The key is checked before the code, so a malformed key gets 400 even when the code is also
  // wrong.
  if (code != code_) return ErrorAnswer(404, "unknown or expired code");
  DeviceState state;
  // The id is "dev-" plus 12 base64url characters from 9 random bytes.
  state.device = Device{.id = "dev-" + EncodeBase64Url(RandomBytes(9)),
                        .public_key = key,
                        .name = text("name"),
                        .os = text("os"),
                        .state = "waiting"};
  lines.push_back(fmt::format("Registered {:?} ({}) as device {}.", state.device.name,
                              state.device.os, state.device.id));
  OrderedJson answer;
  answer["deviceId"] = state.device.id;
  devices_.emplace(state.device.id, state);
  // Only random codes rotate, so each can register one device.
  if (options_.code.empty()) {
    code_ = RandomCode();
    lines.push_back(fmt::format("Next code: {}", code_));
  }
  return JsonAnswer(200, answer);
}

Answer Pairing::Signed(std::string_view method, const std::string& id,
                       const std::map<std::string, std::string>& query, Record& record,
                       std::vector<std::string>& lines, Phrase& phrase) {
  auto it = devices_.find(id);
  if (it == devices_.end()) return ErrorAnswer(404, "unknown device");
  DeviceState& d = it->second;
  auto ts_it = query.find("ts"), sig_it = query.find("sig");
  // Exactly two parameters: any extra one makes the address count as unsigned.
  if (ts_it == query.end() || sig_it == query.end() || query.size() != 2) {
    record.signature_ok = false;
    return ErrorAnswer(401, "the address is not signed");
  }
  int64_t ts = 0;
  const std::string& ts_text = ts_it->second;
  auto [end, ec] = std::from_chars(ts_text.data(), ts_text.data() + ts_text.size(), ts);
  // The signed text is "<id>.<ts>" for GET and "unpair.<id>.<ts>" for DELETE, with ts as sent,
  // e.g. "unpair.dev-x.12345".
  std::string message = (method == "DELETE" ? "unpair." : "") + id + "." + ts_text;
  record.signature_ok = ec == std::errc() && end == ts_text.data() + ts_text.size() &&
                        keys::Verify(d.device.public_key, message, sig_it->second);
  if (!*record.signature_ok) return ErrorAnswer(401, "bad signature");
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(Now().time_since_epoch());
  // `ts` is read as milliseconds since the epoch and must lie within five minutes of the clock and
  // exceed the last accepted value, so each signed address works once: with last_ts 1000, a second
  // request carrying 1000 gets 401.
  if (std::chrono::milliseconds(ts) < now - kClockSkew ||
      std::chrono::milliseconds(ts) > now + kClockSkew || ts <= d.last_ts) {
    return ErrorAnswer(401, "stale or repeated time stamp");
  }
  // Recorded only after every check has passed.
  d.last_ts = ts;

  if (method == "DELETE") {
    lines.push_back(fmt::format("Device {} unpaired.", id));
    devices_.erase(it);
    return JsonAnswer(200, OrderedJson::object());
  }
  // Only valid signed polls count; with waiting_polls 1, the first answers "waiting" and the
  // second moves on.
  ++d.polls;
  if (d.device.state == "waiting" && d.polls > options_.waiting_polls) {
    // The phone joins: both sides can now compute the words.
    d.device.state = options_.auto_confirm ? "active" : "confirming";
    std::string words =
        phrase::Phrase(d.device.public_key, passkey_.credential_id(), passkey_.public_key());
    lines.push_back(fmt::format("Check phrase for {}: {}", id, words));
    lines.push_back(
        fmt::format("Passkey {} (Ed25519 {})", passkey_.credential_id(), passkey_.public_key().x));
    if (options_.auto_confirm) {
      lines.push_back(fmt::format("Device {} is paired.", id));
    } else {
      phrase.emplace(id, words);
    }
  }
  OrderedJson status;
  status["status"] = d.device.state;
  // The approver is sent in every state past "waiting", including "rejected" and "revoked".
  if (d.device.state != "waiting") {
    config::Approver a = passkey_.Approver();
    OrderedJson approver;
    approver["credentialId"] = a.credential_id;
    approver["key"] = phrase::ToJson(a.key);
    approver["rpId"] = a.rp_id;
    approver["origin"] = a.origin;
    status["approver"] = approver;
  }
  if (d.device.state == "active") {
    // Only an active device learns the relay address, by default this server's own port.
    status["relayUrl"] =
        options_.relay_url.empty() ? fmt::format("http://127.0.0.1:{}", port_) : options_.relay_url;
  }
  return JsonAnswer(200, status);
}

}  // namespace orvane::devservice
