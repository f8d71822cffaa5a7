// The reconnecting loop: waits 1, 2, 4 ... 32 and then 64 seconds between connections, back
// to 1 second once a connection reaches ready.
#include <chrono>

#include "relay/internal/socket.h"
#include "relay/relay.h"

namespace orvane::relay {

namespace {

using std::chrono::seconds;

// "1s", "32s", "1m4s".
std::string CompactDuration(seconds d) {
  auto minutes = d.count() / 60;
  auto rest = d.count() % 60;
  if (minutes == 0) return fmt::format("{}s", rest);
  return fmt::format("{}m{}s", minutes, rest);
}

}  // namespace

Status Run(const Context& ctx, const Options& options) {
  auto log = [&](std::string_view line) {
    if (options.log) options.log(line);
  };
  seconds backoff(1);
  for (;;) {
    Status ended = Serve(ctx, options, [&] {
      backoff = seconds(1);
      log("Connected. Orvane can reach this computer.");
      if (options.on_state) options.on_state(true);
    });
    if (options.on_state) options.on_state(false);
    if (ctx.Done()) return {};
    if (!ended && ended.error().Is(ErrClosedRevoked)) return Fail(ErrRevoked);
    log(fmt::format("Connection lost; retrying in {}.", CompactDuration(backoff)));
    if (!ctx.Sleep(backoff)) return {};  // on the context's clock
    if (backoff < seconds(60)) backoff *= 2;
  }
}

}  // namespace orvane::relay
