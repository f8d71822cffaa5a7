/*
 * Contexts form a tree of shared State objects. Each ends once, with an error, through Cancel,
 * through a deadline alarm on the root's clock, or when its parent ends. End records the error
 * under the lock and takes out the hooks, children and alarm. It then runs the hooks and ends the
 * children outside the lock, while firing marks the thread running the hooks so that a Hook
 * destroyed meanwhile can wait. Children are held weakly, and a State that is destroyed cancels
 * its pending alarm.
 */
#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane {

struct Context::State {
  // A context dropped before its deadline takes the deadline off the clock.
  ~State() {
    if (alarm) clock->Cancel(*alarm);
  }

  std::shared_ptr<Clock> clock;  // the root's
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> err;  // set once, when the context ends
  std::optional<SystemTime> deadline;
  std::optional<Clock::AlarmId> alarm;  // this context's own deadline, while scheduled
  std::vector<std::weak_ptr<State>> children;
  std::map<uint64_t, std::function<void()>> hooks;
  uint64_t next_hook = 0;
  std::thread::id firing;  // the thread running hooks right now, if any
};

namespace {

void End(const std::shared_ptr<Context::State>& state, const Error& why) {
  std::map<uint64_t, std::function<void()>> hooks;
  std::vector<std::weak_ptr<Context::State>> children;
  std::optional<Clock::AlarmId> alarm;
  {
    std::lock_guard lock(state->mu);
    // A second end is ignored, so the first error stands.
    if (state->err) return;
    state->err = why;
    hooks.swap(state->hooks);
    children.swap(state->children);
    alarm = std::exchange(state->alarm, std::nullopt);
    state->firing = std::this_thread::get_id();
  }
  // A deadline that can no longer matter leaves the clock's queue.
  if (alarm) state->clock->Cancel(*alarm);
  state->cv.notify_all();
  // Hooks run in id order, which is the order they were registered, and without the lock, so they
  // may call back into this context.
  for (auto& [id, fn] : hooks) fn();
  {
    std::lock_guard lock(state->mu);
    state->firing = {};
  }
  state->cv.notify_all();
  // Children end after this context's hooks, depth first, each with the same error. Children
  // already destroyed fail to lock and are skipped.
  for (auto& weak : children) {
    if (auto child = weak.lock()) End(child, why);
  }
}

}  // namespace

struct Context::Hook::Impl {
  std::weak_ptr<State> state;
  uint64_t id = 0;
};

Context::Hook::Hook(Hook&&) noexcept = default;
Context::Hook& Context::Hook::operator=(Hook&& other) noexcept {
  if (this != &other) {
    // Moving the current impl into a local destroys it at the end of this scope, which unregisters
    // the old callback before the other one is taken.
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
    // Letting the firing thread through avoids a deadlock when a hook destroys its own Hook. The
    // erase above does nothing once End has swapped the hooks out.
    return state->firing == std::thread::id() || state->firing == std::this_thread::get_id();
  });
}

Context Context::Background(std::shared_ptr<Clock> clock) {
  auto state = std::make_shared<State>();
  state->clock = clock ? std::move(clock) : SystemClock();
  return Context(std::move(state));
}

Context Context::WithCancel() const {
  auto child = std::make_shared<State>();
  child->clock = state_->clock;
  std::optional<Error> ended;
  {
    std::lock_guard lock(state_->mu);
    // The child copies the parent's deadline only as a value and gets no alarm of its own, because
    // the parent's alarm ends it through the children list.
    child->deadline = state_->deadline;
    if (state_->err) {
      ended = state_->err;
    } else {
      // Expired entries are pruned on each new child, so short-lived children do not make the list
      // grow.
      std::erase_if(state_->children, [](auto& w) { return w.expired(); });
      state_->children.push_back(child);
    }
  }
  // A child of a context that has already ended ends at once with the parent's error.
  if (ended) End(child, *ended);
  return Context(child);
}

Context Context::WithDeadline(SystemTime deadline) const {
  Context child = WithCancel();
  State& state = *child.state_;
  SystemTime now = state.clock->Now();
  {
    std::lock_guard lock(state.mu);
    // An earlier inherited deadline wins. For example, with the parent due in 5 s, a request for
    // 10 s returns the child unchanged.
    if (state.deadline && *state.deadline <= deadline) return child;
    state.deadline = deadline;
  }
  // A deadline already past ends the child immediately, without scheduling anything on the clock.
  if (deadline <= now) {
    End(child.state_, ErrDeadline);
    return child;
  }
  std::weak_ptr<State> weak = child.state_;
  Clock::AlarmId alarm = state.clock->Schedule(deadline - now, [weak] {
    if (auto ended = weak.lock()) End(ended, ErrDeadline);
  });
  bool ended = false;
  {
    std::lock_guard lock(state.mu);
    ended = state.err.has_value();
    // The alarm is stored only if the context is still live. Otherwise End has already run without
    // seeing it, so it is cancelled below.
    if (!ended) state.alarm = alarm;
  }
  if (ended) state.clock->Cancel(alarm);  // cancelled meanwhile: the deadline is moot
  return child;
}

Context Context::WithTimeout(Clock::Duration timeout) const {
  return WithDeadline(state_->clock->Now() + timeout);
}

void Context::Cancel() const { End(state_, ErrCanceled); }

bool Context::Done() const { return Err().has_value(); }

std::optional<Error> Context::Err() const {
  std::lock_guard lock(state_->mu);
  if (state_->err) return state_->err;
  // A passed deadline reports ErrDeadline even before its alarm fires, although err stays unset
  // and the hooks wait for the alarm.
  if (state_->deadline && state_->clock->Now() >= *state_->deadline) return ErrDeadline;
  return std::nullopt;
}

std::optional<SystemTime> Context::Deadline() const {
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

const std::shared_ptr<Clock>& Context::clock() const { return state_->clock; }

bool Context::Sleep(Clock::Duration timeout) const {
  // A sleep of zero or less schedules nothing and only reports whether the context is still live.
  if (timeout <= Clock::Duration::zero()) return !Done();
  // The alarm marks the wake-up under the context's own lock, so one wait serves both ends.
  auto woken = std::make_shared<bool>(false);
  std::weak_ptr<State> weak = state_;
  Clock::AlarmId alarm = state_->clock->Schedule(timeout, [weak, woken] {
    auto state = weak.lock();
    if (!state) return;
    {
      std::lock_guard lock(state->mu);
      *woken = true;
    }
    state->cv.notify_all();
  });
  bool ended;
  {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return *woken || state_->err.has_value(); });
    ended = state_->err.has_value();
  }
  state_->clock->Cancel(alarm);
  return !ended;
}

void Context::Wait() const {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->err.has_value(); });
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
  // On a context that has already ended, fn runs at once on this thread and the returned Hook is
  // empty.
  fn();
  return hook;
}

}  // namespace orvane
