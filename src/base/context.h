// A cancellation scope with an optional deadline. Handed to every long or blocking
// operation and to the tasks it starts; cancelling a context ends its children too.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"

namespace orvane {

inline const Error ErrCanceled{Error::kSentinel, "context canceled"};
inline const Error ErrDeadline{Error::kSentinel, "context deadline exceeded"};

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The root context: never cancelled, no deadline.
  static Context Background();

  // A child that ends with its parent or when `Cancel` is called on it.
  Context WithCancel() const;
  // A child that also ends at `deadline` (or at the parent's, whichever is earlier).
  Context WithDeadline(Clock::time_point deadline) const;
  Context WithTimeout(Clock::duration timeout) const {
    return WithDeadline(Clock::now() + timeout);
  }

  // Ends this context and its children. Safe from any thread and any number of times.
  void Cancel() const;

  bool Done() const;
  // Why the context ended: ErrCanceled or ErrDeadline; nothing while it runs.
  std::optional<Error> Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Waits until the context ends or `timeout` passes. Returns true when the full time
  // passed with the context still running.
  bool Sleep(Clock::duration timeout) const;
  // Waits until the context ends.
  void Wait() const;

  // Calls `fn` once when the context is cancelled (by `Cancel` here or on an ancestor, or
  // by its deadline passing), on the cancelling thread; at once when already ended. The
  // returned handle unregisters on destruction; after it is gone `fn` is never called.
  class Hook {
   public:
    Hook() = default;
    Hook(Hook&&) noexcept;
    Hook& operator=(Hook&&) noexcept;
    ~Hook();

   private:
    friend class Context;
    struct Impl;
    std::unique_ptr<Impl> impl_;
  };
  [[nodiscard]] Hook OnDone(std::function<void()> fn) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace orvane
