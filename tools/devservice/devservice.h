// A local stand-in for the service, for trying the program without the real service and for
// end-to-end tests. It listens on 127.0.0.1 (plain HTTP and WebSocket) and plays every part
// the program talks to:
//   - the pairing interface: hands out a 6-digit code, accepts the registration, verifies the
//     signature of every signed address, and plays the person's phone: once the computer
//     polls, it joins with a passkey of its own, shows the same four words and waits for the
//     person to confirm (or confirms by itself);
//   - the relay at /d/<device id>/connect: challenge, signature check, ready, hellos, calls and
//     their results, watch and frames, revocation (relay.h);
//   - the person's passkey, which approves calls on request (passkey.h);
//   - a console for people and scripts: stdin lines (console.h) and /console/... over HTTP
//     (console_http.h).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/time.h"

namespace orvane::devservice {

class Relay;
class VirtualPasskey;

struct Options {
  int port = 0;      // 0: any free port
  std::string code;  // empty: a random code for each pairing; set: this code, reusable
  bool auto_confirm = false;
  // Polls answered "waiting" before the phone joins.
  int waiting_polls = 1;
  // Sent as the relay address; empty: http://127.0.0.1:<port>, this stand-in's own relay.
  std::string relay_url;
  // Lines for the person at the stand-in (codes, phrases, requests, relay traffic). Absent:
  // none. Called from the stand-in's threads, one line at a time.
  std::function<void(const std::string&)> print;
  // Called when the phone has joined, with the four words; the answer comes through
  // `Confirm`. Absent or with `auto_confirm`, nothing is asked.
  std::function<void(const std::string& device_id, const std::string& words)> on_phrase;
  // Time for signed addresses and approvals, and the relay's time limits.
  std::shared_ptr<Clock> clock = SystemClock();
  // How long a call waits for the device's answer.
  std::chrono::nanoseconds call_timeout = std::chrono::minutes(2);
};

// One request as the stand-in saw it.
struct Record {
  std::string method;
  std::string path;  // without the query
  std::string body;
  std::string content_type;
  std::optional<bool> signature_ok;  // for signed addresses
  int status = 0;                    // the status answered
  SystemTime at{};
};

struct Device {
  std::string id;
  std::string public_key;
  std::string name;
  std::string os;
  std::string state;  // "waiting", "confirming", "active", "rejected", "revoked"
};

class Server {
 public:
  static Result<std::unique_ptr<Server>> Start(Options options);
  virtual ~Server() = default;

  virtual int port() const = 0;
  // The code a computer should type now.
  virtual std::string code() const = 0;
  // The person's answer for a device whose phrase was shown.
  virtual void Confirm(const std::string& device_id, bool match) = 0;
  virtual std::vector<Record> Requests() const = 0;
  virtual std::vector<Device> Devices() const = 0;
  // The passkey the phone approves with: credential id and the public key's "x".
  virtual std::string credential_id() const = 0;
  virtual std::string passkey_public_key() const = 0;
  virtual VirtualPasskey& passkey() = 0;
  // The relay: connections, calls, watch, revocation.
  virtual Relay& relay() = 0;
};

}  // namespace orvane::devservice
