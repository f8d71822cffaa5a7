// Ctrl+C for the foreground service: while an InterruptScope lives, an interrupt signal
// (SIGINT) cancels its context instead of ending the process. No other signal is caught.
#pragma once

#include <signal.h>

#include <atomic>
#include <thread>

#include "base/context.h"

namespace orvane::app {

class InterruptScope {
 public:
  // Blocks SIGINT in the calling thread, so every thread started from it afterwards has it
  // blocked too, and one listening thread takes it with sigwait. Create the scope before the
  // threads of the work it guards; only one scope may live at a time.
  explicit InterruptScope(Context ctx);
  // Stops listening and puts the calling thread's earlier signal mask back.
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  sigset_t previous_mask_{};
  std::atomic<bool> quitting_{false};
  std::jthread listener_;
};

}  // namespace orvane::app
