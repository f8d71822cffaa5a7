// The manager of the one control session: starts and renews it, ends it at its time, after a
// quiet spell without tool calls (when it has no plan) or on request, and uses up its plan's
// steps. Everything it hands out is a copy.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/timer.h"
#include "session/session.h"

namespace orvane::session {

// Why a session ended, as passed to End and to the end hook.
inline constexpr std::string_view kEndTime = "time";    // its own end timer
inline constexpr std::string_view kEndQuiet = "quiet";  // the quiet spell passed
inline constexpr std::string_view kEndDone = "done";    // the assistant ended it
inline constexpr std::string_view kEndEsc = "esc";      // the person pressed Esc
inline constexpr std::string_view kEndStop = "stop";    // Stop, pause, or the service stopping

class Manager {
 public:
  using Duration = Clock::Duration;
  // Called after a session was started (renewed false) or renewed (true).
  using StartFn = std::function<void(const Session& session, bool renewed)>;
  // Called after a session ended.
  using EndFn = std::function<void(std::string_view reason)>;

  static constexpr Duration kDefaultLength = std::chrono::minutes(10);
  static constexpr Duration kMaxPlanned = std::chrono::hours(2);
  static constexpr Duration kMaxUnplanned = std::chrono::minutes(30);
  static constexpr Duration kDefaultQuiet = std::chrono::minutes(5);
  static constexpr Duration kRecently = std::chrono::minutes(30);

  struct Options {
    std::shared_ptr<Clock> clock;  // the time and the timers; absent: the system clock
    StartFn on_start;
    EndFn on_end;
    Duration quiet{};  // quiet spell that ends a session without a plan; 0 or less: 5 minutes
  };

  Manager();
  explicit Manager(Options options);
  // Stops the timers and waits for one that is firing. Hooks are not called for a session
  // still running. Must not be called under a lock that the hooks take.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Starts a session, or renews the running one keeping its id (and its purpose when
  // `purpose` is empty). A length of 0 or less means 10 minutes; it is capped at 2 hours with
  // a plan and 30 minutes without. Renewing replaces the end, the files flag and the plan.
  // Returns the session as it now stands.
  Session StartPlanned(std::string_view purpose, Duration length, bool files,
                       const std::optional<Plan>& plan);

  // Ends the session. Returns false, and calls no hook, when there was none.
  bool End(std::string_view reason);

  // True while a session is past its end but not yet ended, and for 30 minutes after a
  // session ended (even while a newer one runs).
  bool EndedRecently();

  // The running session, or nothing; a session past its end counts as not running.
  std::optional<Session> Active();

  // Use up one plan step of the running session: true when the plan still held it.
  bool UseCommand(std::string_view command);
  bool UseButton(std::string_view site, std::string_view label);

  // Marks one tool call in progress, which holds off the quiet spell. The returned function
  // ends the mark (calling it again does nothing); it must not outlive the manager.
  [[nodiscard]] std::function<void()> Working();

  // The hooks, readable and replaceable at any time so that an owner can wrap them.
  StartFn on_start() const;
  void set_on_start(StartFn fn);
  EndFn on_end() const;
  void set_on_end(EndFn fn);

 private:
  enum class Which { kEnd, kQuiet };

  bool RunningLocked(SystemTime now) const;
  // Forgets the session and stops both timers; returns the end hook to call after the lock.
  EndFn EndLocked();
  // Re-arms the quiet timer for the current state.
  void RestLocked();
  void Expire(Which which, const std::string& id, uint64_t arming);

  std::shared_ptr<Clock> clock_;
  const Duration quiet_spell_;

  mutable std::mutex mu_;
  StartFn on_start_;
  EndFn on_end_;
  std::optional<Session> cur_;
  int working_ = 0;
  std::optional<SystemTime> ended_;
  // Advanced whenever the timer is started or stopped. The session id survives renewal, so
  // the id alone cannot tell a firing of an earlier arming from the current one.
  uint64_t end_arming_ = 0;
  uint64_t quiet_arming_ = 0;
  bool closing_ = false;
  // Last, so they are stopped before anything their callbacks use goes away.
  Timer end_timer_;
  Timer quiet_timer_;
};

}  // namespace orvane::session
