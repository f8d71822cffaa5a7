/*
 * Keeps the service end of each device connection. Admit and Open gate a connection, send it a
 * random challenge and arm an auth alarm. Receive sends the first message to OnAuth and later ones
 * to OnMessage, and Closed, the timeout handlers and Shutdown remove state. A console call goes to
 * the connection that became ready last, waits in pending_ under its id with its own alarm, and is
 * answered once by whichever path erases that entry first. All maps live under mu_; printed lines
 * and done callbacks are collected while locked and run after unlocking.
 */
#include "devservice/relay.h"

#include <fmt/format.h>

#include <future>

#include "approval/internal/canonical.h"
#include "base/base64.h"
#include "devservice/random.h"
#include "keys/keys.h"

namespace orvane::devservice {

namespace {

// The id defaults to empty for failures that happen before a call id exists.
CallAnswer Failed(CallAnswer::Outcome outcome, std::string why, std::string id = "") {
  return CallAnswer{.outcome = outcome, .id = std::move(id), .error = std::move(why)};
}

// Arguments go to the device as they were typed, so they must be one JSON value that both
// a strict JSON reader and the approval's canonical form accept.
Status CheckArguments(std::string_view arguments) {
  // Canonical is checked first, so its error text is the one reported when both checks reject.
  if (auto canonical = approval::Canonical(arguments); !canonical) {
    return Fail(canonical.error().Wrap("the arguments are not JSON"));
  }
  if (!Json::accept(arguments)) return Fail("the arguments are not JSON: not valid UTF-8");
  return {};
}

// Truncates toward zero: 90,500 ms prints as "90s".
std::string Seconds(Clock::Duration d) {
  return fmt::format("{}s", std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

// The constructor is private because the alarms use weak_from_this, which only works for a relay
// owned by a shared_ptr.
std::shared_ptr<Relay> Relay::Make(RelayOptions options) {
  return std::shared_ptr<Relay>(new Relay(std::move(options)));
}

void Relay::Print(const std::string& line) const {
  if (options_.print) options_.print(line);
}

Status Relay::Admit(const std::string& device_id) const {
  auto device = options_.find_device(device_id);
  if (!device) return Failf("unknown device {}", device_id);
  // Revoked devices pass here so that Open can close them with 4003; devices still pairing are
  // turned away before any link exists.
  if (device->state != "active" && device->state != "revoked") {
    return Failf("device {} is not paired yet", device_id);
  }
  return {};
}

uint64_t Relay::Open(const std::string& device_id, std::shared_ptr<Link> link) {
  // The device is looked up again, outside mu_, because it may have been revoked between Admit and
  // Open.
  auto device = options_.find_device(device_id);
  std::string line;
  uint64_t id;
  {
    std::lock_guard lock(mu_);
    // Ids start at 1, leaving 0 to mean "no connection" in Target and "every connection" in
    // DropCalls.
    id = ++last_connection_;
    if (!device || device->state != "active") {
      // Revoked since it was admitted, or before: the code that tells it not to come back.
      link->Close(kCloseRevoked, "revoked");
      line = fmt::format("{} is revoked; its connection was closed with {}.", device_id,
                         kCloseRevoked);
    } else {
      Connection c{.device = device_id,
                   .link = link,
                   .public_key = device->public_key,
                   .nonce = EncodeBase64Url(RandomBytes(32))};
      // The alarm captures only a weak relay pointer and the id, since the connection may be gone
      // when it fires; AuthTimedOut looks it up again.
      c.auth_alarm = options_.clock->Schedule(options_.auth_timeout, [weak = weak_from_this(), id] {
        if (auto self = weak.lock()) self->AuthTimedOut(id);
      });
      link->Send(ChallengeMessage(c.nonce));
      connections_.emplace(id, std::move(c));
      line = fmt::format("{} connected; challenge sent.", device_id);
    }
  }
  Print(line);
  return id;
}

void Relay::Receive(uint64_t connection, std::string_view message, bool text) {
  auto decoded = DecodeDeviceMessage(message);
  std::vector<std::string> lines;
  std::vector<std::function<void()>> after;
  {
    std::lock_guard lock(mu_);
    auto it = connections_.find(connection);
    // Messages for a connection the relay forgot or is already closing are dropped without a line.
    if (it == connections_.end() || it->second.closing) return;
    Connection& c = it->second;
    if (!text)
      lines.push_back(fmt::format("{} sent a binary message; devices send text.", c.device));
    // Before ready, the only accepted message is the auth; anything that does not decode closes
    // the connection with 1008.
    if (!c.ready) {
      if (!decoded) {
        c.closing = true;
        c.link->Close(kClosePolicy, "expected auth");
        lines.push_back(fmt::format("{} sent an unusable message ({}) instead of auth; closed.",
                                    c.device, decoded.error().text()));
      } else {
        OnAuth(connection, c, *decoded, lines);
      }
    } else if (!decoded) {
      lines.push_back(fmt::format("{} sent an unusable message ({}); ignored.", c.device,
                                  decoded.error().text()));
    } else {
      OnMessage(connection, c, *decoded, lines, after);
    }
  }
  // Lines and callbacks run after mu_ is released, so a print or done callback that calls back
  // into the relay does not block on the mutex.
  for (const auto& line : lines) Print(line);
  for (auto& fn : after) fn();
}

void Relay::OnAuth(uint64_t id, Connection& c, const OrderedJson& message,
                   std::vector<std::string>& lines) {
  std::string type = message["type"];
  // The close reason is one of a few fixed texts; what the device sent goes to the line only.
  auto refuse = [&](std::string_view reason, std::string_view detail = "") {
    c.closing = true;
    c.link->Close(kClosePolicy, std::string(reason));
    lines.push_back(
        fmt::format("{}: {}{}; closed with {}.", c.device, reason, detail, kClosePolicy));
  };
  if (type != "auth") return refuse("expected auth", fmt::format(", got {:?}", type));
  auto signature = DecodeAuth(message);
  if (!signature) return refuse(signature.error().text());
  // The signature must cover the exact nonce sent to this connection with the key registered at
  // pairing; each connection gets a fresh 32-byte nonce.
  if (!keys::Verify(c.public_key, c.nonce, *signature)) return refuse("bad signature");
  // The alarm is cancelled, and AuthTimedOut also checks ready in case it fires regardless.
  if (c.auth_alarm) options_.clock->Cancel(*c.auth_alarm);
  c.auth_alarm.reset();
  c.ready = true;
  // ready_order grows across all connections: if A becomes ready with 1 and B with 2, a call with
  // no device goes to B.
  c.ready_order = ++last_ready_;
  c.link->Send(ReadyMessage());
  lines.push_back(fmt::format("{} signed the challenge; ready sent.", c.device));
  // Someone still watches from before a reconnection: the stream picks up again.
  if (seen_[c.device].watch) c.link->Send(WatchMessage(true));
}

void Relay::OnMessage(uint64_t id, Connection& c, const OrderedJson& message,
                      std::vector<std::string>& lines, std::vector<std::function<void()>>& after) {
  std::string type = message["type"];
  DeviceView& seen = seen_[c.device];
  if (type == "hello") {
    seen.hello = message;
    lines.push_back(fmt::format("{} hello: {}", c.device, EncodeJson(message)));
    for (const auto& problem : HelloProblems(message)) {
      lines.push_back(fmt::format("  problem in the hello: {}", problem));
    }
  } else if (type == "result") {
    auto result = DecodeResult(message);
    auto id_member = message.find("id");
    // A missing or non-string id becomes empty, which never matches a call id of the form "c1",
    // "c2".
    std::string call_id = id_member != message.end() && id_member->is_string()
                              ? id_member->get<std::string>()
                              : std::string();
    auto pending = pending_.find(call_id);
    // An answer counts only on the connection the call went to; a matching id from another
    // connection is treated as unknown.
    if (pending == pending_.end() || pending->second.connection != id) {
      lines.push_back(
          result ? fmt::format("{} answered unknown call {:?}; ignored.", c.device, call_id)
                 : fmt::format("{}: {}; ignored.", c.device, result.error().text()));
      return;
    }
    CallAnswer answer{.id = call_id};
    if (!result) {
      answer = Failed(CallAnswer::Outcome::kMalformed, result.error().text(), call_id);
      lines.push_back(fmt::format("{}: {}.", c.device, result.error().text()));
    } else if (result->result) {
      answer.outcome = CallAnswer::Outcome::kResult;
      answer.result = std::move(*result->result);
      lines.push_back(fmt::format("{} answered {}.", c.device, call_id));
    } else {
      answer.outcome = CallAnswer::Outcome::kError;
      answer.error = result->error;
      lines.push_back(fmt::format("{} answered {} with an error.", c.device, call_id));
    }
    // The alarm is cancelled and done moved out before the entry is erased; CallTimedOut finds
    // nothing if the alarm fires anyway.
    options_.clock->Cancel(pending->second.alarm);
    after.push_back(
        [done = std::move(pending->second.done), answer = std::move(answer)] { done(answer); });
    pending_.erase(pending);
  } else if (type == "frame") {
    auto frame = DecodeFrame(message);
    if (!frame) {
      lines.push_back(fmt::format("{}: {}.", c.device, frame.error().text()));
      return;
    }
    // Only frames that decode are counted, and the count keeps growing across reconnections.
    ++seen.frames;
    seen.last_frame = *frame;
    lines.push_back(fmt::format("{} frame {}: {}x{} {}, {} bytes", c.device, seen.frames,
                                frame->width, frame->height, frame->mime, frame->bytes));
  } else if (type == "watching") {
    auto state = DecodeWatching(message);
    if (!state) {
      lines.push_back(fmt::format("{}: {}.", c.device, state.error().text()));
      return;
    }
    seen.watching = *state;
    lines.push_back(fmt::format("{} watching: {}", c.device, *state));
  } else {
    lines.push_back(fmt::format("{} sent a message of type {:?}; ignored.", c.device, type));
  }
}

void Relay::AuthTimedOut(uint64_t id) {
  std::string line;
  {
    std::lock_guard lock(mu_);
    auto it = connections_.find(id);
    // The alarm may fire after the auth succeeded or the connection closed; these checks make it
    // do nothing then.
    if (it == connections_.end() || it->second.ready || it->second.closing) return;
    it->second.closing = true;
    // Reset so Closed does not cancel an alarm that has already fired.
    it->second.auth_alarm.reset();
    it->second.link->Close(kClosePolicy, "no auth in time");
    line = fmt::format("{} did not answer the challenge within {}; closed with {}.",
                       it->second.device, Seconds(options_.auth_timeout), kClosePolicy);
  }
  Print(line);
}

void Relay::CallTimedOut(const std::string& call_id) {
  std::function<void(CallAnswer)> done;
  std::string why;
  {
    std::lock_guard lock(mu_);
    auto it = pending_.find(call_id);
    if (it == pending_.end()) return;
    auto c = connections_.find(it->second.connection);
    why = fmt::format("{} did not answer {} within {}",
                      c != connections_.end() ? c->second.device : "the device", call_id,
                      Seconds(options_.call_timeout));
    done = std::move(it->second.done);
    pending_.erase(it);
  }
  Print(why + ".");
  done(Failed(CallAnswer::Outcome::kTimedOut, why, call_id));
}

void Relay::Closed(uint64_t connection, const std::string& why) {
  std::vector<std::function<void()>> after;
  std::string line;
  {
    std::lock_guard lock(mu_);
    auto it = connections_.find(connection);
    if (it == connections_.end()) return;
    // The connection is erased before DropCalls so no new call can target it, and every call still
    // waiting on it is answered kDisconnected.
    if (it->second.auth_alarm) options_.clock->Cancel(*it->second.auth_alarm);
    std::string device = it->second.device;
    connections_.erase(it);
    DropCalls(connection,
              Failed(CallAnswer::Outcome::kDisconnected,
                     fmt::format("the connection to {} ended before the answer", device)),
              after);
    line = fmt::format("{} disconnected: {}", device, why);
  }
  Print(line);
  for (auto& fn : after) fn();
}

void Relay::DropCalls(uint64_t connection, const CallAnswer& answer,
                      std::vector<std::function<void()>>& after) {
  for (auto it = pending_.begin(); it != pending_.end();) {
    // Connection 0 matches every call, which Shutdown relies on; real connection ids start at 1.
    if (connection != 0 && it->second.connection != connection) {
      ++it;
      continue;
    }
    options_.clock->Cancel(it->second.alarm);
    // The shared answer is copied for each call and given that call's own id.
    CallAnswer a = answer;
    a.id = it->first;
    after.push_back([done = std::move(it->second.done), a = std::move(a)] { done(a); });
    it = pending_.erase(it);
  }
}

uint64_t Relay::Target(const std::string& device) const {
  uint64_t best = 0, order = 0;
  for (const auto& [id, c] : connections_) {
    // A ready connection always has ready_order of at least 1, so the strict comparison with order
    // 0 picks it; 0 is returned when none qualifies.
    if (c.ready && !c.closing && (device.empty() || c.device == device) && c.ready_order > order) {
      best = id;
      order = c.ready_order;
    }
  }
  return best;
}

void Relay::Call(CallRequest request, std::function<void(CallAnswer)> done) {
  using Outcome = CallAnswer::Outcome;
  if (request.name.empty()) return done(Failed(Outcome::kBadRequest, "a call needs a tool name"));
  // Empty arguments become "{}" before they are checked and before any approval hashes them.
  if (request.arguments.empty()) request.arguments = "{}";
  if (auto ok = CheckArguments(request.arguments); !ok) {
    return done(Failed(Outcome::kBadRequest, ok.error().text()));
  }
  std::string line;
  {
    std::unique_lock lock(mu_);
    uint64_t target = Target(request.device);
    if (target == 0) {
      // The lock is released before done runs, for the same reason as in Receive.
      lock.unlock();
      return done(Failed(Outcome::kNoDevice,
                         request.device.empty()
                             ? "no device is connected"
                             : fmt::format("device {} is not connected", request.device)));
    }
    Connection& c = connections_.at(target);
    std::string approval;
    if (request.approve) {
      // The approval is made for the device the call actually goes to, so a call with no device
      // names is approved for the chosen target.
      auto made = options_.passkey->Approve(c.device, request.name, request.arguments,
                                            options_.clock->Now());
      if (!made) {
        lock.unlock();
        return done(Failed(Outcome::kBadRequest, made.error().text()));
      }
      approval = std::move(*made);
    }
    std::string id = fmt::format("c{}", ++last_call_);
    Clock::AlarmId alarm =
        options_.clock->Schedule(options_.call_timeout, [weak = weak_from_this(), id] {
          if (auto self = weak.lock()) self->CallTimedOut(id);
        });
    // The entry is stored before the message goes out; Receive also needs mu_, so the answer
    // cannot be handled before the entry exists.
    pending_.emplace(id, Pending{.connection = target, .done = std::move(done), .alarm = alarm});
    int level = request.level.value_or(level_);
    c.link->Send(CallMessage(id, request.name, request.arguments, level, approval));
    line = fmt::format("call {} to {}: {} (level {}{})", id, c.device, request.name, level,
                       request.approve ? ", approved" : "");
  }
  Print(line);
}

Result<std::string> Relay::Watch(const std::string& device, bool on) {
  std::string line, id;
  {
    std::lock_guard lock(mu_);
    uint64_t target = Target(device);
    if (target == 0) {
      return Fail(device.empty() ? "no device is connected"
                                 : fmt::format("device {} is not connected", device));
    }
    Connection& c = connections_.at(target);
    id = c.device;
    // Recorded per device so OnAuth can resend it after a reconnection.
    seen_[id].watch = on;
    c.link->Send(WatchMessage(on));
    line = fmt::format("watch {} sent to {}.", on ? "on" : "off", id);
  }
  Print(line);
  return id;
}

Result<std::string> Relay::Revoke(const std::string& device) {
  // An empty name means the current device; a named device can be revoked even when it is not
  // connected, as long as find_device knows it.
  std::string id = device.empty() ? Current() : device;
  if (id.empty()) return Fail("no device is connected");
  if (!options_.find_device(id)) return Failf("unknown device {}", id);
  // The record is marked revoked before links are closed, so a connection opened meanwhile is
  // closed by Open's own lookup.
  options_.revoke_device(id);
  int closed = 0;
  {
    std::lock_guard lock(mu_);
    for (auto& [cid, c] : connections_) {
      // Connections already closing are skipped, so the count covers only the ones closed here.
      if (c.device != id || c.closing) continue;
      c.closing = true;
      c.link->Close(kCloseRevoked, "revoked");
      ++closed;
    }
  }
  Print(fmt::format("{} revoked; {} connection(s) closed with {}.", id, closed, kCloseRevoked));
  return id;
}

void Relay::SetLevel(int level) {
  std::lock_guard lock(mu_);
  level_ = level;
}

int Relay::level() const {
  std::lock_guard lock(mu_);
  return level_;
}

std::string Relay::Current() const {
  std::lock_guard lock(mu_);
  uint64_t target = Target("");
  return target == 0 ? std::string() : connections_.at(target).device;
}

std::vector<ConnectionView> Relay::Connections() const {
  std::lock_guard lock(mu_);
  std::vector<ConnectionView> out;
  for (const auto& [id, c] : connections_) {
    // A connection being closed is shown as not ready, matching what Target would pick.
    out.push_back({.id = id, .device = c.device, .ready = c.ready && !c.closing});
  }
  return out;
}

std::map<std::string, DeviceView> Relay::Seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

void Relay::Shutdown() {
  std::vector<std::function<void()>> after;
  {
    std::lock_guard lock(mu_);
    // Connection 0 drops every waiting call.
    DropCalls(0, Failed(CallAnswer::Outcome::kDisconnected, "the stand-in is stopping"), after);
    for (auto& [id, c] : connections_) {
      if (c.auth_alarm) options_.clock->Cancel(*c.auth_alarm);
    }
    // Links are forgotten without Close; later Receive or Closed calls for these ids find nothing
    // and return.
    connections_.clear();
  }
  for (auto& fn : after) fn();
}

CallAnswer CallAndWait(Relay& relay, CallRequest request) {
  auto promise = std::make_shared<std::promise<CallAnswer>>();
  auto future = promise->get_future();
  // Each Call answers done once, so set_value runs once and future.get returns that answer.
  relay.Call(std::move(request), [promise](CallAnswer a) { promise->set_value(std::move(a)); });
  return future.get();
}

}  // namespace orvane::devservice
