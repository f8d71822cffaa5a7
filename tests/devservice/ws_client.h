// A small WebSocket client for playing the device against the stand-in's relay: connect,
// send text or binary messages, read with a time limit, and see the close code.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::devservice::testing {

class WsClient {
 public:
  // Opens ws://127.0.0.1:<port><path>. A refused upgrade fails with the HTTP status in the
  // error's text.
  static Result<std::unique_ptr<WsClient>> Connect(int port, std::string_view path);
  ~WsClient();

  Status Send(std::string_view message, bool binary = false);
  // The next message; fails when the connection ends (see close_code) or after `limit`.
  Result<std::string> Read(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Makes a Read running on another thread (or the next one) fail at once. Safe from any
  // thread; the only call that is.
  void Interrupt();
  // The code of the relay's close frame, once the connection ended with one.
  std::optional<int> close_code() const { return close_code_; }

 private:
  struct Impl;
  explicit WsClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::optional<int> close_code_;
};

}  // namespace orvane::devservice::testing
