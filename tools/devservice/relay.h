// The stand-in's relay: the service's end of each device's WebSocket connection. It sends the
// challenge, checks the auth signature with the key the device registered at pairing, sends
// ready, keeps each hello, sends calls (approved by the virtual passkey when asked) and hands
// back the answer with the call's id, turns watch on and off, counts frames, and revokes
// devices with close code 4003.
//
// The WebSocket transport lives elsewhere (devservice.cc) and reaches the relay through Link
// and the Admit/Open/Receive/Closed calls, so nothing here waits on the network.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"
#include "devservice/devservice.h"
#include "devservice/passkey.h"
#include "devservice/relay_messages.h"

namespace orvane::devservice {

// Close codes the relay ends connections with.
inline constexpr int kCloseRevoked = 4003;
inline constexpr int kClosePolicy = 1008;  // a bad or missing auth

// One device connection as the relay sees it.
class Link {
 public:
  virtual ~Link() = default;
  // Queues one text message. Safe from any thread; ignored once the connection closes.
  virtual void Send(std::string text) = 0;
  // Ends the connection with a close code and reason, after the messages already queued.
  virtual void Close(int code, std::string reason) = 0;
};

struct CallRequest {
  std::string device;        // empty: the device that became ready last
  std::string name;          // the tool
  std::string arguments;     // raw JSON text, sent as it is; empty: {}
  bool approve = false;      // attach the virtual passkey's approval
  std::optional<int> level;  // the company level; absent: the relay's current level
};

struct CallAnswer {
  enum class Outcome {
    kResult,        // the device answered with a value
    kError,         // the device answered with an error
    kBadRequest,    // the call could not be made as asked (no name, arguments not JSON)
    kNoDevice,      // no such device is connected and ready
    kTimedOut,      // no answer within the call time limit
    kDisconnected,  // the connection ended before the answer
    kMalformed,     // the device's answer does not have the shape of a result
  };
  Outcome outcome = Outcome::kResult;
  std::string id;      // the call's id, once it was sent
  OrderedJson result;  // kResult
  std::string error;   // every other outcome: the device's text or the stand-in's reason
};

struct RelayOptions {
  std::shared_ptr<Clock> clock;  // required
  // The device as paired; absent when unknown.
  std::function<std::optional<Device>(const std::string& id)> find_device;
  // Marks a device revoked in the pairing records.
  std::function<void(const std::string& id)> revoke_device;
  VirtualPasskey* passkey = nullptr;  // required
  std::function<void(const std::string&)> print;
  Clock::Duration call_timeout = std::chrono::minutes(2);
  Clock::Duration auth_timeout = std::chrono::seconds(30);
};

// A device connection as the console shows it.
struct ConnectionView {
  uint64_t id = 0;
  std::string device;
  bool ready = false;
};

// What the relay saw of one device.
struct DeviceView {
  std::optional<OrderedJson> hello;  // the last hello
  bool watch = false;                // watch asked on
  std::string watching;              // the last "watching" state the device reported
  uint64_t frames = 0;
  std::optional<FrameSummary> last_frame;
};

class Relay : public std::enable_shared_from_this<Relay> {
 public:
  // The company level calls carry unless they say otherwise.
  static constexpr int kDefaultLevel = 3;

  static std::shared_ptr<Relay> Make(RelayOptions options);

  // --- The transport's side; none of these blocks.
  // Whether a connection for `device_id` may be opened: fails for unknown devices and for
  // devices whose pairing is not complete. Revoked devices are admitted and closed with 4003.
  Status Admit(const std::string& device_id) const;
  // A new connection: sends the challenge (or closes a revoked device's at once). Returns the
  // connection's id for the calls below.
  uint64_t Open(const std::string& device_id, std::shared_ptr<Link> link);
  // One message from the device; `text` tells a text message from a binary one.
  void Receive(uint64_t connection, std::string_view message, bool text);
  // The connection ended; `why` is for the person.
  void Closed(uint64_t connection, const std::string& why);

  // --- The console's side.
  // Sends a call; `done` gets the answer once, on whichever thread has it (the transport's,
  // the clock's or this one when the call cannot be sent).
  void Call(CallRequest request, std::function<void(CallAnswer)> done);
  // Sends a watch message to the device (empty: the one that became ready last).
  Result<std::string> Watch(const std::string& device, bool on);
  // Closes the device's connections with 4003 and marks it revoked; returns its id.
  Result<std::string> Revoke(const std::string& device);
  void SetLevel(int level);
  int level() const;
  // The device that became ready last; empty when none is ready.
  std::string Current() const;
  std::vector<ConnectionView> Connections() const;
  std::map<std::string, DeviceView> Seen() const;

  // Fails every call still waiting and forgets every connection; for the owner's shutdown.
  void Shutdown();

 private:
  struct Connection {
    std::string device;
    std::shared_ptr<Link> link;
    std::string public_key;  // registered at pairing
    std::string nonce;       // of the challenge
    bool ready = false;      // signed the challenge; ready sent
    bool closing = false;    // the relay closed it; waiting for the transport to finish
    uint64_t ready_order = 0;
    std::optional<Clock::AlarmId> auth_alarm;
  };
  struct Pending {
    uint64_t connection = 0;
    std::function<void(CallAnswer)> done;
    Clock::AlarmId alarm = 0;
  };

  explicit Relay(RelayOptions options) : options_(std::move(options)) {}

  void Print(const std::string& line) const;
  // The connection a console command goes to; 0 when none. Needs mu_.
  uint64_t Target(const std::string& device) const;
  void OnAuth(uint64_t id, Connection& c, const OrderedJson& message,
              std::vector<std::string>& lines);
  void OnMessage(uint64_t id, Connection& c, const OrderedJson& message,
                 std::vector<std::string>& lines, std::vector<std::function<void()>>& after);
  void AuthTimedOut(uint64_t id);
  void CallTimedOut(const std::string& call_id);
  // Removes the calls of a connection, giving each `answer`. Needs mu_.
  void DropCalls(uint64_t connection, const CallAnswer& answer,
                 std::vector<std::function<void()>>& after);

  RelayOptions options_;
  mutable std::mutex mu_;
  uint64_t last_connection_ = 0;
  uint64_t last_call_ = 0;
  uint64_t last_ready_ = 0;
  int level_ = kDefaultLevel;
  std::map<uint64_t, Connection> connections_;
  std::map<std::string, Pending> pending_;
  std::map<std::string, DeviceView> seen_;
};

// Sends a call and waits for its answer. Not for the transport's thread, which delivers it.
CallAnswer CallAndWait(Relay& relay, CallRequest request);

}  // namespace orvane::devservice
