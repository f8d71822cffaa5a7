// A wake hold taken through the session bus's screen-saver inhibit call, for desktops without
// systemd. The inhibit lasts as long as the bus connection that asked for it, so the holder
// keeps a private connection open while it holds.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/power.h"

namespace orvane::platform {

// `address` is a bus address ("unix:path=..."); when empty, the session's own bus
// (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus). Every exchange with the bus, the
// connection included, gives up after `timeout`. Hold's failures are short phrases that say
// what was missing, for the caller to put into its own line.
std::unique_ptr<WakeHolder> BusInhibitHolder(std::string address,
                                             std::chrono::milliseconds timeout);

}  // namespace orvane::platform
