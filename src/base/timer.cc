#include "base/timer.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace orvane {

// Shared with the scheduled calls, which may outlive the Timer by a moment.
struct Timer::State {
  std::mutex mu;
  std::condition_variable idle;
  // Advanced by every Start and Stop; a scheduled call runs only with the one it was
  // scheduled under, so a call that the clock had already begun when it was overtaken
  // finds another generation and does nothing.
  uint64_t generation = 0;
  std::optional<Clock::AlarmId> alarm;  // armed and not begun
  std::function<void()> fn;
  std::vector<std::thread::id> running;  // tasks inside a callback of this timer
};

Timer::Timer(std::shared_ptr<Clock> clock)
    : clock_(clock ? std::move(clock) : SystemClock()), state_(std::make_shared<State>()) {}

Timer::~Timer() { StopAndWait(); }

void Timer::Start(Clock::Duration delay, std::function<void()> fn) {
  std::function<void()> dropped;
  std::lock_guard lock(state_->mu);
  uint64_t generation = ++state_->generation;
  if (state_->alarm) clock_->Cancel(*state_->alarm);
  dropped = std::exchange(state_->fn, std::move(fn));
  std::weak_ptr<State> weak = state_;
  state_->alarm = clock_->Schedule(delay, [weak, generation] {
    if (auto state = weak.lock()) Fire(state, generation);
  });
}

bool Timer::Stop() {
  std::function<void()> dropped;
  std::lock_guard lock(state_->mu);
  ++state_->generation;
  dropped = std::move(state_->fn);
  state_->fn = nullptr;
  if (!state_->alarm) return false;
  clock_->Cancel(*state_->alarm);
  state_->alarm.reset();
  return true;
}

void Timer::StopAndWait() {
  Stop();
  auto self = std::this_thread::get_id();
  std::unique_lock lock(state_->mu);
  state_->idle.wait(lock, [&] {
    return std::ranges::all_of(state_->running, [&](auto id) { return id == self; });
  });
}

bool Timer::Pending() const {
  std::lock_guard lock(state_->mu);
  return state_->alarm.has_value();
}

void Timer::Fire(const std::shared_ptr<State>& state, uint64_t generation) {
  auto self = std::this_thread::get_id();
  std::function<void()> fn;
  {
    std::lock_guard lock(state->mu);
    if (state->generation != generation || !state->alarm) return;
    state->alarm.reset();
    fn = std::move(state->fn);
    state->fn = nullptr;
    state->running.push_back(self);
  }
  if (fn) fn();
  fn = nullptr;  // what the callback held goes before a waiting owner moves on
  {
    std::lock_guard lock(state->mu);
    state->running.erase(std::ranges::find(state->running, self));
  }
  state->idle.notify_all();
}

}  // namespace orvane
