// A cancellation scope with an optional deadline. Handed to every long or blocking
// operation and to the tasks it starts; cancelling a context ends its children too.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/clock.h"
#include "base/error.h"
#include "base/time.h"

namespace orvane {

inline const Error ErrCanceled{Error::kSentinel, "context canceled"};
inline const Error ErrDeadline{Error::kSentinel, "context deadline exceeded"};

class Context {
 public:
  // The root context: never cancelled, no deadline. Its deadlines and sleeps, and those of
  // all its descendants, run on `clock`; without one, on the shared system clock.
  static Context Background(std::shared_ptr<Clock> clock = nullptr);

  // A child that ends with its parent or when `Cancel` is called on it.
  Context WithCancel() const;
  // A child that also ends at `deadline` on the context's clock (or at the parent's
  // deadline, whichever is earlier).
  Context WithDeadline(SystemTime deadline) const;
  Context WithTimeout(Clock::Duration timeout) const;

  // Ends this context and its children. Safe from any thread and any number of times.
  void Cancel() const;

  bool Done() const;
  // Why the context ended: ErrCanceled or ErrDeadline; nothing while it runs.
  std::optional<Error> Err() const;
  std::optional<SystemTime> Deadline() const;
  // The clock of the root this context descends from.
  const std::shared_ptr<Clock>& clock() const;

  // Waits until the context ends or `timeout` passes on the context's clock. Returns true
  // when the full time passed with the context still running.
  bool Sleep(Clock::Duration timeout) const;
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
