// Waiting on an injected clock, so that tests move the time by hand.
#pragma once

#include "base/clock.h"
#include "base/context.h"

namespace orvane::update {

// Waits until `delay` has passed on `clock` or `ctx` ends; true when the full time passed
// with the context still running.
bool WaitOn(Clock& clock, const Context& ctx, Clock::Duration delay);

}  // namespace orvane::update
