/*
 * Tracks who holds the Esc key with a count of tool calls in progress, a held flag and a
 * generation counter shared with one timer. Begin and Started take the key, End arms the grace
 * timer once the count reaches zero, and Stopped gives the key back at once. Hooks run after the
 * lock is dropped.
 */
#include "session/esc_gate.h"

#include <utility>

namespace orvane::session {

namespace {

EscGate::Options Normalised(EscGate::Options options) {
  if (options.after <= Clock::Duration::zero()) options.after = EscGate::kDefaultAfter;
  if (!options.clock) options.clock = SystemClock();
  return options;
}

}  // namespace

EscGate::EscGate() : EscGate(Options{}) {}

EscGate::EscGate(Options options)
    : options_(Normalised(std::move(options))), timer_(options_.clock) {}

EscGate::~EscGate() {
  {
    std::lock_guard lock(mu_);
    CancelLocked();
  }
  timer_.StopAndWait();
}

void EscGate::Take() {
  if (options_.hold) options_.hold();
  if (options_.changed) options_.changed();
}

void EscGate::GiveBack() {
  if (options_.release) options_.release();
  if (options_.changed) options_.changed();
}

void EscGate::CancelLocked() {
  timer_.Stop();
  ++generation_;
}

void EscGate::ScheduleLocked() {
  CancelLocked();
  // Incremented again after CancelLocked's own increment, so this arming's generation differs from
  // any earlier one, including a callback that Stop could not prevent.
  uint64_t generation = ++generation_;
  timer_.Start(options_.after, [this, generation] { Expire(generation); });
}

void EscGate::Expire(uint64_t generation) {
  {
    std::lock_guard lock(mu_);
    // A stale generation, a new call in progress or a session already stopped leaves the key as it
    // is.
    if (generation != generation_ || busy_ > 0 || !held_) return;
    held_ = false;
  }
  GiveBack();
}

void EscGate::Begin(bool in_session) {
  bool take = false;
  {
    std::lock_guard lock(mu_);
    ++busy_;
    CancelLocked();
    if (in_session && !held_) {
      held_ = true;
      take = true;
    }
  }
  if (take) Take();
}

void EscGate::End() {
  std::lock_guard lock(mu_);
  if (busy_ > 0) --busy_;
  if (busy_ == 0 && held_) ScheduleLocked();
}

void EscGate::Started() {
  bool was_held;
  {
    std::lock_guard lock(mu_);
    was_held = held_;
    held_ = true;
    if (busy_ <= 0) ScheduleLocked();
  }
  if (!was_held) Take();
}

void EscGate::Stopped() {
  bool was_held;
  {
    std::lock_guard lock(mu_);
    CancelLocked();
    was_held = std::exchange(held_, false);
  }
  if (was_held) GiveBack();
}

bool EscGate::Held() {
  std::lock_guard lock(mu_);
  return held_;
}

Status EscGate::Without(const std::function<Status()>& action) {
  bool before = Held();
  if (before && options_.release) options_.release();
  Status result = action();
  // The key is taken back only if it is still held after the action, so a Stopped during the
  // action leaves it released.
  if (before && Held() && options_.hold) options_.hold();
  return result;
}

}  // namespace orvane::session
