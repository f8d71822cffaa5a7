#include "base/clock.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace orvane {

namespace {

using Steady = std::chrono::steady_clock;

// How many callbacks of one system clock may run at once. Enough that a slow callback
// delays no other timer in practice, few enough that hundreds of timers in flight never
// mean hundreds of threads.
constexpr size_t kWorkers = 4;

// Everything the workers touch. They hold it by shared_ptr, so a worker that outlives the
// clock (the clock was dropped from inside its callback) stays safe.
struct Shared {
  struct Alarm {
    Steady::time_point due;
    std::function<void()> fire;
  };

  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  Clock::AlarmId last_id = 0;
  std::map<Clock::AlarmId, Alarm> alarms;
  std::set<std::pair<Steady::time_point, Clock::AlarmId>> queue;  // by due time
};

// Far enough for any timer of this program, near enough that adding it cannot overflow.
constexpr Clock::Duration kLongest = std::chrono::hours(24 * 365 * 100);

class RealClock final : public Clock {
 public:
  RealClock() : shared_(std::make_shared<Shared>()) {}

  ~RealClock() override {
    {
      std::lock_guard lock(shared_->mu);
      shared_->stop = true;
      shared_->alarms.clear();
      shared_->queue.clear();
    }
    shared_->cv.notify_all();
    // No Schedule runs any more, so only this thread touches the thread handles now.
    for (auto& worker : workers_) {
      if (worker.get_id() == std::this_thread::get_id()) {
        worker.detach();  // dropped from its own callback: it ends right after
      } else if (worker.joinable()) {
        worker.join();
      }
    }
  }

  SystemTime Now() override { return std::chrono::system_clock::now(); }

  AlarmId Schedule(Duration delay, std::function<void()> fire) override {
    delay = std::clamp(delay, Duration::zero(), kLongest);
    std::lock_guard lock(shared_->mu);
    AlarmId id = ++shared_->last_id;
    if (shared_->stop) return id;
    Steady::time_point due = Steady::now() + delay;
    shared_->alarms.emplace(id, Shared::Alarm{due, std::move(fire)});
    shared_->queue.emplace(due, id);
    // Workers start with the first alarms and stay until the clock goes; a worker more is
    // started only while none is idle, so a quiet clock keeps one thread.
    if (workers_.size() < kWorkers && idle_ == 0) {
      ++idle_;
      workers_.emplace_back(Work, shared_, &idle_);
    }
    // Idle workers sleep until the earliest alarm; only a new earliest one changes that.
    if (shared_->queue.begin()->second == id) shared_->cv.notify_all();
    return id;
  }

  bool Cancel(AlarmId id) override {
    std::lock_guard lock(shared_->mu);
    auto it = shared_->alarms.find(id);
    if (it == shared_->alarms.end()) return false;
    shared_->queue.erase({it->second.due, id});
    shared_->alarms.erase(it);
    return true;
  }

 private:
  // Waits for the earliest alarm to fall due and runs it; `idle` counts the workers not
  // inside a callback. It lives in the clock, which joins the workers before it goes, except
  // for a worker dropping the clock from its callback: that one touches it no more.
  static void Work(std::shared_ptr<Shared> s, size_t* idle) {
    std::unique_lock lock(s->mu);
    while (!s->stop) {
      if (s->queue.empty()) {
        s->cv.wait(lock);
        continue;
      }
      auto [due, id] = *s->queue.begin();
      if (due > Steady::now()) {
        s->cv.wait_until(lock, due);
        continue;
      }
      s->queue.erase(s->queue.begin());
      auto fire = std::move(s->alarms.extract(id).mapped().fire);
      --*idle;
      lock.unlock();
      fire();
      fire = nullptr;  // let go of what the callback holds before taking the lock
      lock.lock();
      if (s->stop) return;  // the clock may be gone, and `idle` with it
      ++*idle;
    }
  }

  std::shared_ptr<Shared> shared_;
  size_t idle_ = 0;                   // guarded by shared_->mu
  std::vector<std::thread> workers_;  // grown by Schedule, under shared_->mu
};

}  // namespace

std::shared_ptr<Clock> NewSystemClock() { return std::make_shared<RealClock>(); }

std::shared_ptr<Clock> SystemClock() {
  static const std::shared_ptr<Clock> clock = NewSystemClock();
  return clock;
}

}  // namespace orvane
