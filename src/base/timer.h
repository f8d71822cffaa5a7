// A one-shot timer that can be re-armed and stopped. Once Stop (or a new Start) returns, the
// callback of the earlier arming never begins. A callback that had already begun on another
// task may still be finishing then: owners guard their state against that (for example with
// an id or generation they compare under their own lock), and StopAndWait or the destructor
// wait until it has returned.
#pragma once

#include <functional>
#include <memory>

#include "base/clock.h"

namespace orvane {

class Timer {
 public:
  // Runs on `clock`; without one, on the shared system clock.
  explicit Timer(std::shared_ptr<Clock> clock = nullptr);
  // Stops and waits for a running callback (see StopAndWait).
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Arms the timer: `fn` runs once, `delay` from now, on a task of the clock. Replaces any
  // pending arming, whose callback then never begins. Safe to call under the caller's locks
  // and from the timer's own callback.
  void Start(Clock::Duration delay, std::function<void()> fn);

  // Disarms the timer. Returns true when a pending callback was dropped, false when there
  // was none (it ran, is running, or the timer was never armed).
  bool Stop();

  // Stops, then waits until no callback of this timer runs on another task. Must not be
  // called under a lock that the callback takes. Called from the callback itself it does
  // not wait for that callback.
  void StopAndWait();

  // Whether a callback is armed and has not begun.
  bool Pending() const;

  // The clock the timer runs on, for the owner's own readings of the time.
  Clock& clock() const { return *clock_; }

 private:
  struct State;
  static void Fire(const std::shared_ptr<State>& state, uint64_t generation);

  std::shared_ptr<Clock> clock_;
  std::shared_ptr<State> state_;
};

}  // namespace orvane
