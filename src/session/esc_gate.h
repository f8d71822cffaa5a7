// Decides when the program holds the Esc key that stops a control session: while a session
// runs and a tool call is in progress, and for a grace time after the last call; then the key
// goes back to the person until the next call of the session. The gate knows nothing of
// shortcuts or windows: it calls the hooks it is given, never under its lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/clock.h"
#include "base/error.h"
#include "base/timer.h"

namespace orvane::session {

class EscGate {
 public:
  static constexpr Clock::Duration kDefaultAfter = std::chrono::seconds(20);

  struct Options {
    std::shared_ptr<Clock> clock;   // absent: the system clock
    std::function<void()> hold;     // takes the key
    std::function<void()> release;  // gives it back
    std::function<void()> changed;  // whether the key is held changed
    Clock::Duration after{};        // grace time after the last call; 0 or less: 20 seconds
  };

  EscGate();
  explicit EscGate(Options options);
  // Cancels a pending release and waits for one that is firing.
  ~EscGate();
  EscGate(const EscGate&) = delete;
  EscGate& operator=(const EscGate&) = delete;

  // A tool call begins; `in_session` tells whether a control session is active.
  void Begin(bool in_session);
  // A tool call ended.
  void End();
  // A control session started or was renewed.
  void Started();
  // The control session ended: the key goes back at once.
  void Stopped();
  // Whether the key is held.
  bool Held();
  // Runs `action` with the key given back for its duration (so the assistant can press Esc
  // without ending its own session) and returns its result. The held state does not change.
  Status Without(const std::function<Status()>& action);

 private:
  void CancelLocked();
  void ScheduleLocked();
  void Expire(uint64_t generation);
  void Take();
  void GiveBack();

  const Options options_;
  std::mutex mu_;
  bool held_ = false;
  int busy_ = 0;
  // Advanced by every cancel and schedule; a pending release acts only in its own.
  uint64_t generation_ = 0;
  Timer timer_;  // last: stopped before the fields its callback reads go away
};

}  // namespace orvane::session
