// Ctrl+C for the foreground service: while an InterruptScope lives, an interrupt signal
// (SIGINT) cancels its context instead of ending the process. No other signal is caught.
#pragma once

#include <thread>

#include "base/context.h"

namespace orvane::app {

class InterruptScope {
 public:
  // Only one scope may live at a time.
  explicit InterruptScope(Context ctx);
  // Stops listening and puts the earlier handling of the signal back.
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  int wake_[2] = {-1, -1};  // the handler writes to [1]; the listening task reads [0]
  std::jthread listener_;
};

}  // namespace orvane::app
