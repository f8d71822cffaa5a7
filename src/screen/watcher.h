// When the person last used the mouse or keyboard, with the program's own input left out.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "base/clock.h"
#include "screen/backend.h"

namespace orvane::screen {

// Input this soon after the program's own is taken to be the program's.
inline constexpr std::chrono::milliseconds kOwnInputGrace{150};

class Watcher {
 public:
  // `backend` must outlive the watcher.
  Watcher(Backend& backend, std::shared_ptr<Clock> clock);

  // The systems keep the idle time themselves, so there is nothing to start or stop; these
  // exist so that owners treat every watcher alike.
  void Start() {}
  void Stop() {}

  // The latest human input seen so far; the zero time before any. Never moves backwards.
  SystemTime LastHuman();

 private:
  Backend& backend_;
  std::shared_ptr<Clock> clock_;
  std::mutex mu_;
  SystemTime last_human_{};
};

}  // namespace orvane::screen
