/*
 * Blocks the caller until the clock's alarm fires after delay or the context ends. Returns false
 * whenever the context ended, even if the alarm fired too.
 */
#include "update/internal/wait.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace orvane::update {

bool WaitOn(Clock& clock, const Context& ctx, Clock::Duration delay) {
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool due = false;
    bool ended = false;
  };
  // The gate is shared with both callbacks, so a late alarm or hook still finds it alive after the
  // function returns.
  auto gate = std::make_shared<Gate>();
  auto open = [gate](bool Gate::*flag) {
    std::lock_guard lock(gate->mu);
    (*gate).*flag = true;
    gate->cv.notify_all();
  };
  Clock::AlarmId alarm = clock.Schedule(delay, [open] { open(&Gate::due); });
  Context::Hook hook = ctx.OnDone([open] { open(&Gate::ended); });
  std::unique_lock lock(gate->mu);
  gate->cv.wait(lock, [&] { return gate->due || gate->ended; });
  bool ended = gate->ended;
  lock.unlock();
  clock.Cancel(alarm);
  return !ended;
}

}  // namespace orvane::update
