// A gate a callback waits at, so that a test can hold it inside the callback while it checks
// what the rest of the program does meanwhile.
#pragma once

#include <condition_variable>
#include <mutex>

namespace orvane::testing {

class Latch {
 public:
  // Called by the callback: says it has arrived and waits until the test opens the gate.
  void EnterAndWait() {
    std::unique_lock lock(mu_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  void AwaitEntered() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return entered_; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool open_ = false;
};

}  // namespace orvane::testing
