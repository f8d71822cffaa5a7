// Where time comes from and how work is run later. Components take a Clock instead of
// reading the system clock and sleeping, so tests can hand in a clock they move by hand.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/time.h"

namespace orvane {

class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  using AlarmId = uint64_t;

  virtual ~Clock() = default;

  virtual SystemTime Now() = 0;

  // Arranges for `fire` to be called once, `delay` from now (at once when zero or less), on
  // a task of the clock's own — never inside this call, so callers may hold their locks.
  virtual AlarmId Schedule(Duration delay, std::function<void()> fire) = 0;

  // Drops a scheduled call that has not begun yet and returns true; returns false when it
  // has begun, has run or was never scheduled.
  virtual bool Cancel(AlarmId id) = 0;
};

// The system clock, shared by everything in the process that is not given another clock.
// Calls that fall due run on a small pool of worker threads the clock owns (at most four),
// however many are scheduled, so callbacks should be short: a callback that blocks holds a
// worker. The clock joins its threads when the last reference is dropped.
std::shared_ptr<Clock> SystemClock();

// A new, independent system clock with its own threads (the shared one serves almost
// everything; this is for tests and owners that want to join every thread they caused).
std::shared_ptr<Clock> NewSystemClock();

}  // namespace orvane
