// The bridge server inside the running service: it carries browser actions to the companion
// extension. The browser starts the native-messaging host, which connects here over local TCP
// and proves itself with the shared secret from "bridge.json"; the server then sends calls to
// the extension as JSON lines and matches the answers to them by number.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "bridge/company.h"

namespace orvane::bridge {

inline const Error ErrNoExtension{
    Error::kSentinel,
    "Orvane for Chrome is not connected: it needs to be installed, and Chrome or Edge open"};
inline const Error ErrNotInstalled{
    Error::kSentinel,
    "Orvane for Chrome did not connect: Chrome or Edge is open now, so the extension is probably "
    "not installed or is turned off there. It is added from Devices \u203a How to connect a "
    "computer"};

// Opens a browser window so that the extension starts: tries the browsers ("chrome", "edge")
// in the order given and succeeds with the first that opens.
using LaunchFn = std::function<Status(const Context&, const std::vector<std::string>& order)>;

struct ServerOptions {
  // Drives the handshake deadline and the launch rules; the shared system clock when absent.
  std::shared_ptr<Clock> clock;
  // How a browser is opened when a call finds no extension; `Launch` (launch.h) when absent.
  LaunchFn launch;
};

class Server {
 public:
  // After a launch, how long a call waits for the extension to connect.
  static constexpr Clock::Duration kLaunchWait = std::chrono::seconds(20);
  // No new launch within this time after the last one.
  static constexpr Clock::Duration kRelaunchAfter = std::chrono::seconds(60);
  // A connection that has not sent the secret by then is closed.
  static constexpr Clock::Duration kHandshakeDeadline = std::chrono::seconds(5);

  // Creates `dir` (0700), listens on 127.0.0.1 at a free port, and writes the port and a new
  // secret to "bridge.json" (0600), so that hosts started earlier can no longer connect.
  static Result<std::unique_ptr<Server>> Start(const std::filesystem::path& dir,
                                               ServerOptions options = {});

  // Closes the listener and the connection and ends every task. Calls still waiting fail with
  // ErrNoExtension.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Called when the extension asks to stop (the person pressed Stop in the browser); on the
  // server's own task, so it must not block for long.
  void OnStop(std::function<void()> on_stop);
  // Asked for the company whenever the extension says hello; only a company whose origin is
  // a bare http(s) origin is passed on.
  void OnCompany(std::function<Company()> company);

  // Sends `op` with `args` (a JSON object) to the extension and waits for its answer or the end
  // of `ctx`. Without an extension it opens a browser first (at most once a minute) and waits
  // up to 20 seconds for the extension: ErrNoExtension when no browser could be opened or the
  // call could not be sent (or the extension went away before answering), ErrNotInstalled when
  // it did not connect in time. Returns the raw JSON of the answer's "result" (empty when it
  // had none); an answer with "ok" false fails with the answer's "error" as text.
  Result<std::string> Call(const Context& ctx, std::string_view op, const Json& args);

  // Sends the notice `name` (e.g. "end" when a control session ends) when an extension is
  // connected; nothing otherwise.
  void Notify(std::string_view name);

  // Whether an extension connection is open.
  bool Connected() const;

  // Stops accepting connections; an open connection stays until it ends.
  Status Close();

  // The listening port, as written to "bridge.json".
  uint16_t port() const;

  struct Impl;

 private:
  explicit Server(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace orvane::bridge
