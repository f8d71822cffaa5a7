// Keeps the computer from idle sleep while the assistant works on it: from each call until
// 10 minutes after the latest one, and only on mains power. A computer on battery is never
// kept awake.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/timer.h"
#include "platform/power.h"

namespace orvane::awake {

class Keeper {
 public:
  // How long the hold lasts after the latest activity.
  static constexpr Clock::Duration kWindow = std::chrono::minutes(10);
  // How often Run looks again; the hold may outlast its window by up to this much.
  static constexpr Clock::Duration kTick = std::chrono::seconds(30);

  struct Options {
    std::shared_ptr<Clock> clock;                  // absent: the system clock
    std::shared_ptr<platform::WakeHolder> holder;  // absent: the running system's
    std::function<bool()> on_power;                // absent: OnMains
    // Told when the hold cannot be taken (once per distinct failure); absent: not told.
    std::function<void(std::string_view line)> log;
  };

  Keeper();
  explicit Keeper(Options options);
  // Stops ticking and lets go of the hold.
  ~Keeper();
  Keeper(const Keeper&) = delete;
  Keeper& operator=(const Keeper&) = delete;

  // Records activity: moves the window's end to 10 minutes from now and, when nothing is held
  // yet and the computer runs on mains, takes the hold. A failure leaves it released; the
  // next Touch tries again.
  void Touch();

  // Lets go when the window has passed, the computer runs on battery, or the hold ended by
  // itself. Never takes the hold: only Touch does.
  void Tick();

  // Ticks every 30 seconds until `ctx` ends, then lets go of the hold.
  void Run(const Context& ctx);

  // Whether the hold is taken.
  bool Held();

 private:
  void ArmLocked();
  void ReleaseLocked();
  // Ends the ticks, waits for a running one, and lets go of the wake.
  void StopTicking();

  std::shared_ptr<Clock> clock_;
  std::shared_ptr<platform::WakeHolder> holder_;
  std::function<bool()> on_power_;
  std::function<void(std::string_view)> log_;

  std::mutex mu_;
  SystemTime until_{};
  bool held_ = false;
  bool ticking_ = false;
  std::string last_failure_;
  Timer ticker_;  // last, so it stops before anything its callback uses goes away
};

// Whether the computer runs on mains power (no battery counts as mains).
bool OnMains();

}  // namespace orvane::awake
