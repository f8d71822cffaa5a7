#include "base/clock.h"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace orvane {

namespace {

using Steady = std::chrono::steady_clock;

// Everything the dispatcher and the workers touch. They hold it by shared_ptr, so a worker
// that outlives the clock (the clock was dropped from inside its callback) stays safe.
struct Shared {
  struct Alarm {
    Steady::time_point due;
    std::function<void()> fire;
  };
  struct Worker {
    std::thread thread;
    bool done = false;
  };

  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  Clock::AlarmId last_id = 0;
  std::map<Clock::AlarmId, Alarm> alarms;
  std::set<std::pair<Steady::time_point, Clock::AlarmId>> queue;  // by due time
  std::list<Worker> workers;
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
    if (dispatcher_.joinable()) dispatcher_.join();
    // The dispatcher is gone, so only this thread touches the thread handles now.
    for (auto& worker : shared_->workers) {
      if (worker.thread.get_id() == std::this_thread::get_id()) {
        worker.thread.detach();  // dropped from its own callback: it ends right after
      } else if (worker.thread.joinable()) {
        worker.thread.join();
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
    if (!dispatcher_.joinable()) dispatcher_ = std::thread(Dispatch, shared_);
    // The dispatcher sleeps until the earliest alarm; only a new earliest one changes that.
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
  // Waits for the next alarm and starts a worker thread for it; joins finished workers.
  static void Dispatch(std::shared_ptr<Shared> s) {
    std::unique_lock lock(s->mu);
    while (!s->stop) {
      std::erase_if(s->workers, [](Shared::Worker& w) {
        if (!w.done) return false;
        w.thread.join();  // it has set `done` and returns without the lock
        return true;
      });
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
      auto node = s->alarms.extract(id);
      auto worker = s->workers.emplace(s->workers.end());
      worker->thread = std::thread([s, worker, fire = std::move(node.mapped().fire)]() mutable {
        fire();
        fire = nullptr;  // let go of what the callback holds before reporting
        std::lock_guard lock(s->mu);
        worker->done = true;
        s->cv.notify_all();
      });
    }
  }

  std::shared_ptr<Shared> shared_;
  std::thread dispatcher_;  // started by the first Schedule, under shared_->mu
};

}  // namespace

std::shared_ptr<Clock> NewSystemClock() { return std::make_shared<RealClock>(); }

std::shared_ptr<Clock> SystemClock() {
  static const std::shared_ptr<Clock> clock = NewSystemClock();
  return clock;
}

}  // namespace orvane
