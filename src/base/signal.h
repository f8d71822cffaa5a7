// A change signal: a queue of capacity one holding empty tokens. Notifying never waits and
// drops the token when one is already queued, so a burst of changes collapses into one.
#pragma once

#include <condition_variable>
#include <mutex>

#include "base/context.h"

namespace orvane {

class ChangeSignal {
 public:
  // Queues a token unless one is already waiting. Safe from any task.
  void Notify() {
    {
      std::lock_guard lock(mu_);
      pending_ = true;
    }
    cv_.notify_all();
  }

  // Takes the queued token, waiting for one. Returns false when `ctx` ends first.
  bool Wait(const Context& ctx) {
    Context::Hook hook = ctx.OnDone([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return pending_ || ctx.Done(); });
    if (ctx.Done()) return false;
    pending_ = false;
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
};

}  // namespace orvane
