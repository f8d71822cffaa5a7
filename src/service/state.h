// What the service announces about this computer: the hello the relay hears after each ready
// and each change, and whether the live stream may send frames now.
#pragma once

#include <string>

#include "base/time.h"
#include "relay/call.h"
#include "service/service.h"

namespace orvane::service {

// The level of a fresh load of the configuration (1 when that fails or the computer is not
// paired), the version, the active session of `options.session` and a pause in force at `now`.
relay::Hello HelloNow(const Options& options, SystemTime now);

// Empty when the live stream may send frames at `now`; otherwise "paused" or "no-session".
std::string Allowance(const Options& options, SystemTime now);

// The level of a fresh load of the configuration; nothing when that fails or the computer is
// not paired.
std::optional<int> LoadedLevel();

}  // namespace orvane::service
