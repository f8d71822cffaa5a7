// A WebSocket client connection with a blocking interface, so that nothing outside socket.cc
// needs the networking library's headers. Its own task drives the connection; readers and
// writers wait on their results.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "relay/internal/address.h"

namespace orvane::relay {

// The peer closed the connection with status 4003.
inline const Error ErrClosedRevoked{Error::kSentinel,
                                    "the relay closed the connection with status 4003"};

// Incoming messages larger than this end the connection.
inline constexpr size_t kReadLimit = 8 << 20;

struct DialOptions {
  std::string extra_ca_pem;  // trusted for wss besides the system's trust store
};

class Socket {
 public:
  // Connects and completes the WebSocket handshake, or fails when `ctx` ends first.
  static Result<std::shared_ptr<Socket>> Dial(const Context& ctx, const Endpoint& endpoint,
                                              const DialOptions& options);
  virtual ~Socket() = default;

  // The next whole message, text or binary. One reader at a time. Fails when the connection
  // ends, when a message exceeds kReadLimit, or when `ctx` ends (which drops the connection).
  virtual Result<std::string> Read(const Context& ctx) = 0;

  // Sends one text message, whole, within `limit`; safe from any task, messages go out one
  // after another. A write that runs out of time mid-message drops the connection.
  virtual Status Write(std::string text, std::chrono::steady_clock::duration limit) = 0;

  // Drops the connection at once (no closing handshake), fails every write still waiting and
  // ends the connection's own task. Later writes fail at once.
  virtual void Close() = 0;
};

}  // namespace orvane::relay
