// The native-messaging host: a second copy of the program that the browser starts for the
// extension. It connects to the bridge server of the running app and copies messages both
// ways (browser frames to JSON lines and back) until either side ends.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "base/fd.h"

namespace orvane::bridge {

inline const Error ErrNotRunning{Error::kSentinel, "Orvane Link is not running"};

// A connection to the running app's bridge server that has already sent the secret. Fails
// with ErrNotRunning when "bridge.json" in `dir` is missing or damaged, names port 0, or
// nothing answers at its port within 3 seconds.
Result<Fd> Dial(const std::filesystem::path& dir);

// Runs the host between the browser's `in` and `out` and the app found through `dir`. When the
// app cannot be reached, the browser is told so in one "unavailable" message and the dial
// error is returned. Otherwise returns when either side ends: without error when one of them
// closed, with the error of a failed write or of a message from the app too large for the
// browser.
Status Host(const std::filesystem::path& dir, int in, int out);

// The copying alone, between a connection that has sent its handshake and the browser.
Status Relay(int conn, int in, int out);

}  // namespace orvane::bridge
