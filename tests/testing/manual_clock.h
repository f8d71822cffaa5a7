// A clock that only moves when the test moves it. Scheduled calls run inside Advance, on the
// advancing thread, in order of their due time, so tests of timers are exact and never sleep.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "base/clock.h"

namespace orvane::testing {

class ManualClock : public Clock {
 public:
  // 2026-03-14T09:26:53Z, a fixed start so that failures read the same every run.
  static constexpr SystemTime kStart{std::chrono::seconds(1773480413)};

  explicit ManualClock(SystemTime start = kStart) : now_(start) {}

  static std::shared_ptr<ManualClock> Make(SystemTime start = kStart) {
    return std::make_shared<ManualClock>(start);
  }

  SystemTime Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }

  AlarmId Schedule(Duration delay, std::function<void()> fire) override {
    std::lock_guard lock(mu_);
    AlarmId id = ++last_id_;
    alarms_.emplace(std::pair(now_ + std::max(delay, Duration::zero()), id), std::move(fire));
    return id;
  }

  bool Cancel(AlarmId id) override {
    std::lock_guard lock(mu_);
    return std::erase_if(alarms_, [&](const auto& a) { return a.first.second == id; }) > 0;
  }

  // Moves the time forward by `step`, running every call that falls due on the way
  // (including calls scheduled by those calls); while one runs, Now reads its due time.
  void Advance(Duration step) {
    SystemTime target;
    {
      std::lock_guard lock(mu_);
      target = now_ + step;
    }
    for (;;) {
      std::function<void()> fire;
      {
        std::lock_guard lock(mu_);
        auto first = alarms_.begin();
        if (first == alarms_.end() || first->first.first > target) {
          now_ = std::max(now_, target);
          return;
        }
        now_ = std::max(now_, first->first.first);
        fire = std::move(first->second);
        alarms_.erase(first);
      }
      fire();
    }
  }

  // Scheduled calls that have not run.
  size_t Pending() {
    std::lock_guard lock(mu_);
    return alarms_.size();
  }

 private:
  std::mutex mu_;
  SystemTime now_;
  AlarmId last_id_ = 0;
  std::map<std::pair<SystemTime, AlarmId>, std::function<void()>> alarms_;
};

}  // namespace orvane::testing
