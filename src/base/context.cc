#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace orvane {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> err;  // set once, when the context ends
  std::optional<Clock::time_point> deadline;
  std::vector<std::weak_ptr<State>> children;
  std::map<uint64_t, std::function<void()>> hooks;
  uint64_t next_hook = 0;
  std::thread::id firing;  // the thread running hooks right now, if any
};

namespace {

void End(const std::shared_ptr<Context::State>& state, const Error& why) {
  std::map<uint64_t, std::function<void()>> hooks;
  std::vector<std::weak_ptr<Context::State>> children;
  {
    std::lock_guard lock(state->mu);
    if (state->err) return;
    state->err = why;
    hooks.swap(state->hooks);
    children.swap(state->children);
    state->firing = std::this_thread::get_id();
  }
  state->cv.notify_all();
  for (auto& [id, fn] : hooks) fn();
  {
    std::lock_guard lock(state->mu);
    state->firing = {};
  }
  state->cv.notify_all();
  for (auto& weak : children) {
    if (auto child = weak.lock()) End(child, why);
  }
}

// Ends contexts whose deadline has passed, so that hooks and waiters learn of it.
// One per process, started on first use.
class DeadlineWatcher {
 public:
  static DeadlineWatcher& Get() {
    static DeadlineWatcher watcher;
    return watcher;
  }

  void Add(Context::Clock::time_point at, std::weak_ptr<Context::State> state) {
    {
      std::lock_guard lock(mu_);
      due_.emplace(at, std::move(state));
    }
    cv_.notify_all();
  }

 private:
  DeadlineWatcher() : thread_([this](std::stop_token stop) { Loop(stop); }) {}
  ~DeadlineWatcher() {
    thread_.request_stop();
    cv_.notify_all();
  }

  void Loop(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
      if (due_.empty()) {
        cv_.wait(lock, stop, [&] { return !due_.empty(); });
        continue;
      }
      auto first = due_.begin();
      if (first->first > Context::Clock::now()) {
        // Wake for an earlier deadline too: with a predicate that never holds, the wait
        // would sleep through every notification until the later one.
        auto next = first->first;
        cv_.wait_until(lock, stop, next,
                       [&] { return due_.empty() || due_.begin()->first < next; });
        continue;
      }
      std::weak_ptr<Context::State> weak = std::move(first->second);
      due_.erase(first);
      lock.unlock();
      if (auto state = weak.lock()) End(state, ErrDeadline);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::multimap<Context::Clock::time_point, std::weak_ptr<Context::State>> due_;
  std::jthread thread_;
};

}  // namespace

struct Context::Hook::Impl {
  std::weak_ptr<State> state;
  uint64_t id = 0;
};

Context::Hook::Hook(Hook&&) noexcept = default;
Context::Hook& Context::Hook::operator=(Hook&& other) noexcept {
  if (this != &other) {
    Hook dropped(std::move(*this));
    impl_ = std::move(other.impl_);
  }
  return *this;
}

Context::Hook::~Hook() {
  if (!impl_) return;
  auto state = impl_->state.lock();
  if (!state) return;
  std::unique_lock lock(state->mu);
  state->hooks.erase(impl_->id);
  // A hook already taken for running may be running now; wait it out unless that is us.
  state->cv.wait(lock, [&] {
    return state->firing == std::thread::id() || state->firing == std::this_thread::get_id();
  });
}

Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::WithCancel() const {
  auto child = std::make_shared<State>();
  std::optional<Error> ended;
  {
    std::lock_guard lock(state_->mu);
    child->deadline = state_->deadline;
    if (state_->err) {
      ended = state_->err;
    } else {
      std::erase_if(state_->children, [](auto& w) { return w.expired(); });
      state_->children.push_back(child);
    }
  }
  if (ended) End(child, *ended);
  return Context(child);
}

Context Context::WithDeadline(Clock::time_point deadline) const {
  Context child = WithCancel();
  {
    std::lock_guard lock(child.state_->mu);
    if (child.state_->deadline && *child.state_->deadline <= deadline) return child;
    child.state_->deadline = deadline;
  }
  if (deadline <= Clock::now()) {
    End(child.state_, ErrDeadline);
  } else {
    DeadlineWatcher::Get().Add(deadline, child.state_);
  }
  return child;
}

void Context::Cancel() const { End(state_, ErrCanceled); }

bool Context::Done() const { return Err().has_value(); }

std::optional<Error> Context::Err() const {
  std::lock_guard lock(state_->mu);
  if (state_->err) return state_->err;
  if (state_->deadline && Clock::now() >= *state_->deadline) return ErrDeadline;
  return std::nullopt;
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

bool Context::Sleep(Clock::duration timeout) const {
  auto until = Clock::now() + timeout;
  std::unique_lock lock(state_->mu);
  if (state_->deadline && *state_->deadline < until) {
    state_->cv.wait_until(lock, *state_->deadline, [&] { return state_->err.has_value(); });
    return false;
  }
  return !state_->cv.wait_until(lock, until, [&] { return state_->err.has_value(); });
}

void Context::Wait() const {
  std::unique_lock lock(state_->mu);
  if (state_->deadline) {
    state_->cv.wait_until(lock, *state_->deadline, [&] { return state_->err.has_value(); });
  } else {
    state_->cv.wait(lock, [&] { return state_->err.has_value(); });
  }
}

Context::Hook Context::OnDone(std::function<void()> fn) const {
  Hook hook;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->err) {
      hook.impl_ = std::make_unique<Hook::Impl>();
      hook.impl_->state = state_;
      hook.impl_->id = state_->next_hook++;
      state_->hooks.emplace(hook.impl_->id, std::move(fn));
      return hook;
    }
  }
  fn();
  return hook;
}

}  // namespace orvane
