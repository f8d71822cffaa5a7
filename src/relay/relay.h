// The relay client: one outgoing WebSocket connection to the service's relay. On each
// connection the device signs the relay's challenge, announces its state in a hello, answers
// each tool call in a task of its own and starts or stops the live stream on request. `Run`
// reconnects with growing waits until its context ends or the relay revokes the device.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/signal.h"
#include "keys/keys.h"
#include "relay/call.h"

namespace orvane::relay {

inline const Error ErrRevoked{Error::kSentinel,
                              "this computer was disconnected from Orvane; pair it again"};

// Sends one message on the connection it was handed out with; fails once that connection has
// ended. Safe from any task.
using Send = std::function<Status(const OrderedJson& message)>;

// Starts (on = true) or stops the live stream; called from the read loop with the connection's
// context, which ends when the connection does.
using Watch = std::function<void(const Context& ctx, bool on, Send send)>;

struct Options {
  std::string url;        // the relay's base address, http or https
  std::string device_id;  // inserted into the address as it stands
  std::optional<keys::PrivateKey> key;
  Handler handle;
  std::function<Hello()> hello;
  // Each signal makes the client send a fresh hello; may be absent.
  std::shared_ptr<ChangeSignal> changed;
  // Progress lines for a person.
  std::function<void(std::string_view line)> log;
  // Told true when a connection becomes ready, false whenever one ends; may be absent.
  std::function<void(bool ready)> on_state;
  Watch watch;  // may be absent: watch messages are then ignored
  // Certificates (PEM) trusted for wss besides the system's trust store.
  std::string extra_ca_pem;
};

// Connects again and again, waiting between connections on the context's clock: returns no error
// when `ctx` ends and ErrRevoked when the relay closes the connection with status 4003; never for
// any other reason.
Status Run(const Context& ctx, const Options& options);

// One connection from dial to close. `ready` is called from this task each time the relay says
// ready. Returns the error that ended the connection, once every task it started has ended.
Status Serve(const Context& ctx, const Options& options, const std::function<void()>& ready);

}  // namespace orvane::relay
