/*
 * Holds the system wake from a Touch until its window ends. One mutex guards the window end, the
 * held flag, the ticking flag and the last failure. Touch moves the window and may take the hold.
 * A timer that re-arms itself runs Tick, which only ever releases. Run arms that timer and blocks
 * until the context ends. StopTicking clears ticking_ before it waits on the timer, so a tick
 * already running does not re-arm.
 */
#include "awake/keeper.h"

namespace orvane::awake {

Keeper::Keeper() : Keeper(Options{}) {}

// Members initialize in declaration order, so clock_ is already set when ticker_ is built from it.
Keeper::Keeper(Options options)
    : clock_(options.clock ? std::move(options.clock) : SystemClock()),
      holder_(options.holder ? std::move(options.holder) : platform::SystemWakeHolder()),
      on_power_(options.on_power ? std::move(options.on_power) : OnMains),
      log_(std::move(options.log)),
      ticker_(clock_) {}

Keeper::~Keeper() { StopTicking(); }

void Keeper::StopTicking() {
  {
    std::lock_guard lock(mu_);
    ticking_ = false;
  }
  ticker_.StopAndWait();
  std::lock_guard lock(mu_);
  ReleaseLocked();
}

void Keeper::Touch() {
  std::string failure;
  {
    std::lock_guard lock(mu_);
    until_ = clock_->Now() + kWindow;
    // While held only the window moves; the power is looked at again by the next tick.
    if (held_ || !on_power_()) return;
    auto status = holder_->Hold();
    held_ = status.has_value();
    std::string text = status ? std::string() : status.error().text();
    // Logs only a failure that differs from the previous one. A success resets last_failure_ to
    // empty, so the same failure after a success is logged again.
    if (text != last_failure_) failure = text;
    last_failure_ = std::move(text);
  }
  // Told outside the lock, as every hook is.
  if (!failure.empty() && log_) log_(failure);
}

void Keeper::Tick() {
  std::lock_guard lock(mu_);
  if (!held_) return;
  // Checking Holding() marks a hold the system dropped on its own as released, which lets the next
  // Touch take it again.
  if (clock_->Now() > until_ || !on_power_() || !holder_->Holding()) ReleaseLocked();
}

void Keeper::Run(const Context& ctx) {
  {
    std::lock_guard lock(mu_);
    ticking_ = true;
    ArmLocked();
  }
  ctx.Wait();
  StopTicking();
}

bool Keeper::Held() {
  std::lock_guard lock(mu_);
  return held_;
}

void Keeper::ArmLocked() {
  // Called with mu_ held. The callback runs later on the clock's thread and takes mu_ only after
  // Tick has returned, because Tick locks it too.
  ticker_.Start(kTick, [this] {
    Tick();
    std::lock_guard lock(mu_);
    if (ticking_) ArmLocked();
  });
}

void Keeper::ReleaseLocked() {
  if (!held_) return;
  holder_->Release();
  held_ = false;
}

bool OnMains() { return platform::SystemOnMains(); }

}  // namespace orvane::awake
