#include "app/interrupt.h"

#include <pthread.h>

namespace orvane::app {

namespace {

sigset_t InterruptOnly() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

// Taking the signal with sigwait rather than a handler means no handler ever runs inside some
// other thread's blocking call, where a restarted call could swallow the wake-up.
InterruptScope::InterruptScope(Context ctx) {
  sigset_t interrupt = InterruptOnly();
  ::pthread_sigmask(SIG_BLOCK, &interrupt, &previous_mask_);
  listener_ = std::jthread([this, interrupt, ctx] {
    for (;;) {
      int signal = 0;
      if (::sigwait(&interrupt, &signal) != 0) return;
      if (quitting_.load()) return;
      ctx.Cancel();
    }
  });
}

InterruptScope::~InterruptScope() {
  quitting_.store(true);
  // Wakes the listener; the signal goes to that thread only, not to the process.
  ::pthread_kill(listener_.native_handle(), SIGINT);
  listener_.join();
  ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

}  // namespace orvane::app
