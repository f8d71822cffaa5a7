/*
 * Builds what the service tells the relay about this computer: a hello from a fresh configuration
 * load, the active session and any pause, and the live stream's allowance. A pause counts only
 * while the paused_until hook returns a time after now, so a past time means not paused.
 */
#include "service/state.h"

#include "config/config.h"

namespace orvane::service {

namespace {

std::optional<SystemTime> PausedAt(const Options& options, SystemTime now) {
  if (!options.paused_until) return std::nullopt;
  SystemTime until = options.paused_until();
  if (now < until) return until;
  return std::nullopt;
}

relay::HelloSession ToHello(const session::Session& s) {
  relay::HelloSession out{.until = s.until, .files = s.files};
  if (s.plan) {
    out.plan = relay::HelloPlan{.home = s.plan->home,
                                .deletes = s.plan->deletes,
                                .commands = s.plan->commands,
                                .buttons = s.plan->buttons};
  }
  return out;
}

}  // namespace

std::optional<int> LoadedLevel() {
  auto loaded = config::Load();
  if (!loaded || !*loaded) return std::nullopt;
  return (*loaded)->level;
}

relay::Hello HelloNow(const Options& options, SystemTime now) {
  relay::Hello hello{.level = LoadedLevel().value_or(1), .version = options.version};
  if (options.session) {
    if (auto active = options.session->Active()) hello.session = ToHello(*active);
  }
  hello.paused = PausedAt(options, now);
  return hello;
}

std::string Allowance(const Options& options, SystemTime now) {
  // A pause is checked first, so frames are refused while paused even when a session is active.
  if (PausedAt(options, now)) return "paused";
  if (options.session && options.session->Active()) return "";
  return "no-session";
}

}  // namespace orvane::service
